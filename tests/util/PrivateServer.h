#pragma once

#include "Settings.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

// A throwaway MariaDB of the test program's own, for tests that kill, freeze or reconfigure
// the server and so must not touch the one the other test programs share. Starting costs a
// few seconds: start it once in initTestCase and reuse it across the cases.
class PrivateServer
{
public:
    PrivateServer() = default;
    ~PrivateServer(); // stops the server, thawing it first
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    enum class Listen { Socket, SocketAndTcp };
    // Starts the server (global sql_mode as given, the server's default when null) with the
    // program's schema loaded into the database "quelvaris"; with SocketAndTcp it also listens
    // on a free TCP port of 127.0.0.1. Further testdb.sh options (--tls) may follow.
    // Raises Exception on failure.
    void start(const QString& sqlMode = QString(), Listen listen = Listen::Socket, const QStringList& options = {});
    // A value the server's script left in its env file (TARVELO_TEST_TLS_PORT, ...).
    QString env(const QString& name) const;
    void stop();
    // SIGKILL, then the same server on the same data again (crash recovery included).
    void kill();
    void restart();
    // SIGSTOP / SIGCONT: a server that takes connections and statements but never answers.
    void freeze();
    void thaw();
    bool frozen() const { return m_frozen; }
    // The server's process id, 0 when it has none; alive() is false once it was killed.
    qint64 pid() const;
    bool alive() const;
    // Waits until the process of that id is gone (after a kill from elsewhere).
    static void waitGone(qint64 pid);

    // The program's user on the database "quelvaris", over the server's socket.
    ConnectionSettings settings() const;
    // root, for what the program's user may not do (SET GLOBAL).
    ConnectionSettings rootSettings() const;
    // The TCP port (0 without one), and "127.0.0.1:port" as a `host` item.
    quint16 tcpPort() const;
    QString tcpAddress() const;
    // A private INI for the program, with some keys replaced or added, pointed at by
    // TARVELO_CONFIG; short timeouts so a fault is reported in seconds.
    QString writeIni(const QMap<QString, QString>& changes = {});
    QString password() const { return settings().password; }

    // A second session, committing each statement: what other operators see.
    void exec(const QString& sql) const;
    void execRoot(const QString& sql) const;
    QList<QStringList> rows(const QString& sql) const;
    QVariant scalar(const QString& sql) const;
    // Drops and recreates the program's tables, empty.
    void resetSchema() const;

    static constexpr int kConnectTimeout = 2;
    static constexpr int kReadTimeout = 3;

private:
    void script(const QStringList& arguments) const;
    void signal(int sig) const;

    QTemporaryDir m_dir{QStringLiteral("/tmp/tarvelo-faults-XXXXXX")};
    bool m_started = false;
    bool m_frozen = false;
};
