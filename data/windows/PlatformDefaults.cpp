#include "PlatformDefaults.h"

#include <QStandardPaths>

QString PlatformDefaults::clientLibrary()
{
    // Shipped beside tarvelo.exe. A MySQL 5.5 client (libmysql55.dll) lays out its structures
    // differently and is refused by the library check, so it cannot be the default.
    return QStringLiteral("libmariadb.dll");
}

QString PlatformDefaults::settingsFolder()
{
    // %APPDATA%\Tarvelo: the user's roaming profile, private to the user.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

bool PlatformDefaults::unixSockets()
{
    return false;
}

QString PlatformDefaults::systemUser()
{
    return qEnvironmentVariable("USERNAME");
}
