#pragma once

#include <QString>

// Who may read a file, as Unix permission bits: on Windows the bits its access list amounts to
// (0600 when only the owner, the system and the Administrators may read it; 0640 when the Users
// may; 0644 when Everyone may). Tests set and read files this way on both systems.
namespace FileMode {

// -1 when the file cannot be looked at.
int get(const QString& path);
bool set(const QString& path, int mode);
// Whether the file system keeps that access at all. Wine keeps only the owner's and Everyone's
// part of an access list where it cannot store the whole (no extended attributes).
bool settable(int mode);

} // namespace FileMode
