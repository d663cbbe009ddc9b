#pragma once

#include "ClientLibrary.h"
#include "TZConnection.h"

#include <functional>

// Opens sessions for a connection: the servers the settings list, the program's client options
// and login on one of them, what a refused login means for the operator (TLS above all), and the
// short second session that a stop order or the settling of a stalled write needs. It holds no
// session of its own: the connection keeps the one it accepts.
class SessionOpener
{
public:
    using Target = TZConnection::Target;

    SessionOpener(ClientLibrary& lib, const SessionSettings& settings)
        : m_lib(lib)
        , m_settings(settings)
    {
    }

    // Where the settings send a session: the socket, else each server of the list, else the
    // local server on the port. Raises EDatabaseError of kind Settings for a malformed list.
    static QList<Target> targets(const SessionSettings& settings);

    // Logs in on each target in order, within connect_timeout each, and hands the first session
    // to `accept` (which sets it up and may refuse it by raising). A server that did not answer,
    // or that `accept` found not ready, is passed over; a refusal (login, database, TLS) is raised
    // at once. When none is usable, one error names each server with its reason.
    void openFirst(const QList<Target>& targets,
                   const std::function<void(int index, const Target& target, SessionHandle session)>& accept) const;

    // A second session on the server a ticket names, when that is the same server process (behind
    // a load balancer or a proxy a new session may reach another one, where the same thread id is
    // someone else's session); null otherwise.
    SessionHandle side(const TZConnection::SessionTicket& ticket) const;
    // The rows of one statement on a second session; nothing when it failed.
    std::optional<QList<QByteArrayList>> sideRows(MYSQL* side, const QByteArray& sql) const;

private:
    // A session on one target, logged in and, when the settings ask for it, encrypted. Raises the
    // server's own error (its text names the server); `reason` gets that text without the name.
    SessionHandle login(const Target& target, QString& reason) const;
    // A new session to one server with the program's options, the encryption as given, logged in.
    // Null when the login failed; the session (for its error) is left in `failed`.
    SessionHandle open(const Target& target, SessionSettings::Tls tls, SessionHandle& failed) const;
    // Why a refused login was refused, when encryption is the reason (kind Tls); otherwise null.
    std::unique_ptr<EDatabaseError> tlsRefusal(const Target& target, unsigned int code, const QString& text) const;

    ClientLibrary& m_lib;
    const SessionSettings& m_settings;
};
