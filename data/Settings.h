#pragma once

#include <QList>
#include <QString>

// What defines one session with the server: a running session cannot follow a change to any of
// it, so whoever holds one opens a new session when these differ.
struct SessionSettings
{
    enum class Tls { Off, Required, Verify };
    // The mode as the settings file writes it: "off", "required" or "verify".
    static QString TlsName(Tls tls);

    // One server of the `host` list.
    struct Server
    {
        QString host; // name or address; an IPv6 address without its brackets
        int port = 3306;
        // How the operator wrote it: "db2:3307", "[::1]:3307".
        QString name() const;
    };

    // One server, or several separated by commas, each with an optional ":port"
    // ("db1,db2:3307,[::1]:3308"); `port` is the port of those without one.
    QString host;
    int port = 3306;
    QString socket;
    QString database = QStringLiteral("quelvaris");
    QString user = QStringLiteral("quelvaris");
    QString password;
    QString library = DefaultLibrary();
    bool compress = true;
    Tls tls = Tls::Off;
    QString tlsCa;
    int connectTimeout = 10;
    int readTimeout = 60;
    int writeTimeout = 60;

    // Compares what the settings file's table of keys defines for a session, so a key added
    // there is compared as soon as it is read.
    bool operator==(const SessionSettings& other) const;
    bool operator!=(const SessionSettings& other) const { return !(*this == other); }

    // The servers of `host`, in order; none when `host` is empty. A malformed list gives none
    // and says why in `error` (which item, and what is wrong with it).
    QList<Server> Servers(QString* error = nullptr) const;
    static QList<Server> ParseServers(const QString& host, int defaultPort, QString* error = nullptr);

    static QString DefaultLibrary();
};

// Where and how the program reaches the vendor's database. Read from an INI file:
// the one named by TARVELO_CONFIG, else tarvelo.ini in the user's configuration folder.
struct ConnectionSettings : SessionSettings
{
    // "audit=required": every release must leave its row in the audit table, so a database
    // without that table is an error before anything changes. Otherwise the row is written
    // only where the table exists.
    bool auditRequired = false;

    // "motivo": whether a release or a block first asks the operator why (nao, opcional,
    // obrigatorio), the answer going into the change's audit row. Like audit, it does not define
    // the session and applies at once.
    enum class ReasonPrompt { Off, Optional, Required };
    ReasonPrompt reasonPrompt = ReasonPrompt::Off;

    // Whether the file holds a "password" line (an empty password too). Without one the password
    // comes from the system's store or the operator (SessionPassword). Save writes the line when
    // this is set, even for an empty password, and otherwise only for a password that is not empty.
    bool passwordInFile = false;

    // The file the values came from, and why it could not be used (empty when it could).
    // A broken file is reported when connecting, so the window still opens.
    QString sourceFile;
    QString error;

    static QString DefaultFile();
    static ConnectionSettings Load(const QString& file = QString());

    // Whether the settings file is there at all (a broken one counts: it is reported, never replaced).
    static bool Exists(const QString& file = QString());
    // Writes a new settings file with what an operator sets (server or socket, port, database, user,
    // password, TLS); the other keys keep their defaults. The file is private to its owner from the
    // start and either complete or absent after a crash; an existing one is never replaced.
    // Raises Exception with the reason.
    void Save(const QString& file = QString()) const;
};
