// The Credential Manager, through the same calls (and the same entry names, "service/key") as
// QtKeychain's Windows backend.
#include "CredentialStore.h"

#include <windows.h>
#include <wincred.h>

#include <QStringDecoder>

#include <algorithm>
#include <cwchar>
#include <optional>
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

// What Tarvelo writes is UTF-16LE without a terminator, the form cmdkey and the Control Panel give
// a generic entry; the comment tells its own entries apart, whose text alone could read as UTF-8
// too (a password of CJK characters only). Entries of earlier versions hold UTF-8 and no comment.
const wchar_t kUtf16Comment[] = L"Tarvelo: senha em UTF-16LE";

std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Some programs count the terminator in the blob's size: one is dropped.
std::optional<QString> strictUtf16(const QByteArray& bytes)
{
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    QString text(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(char16_t(uchar(bytes[2 * i]) | uchar(bytes[2 * i + 1]) << 8));
    if (text.endsWith(QChar(0)))
        text.chop(1);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return std::nullopt;
    }
    return text;
}

// A password typed at a keyboard holds no control character. The UTF-16 of a Latin text has a
// zero in every other byte, so read as UTF-8 it never passes this.
bool typeable(const QString& text)
{
    return std::none_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// Of the two readings the typeable one. UTF-8 goes first: the bytes of an even-length ASCII
// password (an earlier version's entry) are valid UTF-16 as well, of CJK characters, while a
// cmdkey entry reads as typeable UTF-8 only when none of its characters lies below U+2000 (no
// letter of a Latin, Greek or Cyrillic alphabet, no digit, no blank).
QString decode(const QByteArray& blob, bool markedUtf16)
{
    const std::optional<QString> utf16 = strictUtf16(blob);
    if (markedUtf16 && utf16)
        return *utf16;
    const std::optional<QString> utf8 = strictUtf8(blob);
    if (utf8 && typeable(*utf8))
        return *utf8;
    if (utf16)
        return *utf16;
    return utf8 ? *utf8 : QString::fromUtf8(blob);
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
    const bool marked = credential->Comment && std::wcscmp(credential->Comment, kUtf16Comment) == 0;
    // Not a copy: the blob is wiped below, and the bytes never leave this function.
    const QByteArray blob = QByteArray::fromRawData(reinterpret_cast<const char*>(credential->CredentialBlob),
                                                    qsizetype(credential->CredentialBlobSize));
    answer.secret = decode(blob, marked);
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return answer;
}

Answer Write(const QString& key, const QString& secret)
{
    // Little-endian on every Windows there is: the QString's own units are the blob.
    std::wstring blob = secret.toStdWString();
    std::wstring name = target(key);
    std::wstring user = key.section(QLatin1Char('@'), 0, 0).toStdWString();
    std::wstring comment = kUtf16Comment;
    CREDENTIALW credential = {};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = name.data();
    credential.UserName = user.data();
    credential.Comment = comment.data();
    credential.CredentialBlobSize = DWORD(blob.size() * sizeof(wchar_t));
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    // This PC only: an enterprise entry would travel with a roaming profile to every PC the
    // operator logs on to, which is what keeping the password off the settings file avoids.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    const bool ok = CredWriteW(&credential, 0);
    SecureZeroMemory(blob.data(), blob.size() * sizeof(wchar_t));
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
