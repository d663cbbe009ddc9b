#pragma once

#include <QString>

// Who may read a file, as Unix permission bits: on Windows the bits its access list amounts to
// (0600 when only the owner, the system and the Administrators may read it; 0640 when the Users
// may; 0644 when Everyone may). Tests set and read files this way on both systems.
namespace FileMode {

// -1 when the file cannot be looked at.
int get(const QString& path);
bool set(const QString& path, int mode);
// Whether such access can be set: a Unix group has no counterpart on Windows.
bool settable(int mode);
// Lets new files be created open to everyone, as a careless umask does, and returns what was
// there before; Windows has no umask (access comes from the folder), so nothing happens there.
int permissiveUmask();
void restoreUmask(int previous);

} // namespace FileMode
