#include "PlatformDefaults.h"

#include <QStandardPaths>

#include <pwd.h>

#include <vector>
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
    // The reentrant form: changes are written from several threads at once (the benchmark's desks).
    passwd entrada{};
    passwd* conta = nullptr;
    std::vector<char> texto(16384);
    if (::getpwuid_r(::geteuid(), &entrada, texto.data(), texto.size(), &conta) == 0 && conta) {
        const QString nome = QString::fromLocal8Bit(conta->pw_name);
        if (!nome.isEmpty())
            return nome;
    }
    return qEnvironmentVariable("USER");
}
