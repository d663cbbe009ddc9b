#include "PlatformDefaults.h"

#include "windows/AccessList.h"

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
    // The account of the process's own token, as the Unix side takes the effective user: USERNAME
    // is whatever the environment says, and "set USERNAME=chefe" would sign someone else's change.
    // The name without its domain, as USERNAME gave it and the status line shows it
    // ("suporte3@PC-SUPORTE3"); the machine's name beside it in the audit row places the account.
    const QString account = AccessList::currentAccount();
    return account.mid(account.lastIndexOf(QLatin1Char('\\')) + 1);
}
