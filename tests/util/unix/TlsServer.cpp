#include "TlsServer.h"

#include "PrivateServer.h"

struct TlsServer::Servers
{
    PrivateServer tls;
    PrivateServer plain; // started the first time a case asks for it
    QString tlsDir;
    int port = 0;
};

TlsServer::TlsServer()
    : m_servers(std::make_unique<Servers>())
{
}

TlsServer::~TlsServer() = default;

QString TlsServer::unavailable()
{
    return QString();
}

void TlsServer::start()
{
    m_servers->tls.start(QString(), PrivateServer::Listen::SocketAndTcp, {QStringLiteral("--tls")});
    m_servers->tlsDir = m_servers->tls.env(QStringLiteral("TARVELO_TEST_TLS_DIR"));
    m_servers->port = m_servers->tls.env(QStringLiteral("TARVELO_TEST_TLS_PORT")).toInt();
}

QString TlsServer::tlsDir() const
{
    return m_servers->tlsDir;
}

int TlsServer::port() const
{
    return m_servers->port;
}

ConnectionSettings TlsServer::settings() const
{
    ConnectionSettings s = m_servers->tls.settings();
    s.socket.clear();
    return s;
}

void TlsServer::execRoot(const QString& sql) const
{
    // By the socket, which counts as secure transport.
    m_servers->tls.execRoot(sql);
}

ConnectionSettings TlsServer::plainOverTcp()
{
    // The shared test server may listen on its socket only.
    PrivateServer& plain = m_servers->plain;
    if (!plain.alive())
        plain.start(QString(), PrivateServer::Listen::SocketAndTcp);
    ConnectionSettings s = plain.settings();
    s.socket.clear();
    s.host = plain.tcpAddress();
    return s;
}

QString TlsServer::privateCaUnchecked()
{
    return QString();
}
