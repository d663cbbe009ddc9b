/*
 * Builds this program's database and offers short helpers that open a session, run SQL and let it
 * go. The settings form a chain: serverSettings() reads the server's INI, settings() puts in this
 * program's database, and rootSettings() changes the account. create() comes first, because most
 * helpers log in to the database it makes. With the desk account, grant() runs again each time
 * create() or runFile() may have made tables.
 */
#include "TestDb.h"

#include "Exception.h"
#include "PrivateFile.h"
#include "SqlFormatter.h"
#include "TZConnection.h"
#include "TZQuery.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

namespace TestDb {

// A test named "grid-edit" gets "t_grid_edit"; with the variable unset the name is "t_adhoc".
QString databaseName()
{
    QString name = qEnvironmentVariable("TARVELO_TEST_NAME", QStringLiteral("adhoc"));
    name.replace(QLatin1Char('-'), QLatin1Char('_'));
    return QStringLiteral("t_") + name;
}

static ConnectionSettings serverSettings()
{
    // The folder's own INI goes first because writeIni() points TARVELO_CONFIG at a file that may
    // hold the desk account; fixtures would then lose their administrative rights.
    const QString base = qEnvironmentVariable("TARVELO_TEST_DIR");
    const QString ini = base.isEmpty() ? qEnvironmentVariable("TARVELO_CONFIG") : base + QStringLiteral("/tarvelo.ini");
    ConnectionSettings s = ConnectionSettings::Load(ini);
    if (!s.error.isEmpty()) {
        // Started by hand without the throwaway server: one line that says what to do, and a
        // failure, rather than an exception through the test runner (an abort and a core).
        std::fprintf(stderr, "%s: sem servidor de testes (rode ./scripts/test.sh, ou suba ./scripts/testdb.sh e "
                             "carregue o seu arquivo env): %s\n",
                     qPrintable(QCoreApplication::applicationName()), qPrintable(s.error.section(QLatin1Char('\n'), 0, 0)));
        std::exit(1);
    }
    s.compress = false;
    s.readTimeout = 30;
    return s;
}

ConnectionSettings settings()
{
    ConnectionSettings s = serverSettings();
    s.database = databaseName();
    return s;
}

ConnectionSettings rootSettings()
{
    ConnectionSettings s = settings();
    s.user = qEnvironmentVariable("TARVELO_TEST_ROOT_USER", QStringLiteral("root"));
    s.password.clear();
    return s;
}

// Does not commit: the caller decides when, and can run several statements on one session.
void execOn(TZConnection& c, const QString& sql)
{
    TZQuery q;
    q.SetConnection(&c);
    q.SQL().SetText(sql);
    q.ExecSQL();
}

void exec(const ConnectionSettings& s, const QString& sql)
{
    TZConnection c;
    c.SetSettings(s);
    c.Connect();
    execOn(c, sql);
    c.Commit();
}

void exec(const QString& sql)
{
    exec(settings(), sql);
}

QVariant scalar(const QString& sql)
{
    TZConnection c;
    c.SetSettings(settings());
    TZQuery q;
    q.SetConnection(&c);
    q.SQL().SetText(sql);
    q.Open();
    // No rows gives an invalid QVariant.
    return q.IsEmpty() ? QVariant() : q.FieldByIndex(0).Value();
}

QList<QStringList> rows(const ConnectionSettings& s, const QString& sql)
{
    TZConnection c;
    c.SetSettings(s);
    TZQuery q;
    q.SetConnection(&c);
    q.SQL().SetText(sql);
    q.Open();
    QList<QStringList> out;
    for (q.First(); !q.Eof(); q.Next()) {
        QStringList row;
        // A marker keeps NULL apart from an empty string in comparisons.
        for (int i = 0; i < q.FieldCount(); ++i)
            row << (q.FieldByIndex(i).IsNull() ? QStringLiteral("<null>") : q.FieldByIndex(i).AsString());
        out << row;
    }
    return out;
}

QList<QStringList> rows(const QString& sql)
{
    return rows(settings(), sql);
}

void runFileOn(TZConnection& c, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Não foi possível abrir ") + path);
    const QString text = QString::fromUtf8(file.readAll());
    QString statement;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // Blank and "--" lines are dropped only between statements; inside one they are sent along
        // with it.
        if (statement.isEmpty() && (line.trimmed().isEmpty() || line.trimmed().startsWith(QLatin1String("--"))))
            continue;
        statement += line + QLatin1Char('\n');
        // Only a ';' that ends a line closes a statement. "CREATE TABLE a (", "id INT", ");" goes
        // out as one at its third line, while a remark after the ';' would keep the statement
        // open.
        if (line.trimmed().endsWith(QLatin1Char(';'))) {
            execOn(c, statement);
            statement.clear();
        }
    }
    // The last statement may lack its ';'.
    if (!statement.trimmed().isEmpty())
        execOn(c, statement);
}

void runFile(const QString& path)
{
    TZConnection c;
    c.SetSettings(settings());
    c.Connect();
    runFileOn(c, path);
    c.Commit();
    // As a DBA runs grants.sql after a script that made tables (audit.sql).
    if (deskAccount())
        grant(deskSettings().user, databaseName());
}

// The host part of the accounts the tests make: where the test server sees them come from.
static QString accountHost()
{
    const ConnectionSettings s = serverSettings();
    return s.host.isEmpty() ? QStringLiteral("localhost") : s.host;
}

