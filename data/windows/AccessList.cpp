/*
 * Decides from a security descriptor whether accounts beyond the running user, SYSTEM and the
 * Administrators get at a file. The public judging functions take the user's SID from the process
 * token and pass it with the descriptor to judgeFor, which checks the owner and then walks the
 * access list entry by entry. The same token lookup gives the user's SID and account name as text.
 */
#include "AccessList.h"

#include <windows.h>
// After windows.h, which they need.
#include <sddl.h>

#include <memory>

namespace {

struct LocalFreer
{
    void operator()(void* memory) const { ::LocalFree(memory); }
};

// Empty for a null SID or one that cannot be converted. The system allocates the text, so it is
// copied into the QString before LocalFree.
QString sidText(PSID sid)
{
    wchar_t* text = nullptr;
    if (!sid || !::ConvertSidToStringSidW(sid, &text))
        return QString();
    const QString result = QString::fromWCharArray(text);
    ::LocalFree(text);
    return result;
}

// The token's user, in a buffer that holds the SID it points to.
std::unique_ptr<char[]> tokenUser()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    // The first call passes no buffer and only fills in the size needed; the second reads the user
    // into a buffer of that size. A size still 0 means failure.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<char[]> buffer(new char[size ? size : 1]);
    const bool known = size && ::GetTokenInformation(token, TokenUser, buffer.get(), size, &size);
    ::CloseHandle(token);
    return known ? std::move(buffer) : nullptr;
}

bool trusted(PSID sid, PSID user)
{
    return (user && ::EqualSid(sid, user)) || ::IsWellKnownSid(sid, WinLocalSystemSid)
           || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// Rights that read the file or become reading, and those that write it. GENERIC_* appear as
// such in entries that were never mapped to the file's own rights.
constexpr ACCESS_MASK kExposing = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER
                                  | GENERIC_READ | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

AccessList::Verdict judgeFor(PSECURITY_DESCRIPTOR descriptor, PSID userSid)
{
    using AccessList::Verdict;
    // Starts out exposed and stays so on each early return below; only a walk through the whole
    // list can clear it.
    Verdict verdict;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || !owner)
        return verdict;
    // Set before the access list is read, so a caller learns whether the owner needs changing even
    // when the list is missing or unreadable.
    verdict.ownerTrusted = trusted(owner, userSid);
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
        return verdict;
    // No access list at all lets everyone in.
    if (!present || !dacl)
        return verdict;
    bool others = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!::GetAce(dacl, i, reinterpret_cast<void**>(&header)))
            return verdict;
        // Entries that only pass down to files inside, refusals and audits grant nothing here.
        if (header->AceFlags & INHERIT_ONLY_ACE)
            continue;
        if (header->AceType == ACCESS_DENIED_ACE_TYPE || header->AceType == SYSTEM_AUDIT_ACE_TYPE
            || header->AceType == SYSTEM_MANDATORY_LABEL_ACE_TYPE)
            continue;
        // Any other kind of grant (conditional, per object) is not looked into: exposed.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            return verdict;
        const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
        // An entry that grants, say, only FILE_READ_ATTRIBUTES shares no bit with kExposing and is
        // passed over, whoever it names.
        if (!(ace->Mask & kExposing))
            continue;
        // The SID lies inside the entry itself, beginning at SidStart, so it is valid only as long
        // as the descriptor.
        PSID sid = const_cast<DWORD*>(&ace->SidStart);
        // OWNER RIGHTS stands for whoever owns the file.
        if (::IsWellKnownSid(sid, WinCreatorOwnerRightsSid) ? verdict.ownerTrusted : trusted(sid, userSid))
            continue;
        others = true;
        const QString text = sidText(sid);
        // Inherited entries expose the file too but are not listed, as they go when inheritance is
        // cut off. An account with two explicit entries is named once.
        if (!(header->AceFlags & INHERITED_ACE) && !verdict.others.contains(text))
            verdict.others << text;
    }
    // A list with no entries grants nobody anything, so under a trusted owner it ends as not
    // exposed; under any other owner the same list is exposed.
    verdict.exposed = others || !verdict.ownerTrusted;
    return verdict;
}

} // namespace

namespace AccessList {

Verdict judge(void* descriptor)
{
    // Must outlive the judging: the SID handed on points into this buffer.
    const std::unique_ptr<char[]> user = tokenUser();
    return user ? judgeFor(descriptor, reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid) : Verdict();
}

Verdict judgeSddl(const QString& sddl)
{
    const std::unique_ptr<char[]> user = tokenUser();
    if (!user)
        return Verdict();
    PSID userSid = reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid;
    // With "O:%USER%D:(A;;FA;;;%USER%)" both places get the user's SID. Text without an O: part
    // yields a descriptor with no owner, which is judged exposed.
    const std::wstring text = QString(sddl).replace(QLatin1String("%USER%"), sidText(userSid)).toStdWString();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return Verdict();
    const std::unique_ptr<void, LocalFreer> release(descriptor);
    return judgeFor(descriptor, userSid);
}

QString currentUserSid()
{
    const std::unique_ptr<char[]> user = tokenUser();
    return user ? sidText(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid) : QString();
}

QString currentAccount()
{
    const std::unique_ptr<char[]> user = tokenUser();
    if (!user)
        return QString();
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = DWORD(std::size(name));
    DWORD domainSize = DWORD(std::size(domain));
    SID_NAME_USE use;
    if (!::LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid, name, &nameSize, domain,
                             &domainSize, &use))
        return QString();
    // On success both sizes hold lengths without the terminator, so a domain size of 0 means no
    // domain and the name stands alone, without a backslash.
    const QString account = QString::fromWCharArray(name, int(nameSize));
    return domainSize ? QString::fromWCharArray(domain, int(domainSize)) + QLatin1Char('\\') + account : account;
}

} // namespace AccessList
