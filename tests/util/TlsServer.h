#pragma once

#include "Settings.h"

#include <QString>

#include <memory>

// The servers of the TLS tests, as each system has them. One with TLS and a private CA (testdb.sh
// start --tls, whose tls/ folder also holds another CA and a certificate for another host): on Unix
// a server of the test program's own; on Windows, whose tests run under Wine and start no servers,
// the one that scripts/windows.sh starts for them (TARVELO_TLS_TEST_DIR). And one without TLS,
// reached by TCP.
class TlsServer
{
public:
    TlsServer();
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    // Why this run has no server with TLS to test against; empty when it has one.
    static QString unavailable();
    // Starts the server with TLS, or finds it. Raises Exception on failure.
    void start();
    // Its folder of certificates, and its TCP port on 127.0.0.1.
    QString tlsDir() const;
    int port() const;
    // The program's account on its database "quelvaris", by TCP: the host and the port are the
    // test's to give.
    ConnectionSettings settings() const;
    // A statement as root, for what the program's account may not do (ALTER USER, SET GLOBAL,
    // FLUSH SSL): by a way in that a server demanding encryption still lets through.
    void execRoot(const QString& sql) const;
    // The server without TLS, by TCP.
    ConnectionSettings plainOverTcp();
    // Why this system cannot check a server's certificate against a private CA; empty where it can.
    static QString privateCaUnchecked();

private:
    struct Servers;
    std::unique_ptr<Servers> m_servers;
};