QString accountName(const QString& user)
{
    // Over a socket the INI has no host, so user "x" becomes 'x'@'localhost'.
    return QStringLiteral("'%1'@'%2'").arg(user, accountHost());
}

static ConnectionSettings createAccount(const QString& user)
{
    // Leaves out l, I, O, 0 and 1, which are easily confused, and holds no quotes or spaces, so a
    // password can stand as it is on an INI line.
    static const QString kLetters = QStringLiteral("abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    ConnectionSettings s = settings();
    s.user = user;
    s.password.clear();
    for (int i = 0; i < 24; ++i)
        s.password += kLetters.at(int(QRandomGenerator::system()->bounded(kLetters.size())));
    // On the server's own database: this program's may not be made yet.
    ConnectionSettings root = rootSettings();
    root.database = serverSettings().database;
    TZConnection c;
    c.SetSettings(root);
    c.Connect();
    // An account left by an earlier run would make CREATE USER fail, and dropping it takes its old
    // rights away too.
    c.Execute("DROP USER IF EXISTS " + accountName(user).toUtf8());
    c.Execute("CREATE USER " + accountName(user).toUtf8() + " IDENTIFIED BY " + SqlFormatter(c).Literal(s.password));
    return s;
}

void grant(const QString& user, const QString& database)
{
    TZConnection c;
    ConnectionSettings s = rootSettings();
    s.database = database;
    c.SetSettings(s);
    c.Connect();
    const SqlFormatter sql(c);
    // Session variables last only as long as their connection, so grants.sql has to run on this
    // same one to see them.
    c.Execute("SET @conta = " + sql.Literal(user) + ", @maquina = " + sql.Literal(accountHost()));
    runFileOn(c, QStringLiteral(TARVELO_SOURCE_DIR "/db/grants.sql"));
    c.Commit();
}

ConnectionSettings createGrantedAccount(const QString& user)
{
    const ConnectionSettings s = createAccount(user);
    grant(user, databaseName());
    return s;
}

AuditOutOfReach::AuditOutOfReach(const QString& userSuffix, const QString& table)
{
    // Dropped before the account is made, so that grants.sql finds no audit table to give rights
    // on. Without IF EXISTS, the fixture must have loaded the table beforehand.
    exec("DROP TABLE liberacoes_log");
    account = createGrantedAccount(databaseName() + userSuffix);
    if (table == QLatin1String("missing"))
        return;
    runFile(QStringLiteral(TARVELO_SOURCE_DIR "/db/audit.sql"));
    // With "SELECT" and the suffix "_x", an ad hoc run over a socket grants SELECT to
    // 't_adhoc_x'@'localhost'. The administrator does it, on the table audit.sql has just made.
    if (table != QLatin1String("unseen"))
        exec(rootSettings(), QStringLiteral("GRANT %1 ON liberacoes_log TO %2").arg(table, accountName(account.user)));
}

AuditOutOfReach::~AuditOutOfReach()
{
    // Only the account goes; the audit table stays as the constructor left it, which for "missing"
    // means dropped.
    exec(rootSettings(), "DROP USER " + accountName(account.user));
}

bool deskAccount()
{
    return qEnvironmentVariable("TARVELO_TEST_ACCOUNT") == QLatin1String("desk");
}

ConnectionSettings deskSettings()
{
    if (!deskAccount())
        return settings();
    // Made once per program; create() grants it the rights on each database it makes.
    static const ConnectionSettings desk = createAccount(databaseName() + QStringLiteral("_desk"));
    // Making the account again would change its password, and an INI already written would no
    // longer log in.
    return desk;
}

void create(bool demo)
{
    TZConnection c;
    // Logs in on the server's own database, as this program's may not exist yet.
    ConnectionSettings s = serverSettings();
    c.SetSettings(s);
    c.Connect();
    execOn(c, QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(databaseName()));
    execOn(c, QStringLiteral("CREATE DATABASE `%1` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci").arg(databaseName()));
    // The session was opened on another database; without this the tables of schema.sql would land
    // there.
    execOn(c, QStringLiteral("USE `%1`").arg(databaseName()));
    runFileOn(c, QStringLiteral(TARVELO_SOURCE_DIR "/db/schema.sql"));
    if (demo)
        runFileOn(c, QStringLiteral(TARVELO_SOURCE_DIR "/db/demo.sql"));
    c.Commit();
    if (deskAccount())
        grant(deskSettings().user, databaseName());
}

QString writeIni(const QString& extraLines, bool password)
{
    // Static, so the folder lasts until the program ends; each call overwrites the same file.
    static QTemporaryDir dir;
    const ConnectionSettings s = deskSettings();
    const QString path = dir.filePath(QStringLiteral("tarvelo.ini"));
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // Restricted while still empty, before the password is written.
    PrivateFile::restrict(file);
    QTextStream out(&file);
    out << "[database]\n";
    out << "socket=" << s.socket << "\n";
    if (!s.host.isEmpty())
        out << "host=" << s.host << "\nport=" << s.port << "\n";
    out << "database=" << s.database << "\n";
    out << "user=" << s.user << "\n";
    if (password)
        out << "password=" << s.password << "\n";
    out << "library=" << s.library << "\n";
    out << "compress=false\nconnect_timeout=5\nread_timeout=30\n";
    // Added as given, after the last [database] key, so the lines belong to that section unless
    // they open another.
    out << extraLines;
    out.flush();
    file.close();
    // Holds for this whole process and the programs it starts, until the variable is set again.
    qputenv("TARVELO_CONFIG", QFile::encodeName(path));
    return path;
}

} // namespace TestDb
