#include "PlatformDefaults.h"

#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>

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

QString PlatformDefaults::systemUser()
{
    // The account the program runs as, whatever USER says; USER only where the account has no name.
    if (const passwd* conta = ::getpwuid(::geteuid())) {
        const QString nome = QString::fromLocal8Bit(conta->pw_name);
        if (!nome.isEmpty())
            return nome;
    }
    return qEnvironmentVariable("USER");
}
