#include "PrivateFile.h"

#include "Exception.h"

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

// The user this program runs as, in SDDL's text form ("S-1-5-21-...").
QString currentUserSid()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return QString();
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<char[]> buffer(new char[size ? size : 1]);
    QString result;
    if (size && ::GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
        wchar_t* text = nullptr;
        if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text)) {
            result = QString::fromWCharArray(text);
            ::LocalFree(text);
        }
    }
    ::CloseHandle(token);
    return result;
}

} // namespace

bool PrivateFile::readableByOthers(const QString& file)
{
    const std::wstring path = QDir::toNativeSeparators(file).toStdWString();
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                &owner, nullptr, &dacl, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return true;
    const std::unique_ptr<void, LocalFreer> release(descriptor);
    // No access list at all lets everyone in.
    if (!dacl)
        return true;
    const ACCESS_MASK reading = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!::GetAce(dacl, i, reinterpret_cast<void**>(&header)))
            return true;
        // Entries that only pass down to files inside, refusals and audits grant nothing here.
        if (header->AceFlags & INHERIT_ONLY_ACE)
            continue;
        if (header->AceType == ACCESS_DENIED_ACE_TYPE || header->AceType == SYSTEM_AUDIT_ACE_TYPE
            || header->AceType == SYSTEM_MANDATORY_LABEL_ACE_TYPE)
            continue;
        // Any other kind of grant (conditional, per object) is not looked into: refused.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            return true;
        const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
        if (!(ace->Mask & reading))
            continue;
        PSID sid = const_cast<DWORD*>(&ace->SidStart);
        if ((owner && ::EqualSid(sid, owner)) || ::IsWellKnownSid(sid, WinLocalSystemSid)
            || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid))
            continue;
        return true;
    }
    return false;
}

QString PrivateFile::fixCommand(const QString& file)
{
    return QStringLiteral("icacls \"%1\" /inheritance:r /grant:r \"%USERNAME%:F\"").arg(QDir::toNativeSeparators(file));
}

void PrivateFile::restrict(QFileDevice& file)
{
    // Only the user, the system and the Administrators, and nothing inherited from the folder.
    const QString sid = currentUserSid();
    const QString cannot = QStringLiteral("Não foi possível restringir o acesso ao arquivo %1: %2");
    if (sid.isEmpty())
        throw Exception(cannot.arg(file.fileName(), QStringLiteral("usuário atual desconhecido")));
    const std::wstring sddl = QStringLiteral("D:P(A;;FA;;;%1)(A;;FA;;;SY)(A;;FA;;;BA)").arg(sid).toStdWString();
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
