#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The system's store of secrets for one test program. On Linux a private D-Bus session with an
// unlocked GNOME Keyring (scripts/lib/keyring.sh), started before the program's first use of the
// store and stopped at its end; with TARVELO_TEST_KEYRING=none, a bus that is not there, so that no
// store answers. On Windows the Credential Manager of the Wine prefix (or of the user).
namespace TestKeyring {

// Whether this run has a store (false under TARVELO_TEST_KEYRING=none).
bool wanted();
// Starts the store (when wanted) and points the program at it; false, with the reason, when it did
// not come up.
bool start(QString* error);
void stop();
// Stops the store's daemon where it stands (SIGSTOP), so that calls to it wait unanswered, or lets
// it go on. False where the store cannot be frozen (Windows).
bool freeze(bool frozen);

// Writes the entry of a key as another program would (cmdkey, the Control Panel, an earlier
// Tarvelo): the password's bytes as given, nothing more. False where the store keeps text only
// (the Secret Service).
bool writeAsAnotherProgram(const QString& key, const QByteArray& blob);
// The bytes an entry holds, where the store keeps bytes (Windows).
std::optional<QByteArray> blobOf(const QString& key);

} // namespace TestKeyring
