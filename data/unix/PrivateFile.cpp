/*
 * Keeps files to their owner through Unix mode bits and flushes them to disk. Creation works by
 * path and leaves an empty, closed file behind, while restrict and sync need a file the caller has
 * already opened, since they act on its descriptor.
 */
#include "PrivateFile.h"

#include "Exception.h"

#include <QFile>
#include <QFileDevice>

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

bool PrivateFile::readableByOthers(const QString& file)
{
    struct stat st {};
    // A file that stat cannot reach counts as readable by others. One group or other bit is
    // enough: 0640 gives true, 0600 false.
    return ::stat(QFile::encodeName(file).constData(), &st) != 0 || (st.st_mode & (S_IRWXG | S_IRWXO));
}

QString PrivateFile::fixCommand(const QString& file)
{
    return QStringLiteral("chmod 600 \"%1\"").arg(file);
}

bool PrivateFile::createNew(const QString& path, QString* error)
{
    // O_EXCL makes an existing path fail, so the unlink below only removes a file made here.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    // The umask may take bits away, never add any; fchmod makes it exactly the owner's.
    if (fd < 0 || ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        *error = QString::fromLocal8Bit(strerror(errno));
        if (fd >= 0) {
            ::close(fd);
            ::unlink(QFile::encodeName(path).constData());
        }
        return false;
    }
    ::close(fd);
    return true;
}

void PrivateFile::restrict(QFileDevice& file)
{
    if (::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0)
        throw Exception(QStringLiteral("Não foi possível restringir o acesso ao arquivo %1: %2")
                            .arg(file.fileName(), QString::fromLocal8Bit(strerror(errno))));
}

bool PrivateFile::sync(QFileDevice& file, QString* error)
{
    if (::fsync(file.handle()) == 0)
        return true;
    *error = QString::fromLocal8Bit(strerror(errno));
    return false;
}
