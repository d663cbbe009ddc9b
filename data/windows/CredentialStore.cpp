// The Credential Manager, through the same calls (and the same entry names, "service/key") as
// QtKeychain's Windows backend.
#include "CredentialStore.h"

#include <windows.h>
#include <wincred.h>

#include <string>

namespace CredentialStore {

namespace {

std::wstring target(const QString& key)
{
    return (kService + QLatin1Char('/') + key).toStdWString();
}

QString lastError()
{
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = text ? QString::fromWCharArray(text).trimmed() : QString();
    LocalFree(text);
    return QStringLiteral("Gerenciador de Credenciais: erro %1 %2").arg(code).arg(message);
}

Answer failed()
{
    Answer answer;
    answer.status = GetLastError() == ERROR_NOT_FOUND ? Status::NotFound : Status::Unavailable;
    if (answer.status == Status::Unavailable)
        answer.reason = lastError();
    return answer;
}

} // namespace

Answer Read(const QString& key)
{
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target(key).c_str(), CRED_TYPE_GENERIC, 0, &credential))
        return failed();
    Answer answer;
    answer.status = Status::Ok;
    answer.secret = QString::fromUtf8(reinterpret_cast<const char*>(credential->CredentialBlob),
                                      int(credential->CredentialBlobSize));
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return answer;
}

Answer Write(const QString& key, const QString& secret)
{
    QByteArray blob = secret.toUtf8();
    std::wstring name = target(key);
    std::wstring user = key.section(QLatin1Char('@'), 0, 0).toStdWString();
    CREDENTIALW credential = {};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = name.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = DWORD(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    // This PC only: an enterprise entry would travel with a roaming profile to every PC the
    // operator logs on to, which is what keeping the password off the settings file avoids.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    const bool ok = CredWriteW(&credential, 0);
    SecureZeroMemory(blob.data(), size_t(blob.size()));
    if (!ok)
        return failed();
    Answer answer;
    answer.status = Status::Ok;
    return answer;
}

Answer Remove(const QString& key)
{
    if (!CredDeleteW(target(key).c_str(), CRED_TYPE_GENERIC, 0))
        return failed();
    Answer answer;
    answer.status = Status::Ok;
    return answer;
}

} // namespace CredentialStore
