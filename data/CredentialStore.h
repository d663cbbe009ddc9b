#pragma once

#include <QString>

struct SessionSettings;

// The system's store of secrets, for the database password: the Secret Service of the desktop
// session on Linux (GNOME Keyring, KWallet, KeePassXC), the Credential Manager on Windows. A secret
// there is protected by the operator's logon and stays off the settings file. Every call gives an
// answer; none raises.
namespace CredentialStore {

enum class Status {
    Ok,
    NotFound,    // the store answered and holds no such entry
    Unavailable, // no store answered, or it refused (locked, denied, timed out): use none
};

struct Answer
{
    Status status = Status::Unavailable;
    QString secret; // Read's, when Ok
    QString reason; // why not, when Unavailable: the store's own words, never the secret
};

// Entries are named "Tarvelo/<key>" (the service and the key).
inline const QString kService = QStringLiteral("Tarvelo");

// The entry of the account and the place it logs in to: the user, every server of the list with
// its port (or the socket), and the database. Another account, server or database is another
// entry, so two settings files keep two passwords.
QString KeyFor(const SessionSettings& settings);

Answer Read(const QString& key);
Answer Write(const QString& key, const QString& secret);
// Ok also when there was nothing to remove: the Secret Service does not tell that apart.
Answer Remove(const QString& key);
// Whether a store answers here now.
bool Available();

} // namespace CredentialStore
