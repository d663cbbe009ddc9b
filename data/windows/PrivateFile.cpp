#include "PrivateFile.h"

#include "Exception.h"
#include "windows/AccessList.h"

#include <QDir>
#include <QFileDevice>

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <io.h>
#include <sddl.h>

#include <memory>
#include <string>

namespace {

QString systemMessage(DWORD code)
{
    wchar_t* text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const QString message = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("erro %1").arg(code);
    ::LocalFree(text);
    return message;
}

struct LocalFreer
{
    void operator()(void* memory) const { ::LocalFree(memory); }
};

// The file's owner and access list, judged for the running user; null when they cannot be read.
std::unique_ptr<AccessList::Verdict> judgeFile(const QString& file)
{
    const std::wstring path = QDir::toNativeSeparators(file).toStdWString();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, nullptr, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return nullptr;
    const std::unique_ptr<void, LocalFreer> release(descriptor);
    return std::make_unique<AccessList::Verdict>(AccessList::judge(descriptor));
}

} // namespace

bool PrivateFile::readableByOthers(const QString& file)
{
    const auto verdict = judgeFile(file);
    return !verdict || verdict->exposed;
}

QString PrivateFile::fixCommand(const QString& file)
{
    // Lines that cmd and PowerShell both run as written: the account by its name (PowerShell
    // does not expand %USERNAME%), the others' entries by their SIDs ("*S-1-1-0").
    const QString path = QDir::toNativeSeparators(file);
    const QString sid = AccessList::currentUserSid();
    const QString account = AccessList::currentAccount();
    const QString user = account.isEmpty() ? QLatin1Char('*') + sid : account;
    const auto verdict = judgeFile(file);
    QStringList lines;
    // An owner may always change the access list: the file becomes the user's own first.
    if (!verdict || !verdict->ownerTrusted)
        lines << QStringLiteral("icacls \"%1\" /setowner \"%2\"").arg(path, user);
    QString grant = QStringLiteral("icacls \"%1\" /inheritance:r /grant:r \"%2:F\"").arg(path, user);
    if (verdict) {
        for (const QString& other : verdict->others)
            grant += QStringLiteral(" /remove:g \"*%1\"").arg(other);
    }
    lines << grant;
    return lines.join(QLatin1Char('\n'));
}

namespace {

// Only the user, the system and the Administrators, and nothing inherited from the folder.
std::wstring privateDescriptor(const QString& userSid)
{
    return QStringLiteral("D:P(A;;FA;;;%1)(A;;FA;;;SY)(A;;FA;;;BA)").arg(userSid).toStdWString();
}

} // namespace

bool PrivateFile::createNew(const QString& path, QString* error)
{
    const QString sid = AccessList::currentUserSid();
    if (sid.isEmpty()) {
        *error = QStringLiteral("usuário atual desconhecido");
        return false;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(privateDescriptor(sid).c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr)) {
        *error = systemMessage(::GetLastError());
        return false;
    }
    const std::unique_ptr<void, LocalFreer> release(descriptor);
    // Given at creation: a list set afterwards may leave what the folder passed down where access
    // lists live elsewhere (Wine keeps them as Unix modes), and the file would have it meanwhile.
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    const HANDLE handle =
        ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = systemMessage(::GetLastError());
        return false;
    }
    ::CloseHandle(handle);
    return true;
}

void PrivateFile::restrict(QFileDevice& file)
{
    // Only the user, the system and the Administrators, and nothing inherited from the folder.
    const QString sid = AccessList::currentUserSid();
    const QString cannot = QStringLiteral("Não foi possível restringir o acesso ao arquivo %1: %2");
    if (sid.isEmpty())
        throw Exception(cannot.arg(file.fileName(), QStringLiteral("usuário atual desconhecido")));
    const std::wstring sddl = privateDescriptor(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        throw Exception(cannot.arg(file.fileName(), systemMessage(::GetLastError())));
    const std::unique_ptr<void, LocalFreer> release(descriptor);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    // By name: the handle the file was opened with may not change its access list.
    std::wstring path = QDir::toNativeSeparators(file.fileName()).toStdWString();
    const DWORD status = ::SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                                 nullptr, nullptr, dacl, nullptr);
    if (status != ERROR_SUCCESS)
        throw Exception(cannot.arg(file.fileName(), systemMessage(status)));
}

bool PrivateFile::sync(QFileDevice& file, QString* error)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.handle()));
    if (handle != INVALID_HANDLE_VALUE && ::FlushFileBuffers(handle))
        return true;
    *error = systemMessage(::GetLastError());
    return false;
}
