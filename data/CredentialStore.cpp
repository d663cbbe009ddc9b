#include "CredentialStore.h"

#include "Settings.h"

#include <QStringList>

namespace CredentialStore {

QString KeyFor(const SessionSettings& settings)
{
    // The places the session is opened at, as the connection chooses them: the socket in place of
    // the servers, the servers with their ports, or the local server's TCP port.
    QStringList places;
    if (!settings.socket.isEmpty()) {
        places << QStringLiteral("socket:") + settings.socket;
    } else {
        for (const SessionSettings::Server& server : settings.Servers()) {
            const QString host = server.host.contains(QLatin1Char(':'))
                                     ? QLatin1Char('[') + server.host + QLatin1Char(']')
                                     : server.host;
            places << QStringLiteral("%1:%2").arg(host).arg(server.port);
        }
        if (places.isEmpty())
            places << QStringLiteral("localhost:%1").arg(settings.port);
    }
    return QStringLiteral("%1@%2/%3").arg(settings.user, places.join(QLatin1Char(',')), settings.database);
}

bool Available()
{
    // A name no entry has: the store answers "not found", or does not answer.
    return Read(QStringLiteral("(sonda)")).status != Status::Unavailable;
}

} // namespace CredentialStore
