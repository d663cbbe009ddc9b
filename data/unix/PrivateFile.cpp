#include "PrivateFile.h"

#include "Exception.h"

#include <QFile>
#include <QFileDevice>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

bool PrivateFile::readableByOthers(const QString& file)
{
    struct stat st {};
    return ::stat(QFile::encodeName(file).constData(), &st) != 0 || (st.st_mode & (S_IRWXG | S_IRWXO));
}

QString PrivateFile::fixCommand(const QString& file)
{
    return QStringLiteral("chmod 600 \"%1\"").arg(file);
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
