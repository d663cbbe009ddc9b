#include "PlatformDefaults.h"

#include <QStandardPaths>

QString PlatformDefaults::clientLibrary()
{
    return QStringLiteral("libmariadb.so.3");
}

QString PlatformDefaults::settingsFolder()
{
    // ~/.config/Tarvelo, or under $XDG_CONFIG_HOME.
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

bool PlatformDefaults::unixSockets()
{
    return true;
}
