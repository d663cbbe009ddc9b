/*
 * Reads and sets a file's permission bits through the POSIX calls, and lets a test lift the
 * process umask and put it back.
 */
#include "FileMode.h"

#include <QFile>

#include <sys/stat.h>

namespace FileMode {

int get(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // Drops the file type bits: a regular file's 0100640 becomes 0640.
    return int(st.st_mode & 07777);
}

bool set(const QString& path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

bool settable(int)
{
    return true;
}

int permissiveUmask()
{
    return int(::umask(0));
}

void restoreUmask(int previous)
{
    ::umask(mode_t(previous));
}

} // namespace FileMode
