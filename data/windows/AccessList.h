#pragma once

#include <QString>
#include <QStringList>

// Who besides the running user may come to read a file, judged from its security descriptor.
//
// Trusted: the user the program runs as (not the file's owner, who may be someone else: the
// Administrators own what an administrator creates on Windows Server, SYSTEM what a deployment
// script places, another user a copy that kept its owner), SYSTEM and the Administrators, who can
// read every file anyway. Anyone else counts when an entry grants them a right that reads the
// file or becomes reading (WRITE_DAC and WRITE_OWNER let them grant themselves reading), or one
// that writes it, as Unix counts the group's and the others' write bits. An owner who is not
// trusted counts too: an owner may always change the access list.
namespace AccessList {

struct Verdict
{
    // Anyone untrusted may read the file (or the descriptor could not be judged).
    bool exposed = true;
    // The owner is one of the trusted.
    bool ownerTrusted = false;
    // The untrusted accounts that explicit entries let in, in SDDL's form ("S-1-1-0"); the fix
    // names them to remove their entries.
    QStringList others;
};

// The descriptor (a PSECURITY_DESCRIPTOR with owner and DACL) judged for the running user.
Verdict judge(void* descriptor);
// The same for a descriptor in SDDL's text, with "%USER%" standing for the running user's SID.
Verdict judgeSddl(const QString& sddl);

// The running user: its SID in SDDL's text and its account as "DOMAIN\name" (empty when unknown).
QString currentUserSid();
QString currentAccount();

} // namespace AccessList
