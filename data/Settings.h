#pragma once

#include <QString>

// Where and how the program reaches the vendor's database. Read from an INI file:
// the one named by TARVELO_CONFIG, else tarvelo.ini in the user's configuration folder.
struct ConnectionSettings
{
    enum class Tls { Off, Required, Verify };

    QString protocol = QStringLiteral("mysql-5");
    QString host;
    int port = 3306;
    QString socket;
    QString database = QStringLiteral("quelvaris");
    QString catalog = QStringLiteral("quelvaris");
    QString user = QStringLiteral("quelvaris");
    QString password;
    QString library = defaultLibrary();
    bool compress = true;
    Tls tls = Tls::Off;
    QString tlsCa;
    int connectTimeout = 10;
    int readTimeout = 60;
    int writeTimeout = 60;

    // The file the values came from, and why it could not be used (empty when it could).
    // A broken file is reported when connecting, so the window still opens.
    QString sourceFile;
    QString error;

    static QString defaultLibrary();
    static QString defaultFile();
    static ConnectionSettings load(const QString& file = QString());

    // Whether the settings file is there at all (a broken one counts: it is reported, never replaced).
    static bool exists(const QString& file = QString());
    // Writes a new settings file with what an operator sets (server or socket, port, database, user,
    // password, TLS); the other keys keep their defaults. The file is private to its owner from the
    // start and either complete or absent after a crash; an existing one is never replaced.
    // Raises Exception with the reason.
    void save(const QString& file = QString()) const;
};
