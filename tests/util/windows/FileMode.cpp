/*
 * Stands in for Unix permission bits with Windows access lists. Reading reduces a file to two
 * modes, 0644 when others can read it and 0600 when not; setting replaces the whole list with one
 * built from the mode's group and other read bits.
 */
#include "FileMode.h"

#include "PrivateFile.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <string>

namespace FileMode {

int get(const QString& path)
{
    if (!QFileInfo::exists(path))
        return -1;
    return PrivateFile::readableByOthers(path) ? 0644 : 0600;
}

bool set(const QString& path, int mode)
{
    std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR current = nullptr;
    if (::GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                nullptr, &current)
        != ERROR_SUCCESS)
        return false;
    wchar_t* ownerText = nullptr;
    // The owner SID points into the descriptor, so it is turned into text before that memory is
    // freed.
    const bool named = ::ConvertSidToStringSidW(owner, &ownerText);
    const QString ownerSid = named ? QString::fromWCharArray(ownerText) : QString();
    ::LocalFree(ownerText);
    ::LocalFree(current);
    if (!named)
        return false;
    // The owner, the system and the Administrators always; the Users (BU) for the group's read
    // bit, Everyone (WD) for the others'. Nothing inherited from the folder.
    QString sddl = QStringLiteral("D:P(A;;FA;;;%1)(A;;FA;;;SY)(A;;FA;;;BA)").arg(ownerSid);
    // For example, 0640 adds only the Users entry, 0604 only Everyone, and 0600 neither.
    if (mode & 0040)
        sddl += QStringLiteral("(A;;FR;;;BU)");
    if (mode & 0004)
        sddl += QStringLiteral("(A;;FR;;;WD)");
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.toStdWString().c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr))
        return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    // Only the list itself is passed on, not the P flag of the text, so the protected flag must be
    // repeated here to keep inherited entries out. The list lies inside the descriptor, which is
    // freed after this call.
    const DWORD status = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                                 nullptr, nullptr, dacl, nullptr);
    ::LocalFree(descriptor);
    return status == ERROR_SUCCESS;
}

bool settable(int mode)
{
    // Any group bit rules a mode out, since get has no answer that tells group from others: 0600
    // passes, 0640 and 0644 do not.
    return !(mode & 0070);
}

int permissiveUmask()
{
    // There is no umask to lift here, so restoreUmask has nothing to undo.
    return 0;
}

void restoreUmask(int)
{
}

} // namespace FileMode
