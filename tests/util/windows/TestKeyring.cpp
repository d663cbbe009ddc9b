#include "TestKeyring.h"

#include "CredentialStore.h"

#include <windows.h>
#include <wincred.h>

#include <string>

namespace TestKeyring {

namespace {

std::wstring target(const QString& key)
{
    return (CredentialStore::kService + QLatin1Char('/') + key).toStdWString();
}

} // namespace

// The Credential Manager is always there; the test's entries are its own to remove.
bool wanted()
{
    return true;
}

bool start(QString*)
{
    return true;
}

void stop()
{
}

// Windows' own store cannot be frozen from here.
bool freeze(bool)
{
    return false;
}

// As cmdkey /generic writes one: a generic entry kept on this PC, without a comment.
bool writeAsAnotherProgram(const QString& key, const QByteArray& blob)
{
    std::wstring name = target(key);
    QByteArray bytes = blob;
    CREDENTIALW credential = {};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = name.data();
    credential.CredentialBlobSize = DWORD(bytes.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(bytes.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    return CredWriteW(&credential, 0);
}

std::optional<QByteArray> blobOf(const QString& key)
{
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target(key).c_str(), CRED_TYPE_GENERIC, 0, &credential))
        return std::nullopt;
    QByteArray blob(reinterpret_cast<const char*>(credential->CredentialBlob),
                    qsizetype(credential->CredentialBlobSize));
    CredFree(credential);
    return blob;
}

} // namespace TestKeyring
