/*
 * Exercises TZConnection and ConnectionSettings against a test database and small INI files
 * written on the spot. Settings go from an INI through ConnectionSettings::Load into SetSettings;
 * a bad file shows up as text in the error field, and Connect later raises that same text. Rows on
 * connection failures and error numbers compare the kind, code and wording of EDatabaseError. Qt
 * Test runs the slots in the order declared, and they share the table conta and one temporary
 * folder, so a test that commits a row deletes it again to leave the three that later counts
 * expect.
 */
#include "Exception.h"
#include "Settings.h"
#include "TestDb.h"
#include "TZConnection.h"
#include "TZQuery.h"

#include <QtTest>

#include <errmsg.h>
#include <mysqld_error.h>
#include <sys/stat.h>

// Lets the enum travel through QVariant, which addColumn and QFETCH need for the "kind" columns.
// The macro has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(EDatabaseError::Kind)

namespace {

// What an action raised: its text, and what the database layer said it was.
struct Raised
{
    // Stays false when the action returned normally, so a test that expects an error fails on its
    // first check.
    bool raised = false;
    // Tells an EDatabaseError from a plain Exception; kind and code carry information only when
    // this is true.
    bool database = false;
    QString message;
    EDatabaseError::Kind kind = EDatabaseError::Kind::Other;
    unsigned int code = 0;
};

// Runs the action and turns what it throws into a value, so one test can check several facets of
// the error with ordinary comparisons. Exceptions of other types pass through and fail the test.
Raised errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const EDatabaseError& e) {
        // This handler stands ahead of the one for Exception so that a database error keeps its
        // kind and native code.
        return {true, true, e.message(), e.kind(), e.nativeCode()};
    } catch (const Exception& e) {
        // The members left out keep their defaults, Kind::Other and code 0.
        return {true, false, e.message()};
    }
    return {};
}

// Reads the first column of the first row through the given connection, so the answer is what that
// session sees, its own uncommitted changes included. The caller need not connect first: the tests
// use it on a disconnected connection and expect it to work.
QVariant valueOn(TZConnection& c, const QString& sql)
{
    TZQuery q;
    q.SetConnection(&c);
    q.SQL().SetText(sql);
    q.Open();
    // No row gives an invalid QVariant, which toInt() turns into 0 and toString() into an empty
    // text.
    return q.IsEmpty() ? QVariant() : q.FieldByIndex(0).Value();
}

// Runs a statement inside the session of the given connection and commits nothing; the caller
// decides between Commit and Disconnect.
void execOn(TZConnection& c, const QString& sql)
{
    TZQuery q;
    q.SetConnection(&c);
    q.SQL().SetText(sql);
    q.ExecSQL();
}

} // namespace

class TestConnection : public QObject
{
    Q_OBJECT
private:
    // Holds the INI files the tests write; the folder and its content are removed when the test
    // object is destroyed.
    QTemporaryDir dir;

    // An INI for the test database with some keys replaced (an empty value drops the key).
    QString writeIni(const QMap<QString, QString>& changes, int mode = 0600)
    {
        const ConnectionSettings s = TestDb::settings();
        // Starts from settings that work, so a test that changes one key knows that key caused the
        // failure. Compression is written as false, the opposite of the default that
        // settingsDefaults checks.
        QMap<QString, QString> keys{{"socket", s.socket},     {"database", s.database}, {"user", s.user},
                                    {"password", s.password}, {"library", s.library},   {"compress", "false"}};
        // Without a host neither key is written, which leaves a setup that uses only the socket as
        // it is.
        if (!s.host.isEmpty()) {
            keys["host"] = s.host;
            keys["port"] = QString::number(s.port);
        }
        // Replaces a key already there or adds a new one: {"tls", "sempre"} adds a line,
        // {"compress", "sim"} overrides the false above.
        for (auto it = changes.begin(); it != changes.end(); ++it)
            keys[it.key()] = it.value();
        // The name is the same on each call, so a later call overwrites the file behind a path
        // returned earlier.
        const QString path = dir.filePath("tarvelo.ini");
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write("[database]\n");
        for (auto it = keys.begin(); it != keys.end(); ++it)
            if (!it.value().isEmpty())
                file.write((it.key() + "=" + it.value() + "\n").toUtf8());
        // Closing flushes the text before anything loads it. The mode is then set on each call,
        // because truncating an existing file keeps the mode it had: a row with 0644 would
        // otherwise leak into the next one.
        file.close();
        ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
        return path;
    }

private slots:
    // Group 1 has two rows and group 2 has one. The three rows are the baseline of the counts
    // below, and the uneven groups give sqlModeFixedAtConnect an id that its GROUP BY does not
    // determine.
    void initTestCase()
    {
        TestDb::create(false);
        TestDb::exec("CREATE TABLE conta (id INT NOT NULL PRIMARY KEY, grupo INT NOT NULL)");
        TestDb::exec("INSERT INTO conta VALUES (1, 1), (2, 1), (3, 2)");
    }

    // An uncommitted change is seen by nobody else and does not survive a disconnect.
    void automaticCommitOff()
    {
        TZConnection c;
        c.SetSettings(TestDb::settings());
        c.Connect();
        execOn(c, "INSERT INTO conta VALUES (10, 3)");
        // The session sees its own row, 3 + 1 = 4, while the separate TestDb session still counts
        // 3.
        QCOMPARE(valueOn(c, "SELECT COUNT(*) FROM conta").toInt(), 4);
        QCOMPARE(TestDb::scalar("SELECT COUNT(*) FROM conta").toInt(), 3);
        c.Disconnect();
        // Opening a query on the disconnected connection has to bring up a new session; the count
        // is back to 3 because the insert was rolled back with the old one.
        QCOMPARE(valueOn(c, "SELECT COUNT(*) FROM conta").toInt(), 3);

        // The same insert again, committed this time. It would fail on the primary key if the
        // first row 10 had survived.
        execOn(c, "INSERT INTO conta VALUES (10, 3)");
        c.Commit();
        QCOMPARE(TestDb::scalar("SELECT COUNT(*) FROM conta").toInt(), 4);
        // Puts the table back to three rows for isolationReadCommitted.
        TestDb::exec("DELETE FROM conta WHERE id = 10");
    }

    void commitWhileDisconnected()
    {
        TZConnection c;
        c.SetSettings(TestDb::settings());
        // Unlike opening a query, Commit must not quietly reconnect: a new session would have
        // nothing to commit, and the caller would believe the work was stored.
        const Raised raised = errorOf([&] { c.Commit(); });
        QVERIFY(raised.database);
        QCOMPARE(kindName(raised.kind), kindName(EDatabaseError::Kind::ConnectionLost));
        // The program raises this error itself, so there is no server or client library number to
        // report.
        QCOMPARE(raised.code, 0u);
        QVERIFY(!c.Connected());
    }

    void disconnectClosesEveryQuery()
    {
        TZConnection c;
        c.SetSettings(TestDb::settings());
        // Declared after the connection, hence destroyed before it. Opening them is also what
        // connects, as Connect is not called here.
        TZQuery a, b;
        for (TZQuery* q : {&a, &b}) {
            q->SetConnection(&c);
            q->SQL().SetText("SELECT id FROM conta");
            q->Open();
        }
        // Attached after Open, so it counts only what Disconnect causes: exactly one signal for
        // the query.
        QSignalSpy closedA(&a, &TZQuery::Closed);
        c.Disconnect();
        QVERIFY(!c.Connected());
        QVERIFY(!a.Active() && !b.Active());
        QCOMPARE(closedA.count(), 1);
        // A closed query must raise an error when asked for its count, not answer with a stale or
        // zero one.
        QVERIFY(errorOf([&] { a.RecordCount(); }).database);
    }

    // The test server runs with MySQL 8's default mode, ONLY_FULL_GROUP_BY included.
    void sqlModeFixedAtConnect()
    {
        // If the server did not have the mode, its absence from the session below would prove
        // nothing.
        QVERIFY2(TestDb::scalar("SELECT @@GLOBAL.sql_mode").toString().contains("ONLY_FULL_GROUP_BY"),
                 "the test server must start with ONLY_FULL_GROUP_BY for this test to mean anything");
        TZConnection c;
        c.SetSettings(TestDb::settings());
        c.Connect();
        const QString mode = valueOn(c, "SELECT @@SESSION.sql_mode").toString();
        QVERIFY2(!mode.contains("ONLY_FULL_GROUP_BY") && !mode.contains("ANSI_QUOTES"), qPrintable(mode));
        QVERIFY2(mode.contains("STRICT_TRANS_TABLES"), "the other modes are kept");
        TZQuery q;
        q.SetConnection(&c);
        // Fails under either unwanted mode: ONLY_FULL_GROUP_BY rejects id, which is neither
        // grouped nor aggregated, and ANSI_QUOTES reads "texto" as a column name. Three rows in
        // two groups give the two records expected.
        q.SQL().SetText("SELECT grupo, id, \"texto\" AS lit FROM conta GROUP BY grupo ORDER BY grupo");
        q.Open();
        QCOMPARE(q.RecordCount(), 2);
        QCOMPARE(q.FieldByName("lit").AsString(), QString("texto"));
    }

    // Combination modes carry the unwanted flags with them, so they go too.
    void programSqlMode_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("program");
        QTest::newRow("MySQL 8 default")
            << "ONLY_FULL_GROUP_BY,STRICT_TRANS_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,ERROR_FOR_DIVISION_BY_ZERO,"
               "NO_ENGINE_SUBSTITUTION"
            << "STRICT_TRANS_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION";
        // An empty mode must come back empty, with no stray comma; the same holds when each mode
        // in the list is removed, as in the next row.
        QTest::newRow("empty") << "" << "";
        QTest::newRow("only the unwanted") << "ANSI_QUOTES,ONLY_FULL_GROUP_BY" << "";
        // ANSI goes together with the two flags it brings, since leaving its name would switch
        // them on again. The others stay in their original order.
        QTest::newRow("ANSI") << "REAL_AS_FLOAT,PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,ONLY_FULL_GROUP_BY,ANSI"
                              << "REAL_AS_FLOAT,PIPES_AS_CONCAT,IGNORE_SPACE";
        QTest::newRow("ORACLE") << "PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,ORACLE,NO_KEY_OPTIONS"
                                << "PIPES_AS_CONCAT,IGNORE_SPACE,NO_KEY_OPTIONS";
        // A combination that brings neither unwanted flag is kept whole.
        QTest::newRow("TRADITIONAL stays") << "STRICT_TRANS_TABLES,TRADITIONAL" << "STRICT_TRANS_TABLES,TRADITIONAL";
    }

    void programSqlMode()
    {
        QFETCH(QString, server);
        QFETCH(QString, program);
        QCOMPARE(TZConnection::ProgramSqlMode(server), program);
    }

    // A change committed by another session shows up in the same open transaction.
    void isolationReadCommitted()
    {
        TZConnection c;
        c.SetSettings(TestDb::settings());
        c.Connect();
        // The variable goes by one name or the other depending on the server, so both are asked
        // for.
        const QString level = valueOn(c, "SELECT VARIABLE_VALUE FROM information_schema.SESSION_VARIABLES "
                                         "WHERE VARIABLE_NAME IN ('TX_ISOLATION', 'TRANSACTION_ISOLATION')")
                                  .toString();
        QCOMPARE(level, QString("READ-COMMITTED"));
        // This first read opens the transaction. Under REPEATABLE READ it would also fix the
        // snapshot, and the second count would still be 3 after the other session's insert.
        QCOMPARE(valueOn(c, "SELECT COUNT(*) FROM conta").toInt(), 3);
        TestDb::exec("INSERT INTO conta VALUES (20, 9)");
        QCOMPARE(valueOn(c, "SELECT COUNT(*) FROM conta").toInt(), 4);
        TestDb::exec("DELETE FROM conta WHERE id = 20");
    }

    // Every way of failing to connect says what it was, names the file the operator must fix,
    // and none of them shows the password.
    void connectErrors_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("mode");
        QTest::addColumn<EDatabaseError::Kind>("kind");
        QTest::addColumn<unsigned int>("code");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("missing client library") << "library" << "/nao/existe/libmysqlclient.so.21" << 0600
                                                << EDatabaseError::Kind::ClientLibrary << 0u
                                                << QStringList{"/nao/existe/libmysqlclient.so.21"};
        QTest::newRow("not a client library") << "library" << "/lib/x86_64-linux-gnu/libz.so.1" << 0600
                                              << EDatabaseError::Kind::ClientLibrary << 0u
                                              << QStringList{"/lib/x86_64-linux-gnu/libz.so.1"};
        QTest::newRow("wrong password") << "password" << "SenhaErrada_9Xq" << 0600
                                        << EDatabaseError::Kind::AccessDenied << unsigned(ER_ACCESS_DENIED_ERROR)
                                        << QStringList();
        QTest::newRow("no server on the socket") << "socket" << "/nao/existe/mysqld.sock" << 0600
                                                 << EDatabaseError::Kind::Unreachable << unsigned(CR_CONNECTION_ERROR)
                                                 << QStringList{"/nao/existe/mysqld.sock"};
        // An empty key changes nothing in the INI, so the file mode alone causes the error.
        QTest::newRow("settings readable by others") << QString() << QString() << 0644
                                                     << EDatabaseError::Kind::Settings << 0u
                                                     << QStringList{"tarvelo.ini", "chmod 600"};
        QTest::newRow("settings readable by the group") << QString() << QString() << 0640
                                                        << EDatabaseError::Kind::Settings << 0u
                                                        << QStringList{"tarvelo.ini", "chmod 600"};
    }

    void connectErrors()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(int, mode);
        QFETCH(EDatabaseError::Kind, kind);
        QFETCH(unsigned int, code);
        QFETCH(QStringList, names);
        QMap<QString, QString> changes;
        if (!key.isEmpty())
            changes[key] = value;
        const QString path = writeIni(changes, mode);
        TZConnection c;
        // Load does not throw for a file it refuses; it stays outside errorOf because the error is
        // expected from Connect.
        c.SetSettings(ConnectionSettings::Load(path));
        const Raised raised = errorOf([&] { c.Connect(); });
        QVERIFY(!c.Connected());
        QVERIFY2(raised.database, qPrintable(raised.message));
        QCOMPARE(kindName(raised.kind), kindName(kind));
        QCOMPARE(raised.code, code);
        for (const QString& name : names)
            QVERIFY2(raised.message.contains(name), qPrintable(raised.message));
        // The password to look for is the one written in the file: the row's own value when the
        // row replaces it, the test account's otherwise.
        const QString password = key == "password" ? value : TestDb::settings().password;
        // Every text contains the empty string, so an empty password would make the next check
        // fail whatever the message said.
        QVERIFY(!password.isEmpty());
        QVERIFY2(!raised.message.contains(password), "the password must never show");
        // When others can read the file, the password must not even be kept in the settings; only
        // the rows with mode 0600 may hold one.
        QVERIFY(c.Settings().password.isEmpty() || mode == 0600);
    }

    // What a server or client library error number means for the program; the operator's text
    // is kept, and a lost session says what that means for uncommitted work.
    void serverErrorKinds_data()
    {
        QTest::addColumn<unsigned int>("code");
        QTest::addColumn<EDatabaseError::Kind>("kind");
        QTest::newRow("1045 access denied") << unsigned(ER_ACCESS_DENIED_ERROR) << EDatabaseError::Kind::AccessDenied;
        QTest::newRow("1044 no right on the database") << unsigned(ER_DBACCESS_DENIED_ERROR)
                                                       << EDatabaseError::Kind::AccessDenied;
        QTest::newRow("1205 lock wait timeout") << unsigned(ER_LOCK_WAIT_TIMEOUT)
                                                << EDatabaseError::Kind::LockWaitTimeout;
        QTest::newRow("1213 deadlock or certification conflict") << unsigned(ER_LOCK_DEADLOCK)
                                                                 << EDatabaseError::Kind::Conflict;
        QTest::newRow("1047 node not ready") << unsigned(ER_UNKNOWN_COM_ERROR) << EDatabaseError::Kind::NotReady;
        QTest::newRow("2002 no server on the socket") << unsigned(CR_CONNECTION_ERROR)
                                                      << EDatabaseError::Kind::Unreachable;
        QTest::newRow("2003 no server on the host") << unsigned(CR_CONN_HOST_ERROR) << EDatabaseError::Kind::Unreachable;
        QTest::newRow("2006 server gone") << unsigned(CR_SERVER_GONE_ERROR) << EDatabaseError::Kind::ConnectionLost;
        QTest::newRow("2013 connection lost") << unsigned(CR_SERVER_LOST) << EDatabaseError::Kind::ConnectionLost;
        QTest::newRow("1927 session killed") << unsigned(ER_CONNECTION_KILLED) << EDatabaseError::Kind::ConnectionLost;
        // MySQL 8.0.24 and later, a session idle past wait_timeout; MariaDB's headers have another name for it.
        QTest::newRow("4031 idle session ended (MySQL)") << 4031u << EDatabaseError::Kind::ConnectionLost;
        QTest::newRow("1146 table missing") << unsigned(ER_NO_SUCH_TABLE) << EDatabaseError::Kind::Other;
        QTest::newRow("1062 duplicate") << unsigned(ER_DUP_ENTRY) << EDatabaseError::Kind::Other;
    }

    void serverErrorKinds()
    {
        QFETCH(unsigned int, code);
        QFETCH(EDatabaseError::Kind, kind);
        // Checks the bare mapping first, then that FromServer builds an error with the same kind
        // and keeps the number.
        QCOMPARE(kindName(EDatabaseError::classify(code)), kindName(kind));
        const EDatabaseError error = EDatabaseError::FromServer(code, "texto do servidor");
        QCOMPARE(kindName(error.kind()), kindName(kind));
        QCOMPARE(error.nativeCode(), code);
        // The program may put its own words in front, but the server's text must come last and
        // unchanged.
        QVERIFY2(error.message().endsWith("texto do servidor"), qPrintable(error.message()));
        // Only where a new session helps does the text send the operator to Filtrar.
        QCOMPARE(error.message().contains("Filtrar"),
                 kind == EDatabaseError::Kind::ConnectionLost || kind == EDatabaseError::Kind::NotReady);
        // A server that sends no text still gives the operator its number.
        QVERIFY(EDatabaseError::FromServer(code, QString()).message().contains(QString::number(code)));
    }

    void settingsDefaults()
    {
        const QString path = dir.filePath("minimo.ini");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Only the host is given, so the values compared below, apart from host, are defaults.
        file.write("[database]\nhost=servidor\n");
        file.close();
        const ConnectionSettings s = ConnectionSettings::Load(path);
        QVERIFY2(s.error.isEmpty(), qPrintable(s.error));
        QCOMPARE(s.host, QString("servidor"));
        QCOMPARE(s.port, 3306);
        QCOMPARE(s.database, QString("quelvaris"));
        QCOMPARE(s.user, QString("quelvaris"));
        QCOMPARE(s.password, QString());
        QCOMPARE(s.library, QString("libmariadb.so.3"));
        QCOMPARE(s.compress, true);
        QVERIFY(s.tls == ConnectionSettings::Tls::Off);
        QCOMPARE(s.auditRequired, false);
        QCOMPARE(s.connectTimeout, 10);
        QCOMPARE(s.readTimeout, 60);

        // With no argument, Load takes the path from this variable. It is unset afterwards so that
        // later tests do not inherit it.
        qputenv("TARVELO_CONFIG", QFile::encodeName(path));
        QCOMPARE(ConnectionSettings::Load().host, QString("servidor"));
        qunsetenv("TARVELO_CONFIG");

        // A missing file is reported in the error field, with its name, and not thrown.
        const ConnectionSettings missing = ConnectionSettings::Load(dir.filePath("nao-existe.ini"));
        QVERIFY2(missing.error.contains("nao-existe.ini"), qPrintable(missing.error));
    }

    // An unquoted comma makes QSettings split the value into a list; a password is still one text.
    void settingsPasswordWithComma()
    {
        const QString path = dir.filePath("virgula.ini");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[database]\npassword=abc,def\nuser=a,b\n");
        file.close();
        ::chmod(QFile::encodeName(path).constData(), 0600);
        const ConnectionSettings s = ConnectionSettings::Load(path);
        QVERIFY2(s.error.isEmpty(), qPrintable(s.error));
        QCOMPARE(s.password, QString("abc,def"));
        QCOMPARE(s.user, QString("a,b"));
    }

    // The servers a `host` text names, in order, or why the file cannot be used.
    void serverList_data()
    {
        QTest::addColumn<QString>("host"); // as written in the file
        QTest::addColumn<QString>("port"); // the `port` key; empty: not written
        QTest::addColumn<QStringList>("servers");
        QTest::addColumn<QString>("error"); // part of the error; empty: none

        const QStringList bad;
        QTest::newRow("one") << "db1" << "" << QStringList{"db1:3306"} << "";
        // A port written with the server wins over the port key: 3307 stays although the key says
        // 3310.
        QTest::newRow("one with its port") << "db1:3307" << "3310" << QStringList{"db1:3307"} << "";
        QTest::newRow("list") << "db1,db2:3307,10.0.0.5" << ""
                              << QStringList{"db1:3306", "db2:3307", "10.0.0.5:3306"} << "";
        // The key fills in only for db1 and db3, and the spaces around the commas are dropped.
        QTest::newRow("port key for those without one")
            << "db1, db2:3307 ,db3" << "3310" << QStringList{"db1:3310", "db2:3307", "db3:3310"} << "";
        // Quotes make QSettings return one text instead of a list, and the result must be the
        // same.
        QTest::newRow("quoted list") << "\"db1,db2\"" << "" << QStringList{"db1:3306", "db2:3306"} << "";
        QTest::newRow("IPv6 with a port") << "[::1]:3307,db2" << "" << QStringList{"[::1]:3307", "db2:3306"} << "";
        QTest::newRow("IPv6 in brackets") << "[fe80::1]" << "" << QStringList{"[fe80::1]:3306"} << "";
        // With no brackets the whole text is the address, so its last group is not taken as a
        // port; 3307 comes from the key.
        QTest::newRow("bare IPv6") << "::1" << "3307" << QStringList{"[::1]:3307"} << "";
        QTest::newRow("empty item") << "db1,,db2" << "" << bad << "item vazio";
        QTest::newRow("trailing comma") << "db1," << "" << bad << "item vazio";
        QTest::newRow("port not a number") << "db1,db2:abc" << "" << bad << "db2:abc";
        // Ports end at 65535.
        QTest::newRow("port out of range") << "db2:70000" << "" << bad << "db2:70000";
        QTest::newRow("port zero") << "db2:0" << "" << bad << "db2:0";
        QTest::newRow("colon without a port") << "db2:" << "" << bad << "db2:";
        QTest::newRow("port without a server") << ":3307" << "" << bad << ":3307";
        QTest::newRow("IPv6 without its bracket") << "[::1:3307" << "" << bad << "[::1:3307";
        QTest::newRow("IPv6 port without a colon") << "[::1]3307" << "" << bad << "[::1]3307";
        QTest::newRow("empty brackets") << "[]:3307" << "" << bad << "[]:3307";
        // Two or more colons make an IPv6 address only when the text is one.
        QTest::newRow("a name with two ports") << "db1:3306:x" << "" << bad << "db1:3306:x";
        QTest::newRow("a name, a double colon, a port") << "servidor::3307" << "" << bad << "servidor::3307";
        QTest::newRow("a double colon twice") << "fd00::5::1" << "" << bad << "fd00::5::1";
        QTest::newRow("nine groups") << "1:2:3:4:5:6:7:8:9" << "" << bad << "1:2:3:4:5:6:7:8:9";
        QTest::newRow("a name in brackets") << "[db1]:3307" << "" << bad << "[db1]:3307";
        QTest::newRow("IPv6 with an IPv4 tail") << "::ffff:10.0.0.5" << "" << QStringList{"[::ffff:10.0.0.5]:3306"}
                                                << "";
        QTest::newRow("IPv6 with a zone") << "fe80::1%eth0" << "" << QStringList{"[fe80::1%eth0]:3306"} << "";
        // Hex digits only: a valid address (0db1::3307), however much it looks like a name and a port.
        QTest::newRow("hex digits around a double colon") << "db1::3307" << "" << QStringList{"[db1::3307]:3306"}
                                                           << "";
    }

    void serverList()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QStringList, servers);
        QFETCH(QString, error);
        // A file of its own per row: QSettings keeps what it read of a path, and a rewrite of the
        // same size within the same second looks unchanged to it.
        const QString path = dir.filePath(QStringLiteral("servidores-%1.ini").arg(QTest::currentDataTag()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(("[database]\nhost=" + host + "\n" + (port.isEmpty() ? QString() : "port=" + port + "\n")).toUtf8());
        file.close();

        const ConnectionSettings s = ConnectionSettings::Load(path);
        QStringList names;
        for (const ConnectionSettings::Server& server : s.Servers())
            names << server.name();
        // Good rows end here, after comparing the parsed list; no connection is tried to these
        // made-up servers.
        if (error.isEmpty()) {
            QVERIFY2(s.error.isEmpty(), qPrintable(s.error));
            QCOMPARE(names, servers);
            return;
        }
        // The message has to name the key, the file and the offending item, so the operator can
        // find what to correct.
        QVERIFY2(s.error.contains("\"host\"") && s.error.contains(path) && s.error.contains(error),
                 qPrintable(s.error));
        // The bad list travels inside the settings until Connect refuses it, with the text Load
        // wrote.
        TZConnection c;
        c.SetSettings(s);
        try {
            c.Connect();
            QFAIL("connected with a malformed host list");
        } catch (const EDatabaseError& e) {
            QCOMPARE(kindName(e.kind()), kindName(EDatabaseError::Kind::Settings));
            QCOMPARE(e.message(), s.error);
        }
    }

    // The yes/no words an administrator may write, in English and in Portuguese, in any case.
    void settingsYesNo_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("compress");
        for (const char* yes : {"sim", "SIM", "yes", "true", "1"})
            QTest::newRow(yes) << QString::fromUtf8(yes) << true;
        // The capital à needs Unicode case folding; an ASCII-only one would miss this word. These
        // rows also differ from the default, true, so an ignored value would show.
        for (const char* no : {"não", "NÃO", "nao", "no", "false", "0"})
            QTest::newRow(no) << QString::fromUtf8(no) << false;
    }

    void settingsYesNo()
    {
        QFETCH(QString, value);
        QFETCH(bool, compress);
        const ConnectionSettings s = ConnectionSettings::Load(writeIni({{"compress", value}}));
        QVERIFY2(s.error.isEmpty(), qPrintable(s.error));
        QCOMPARE(s.compress, compress);
    }

    void settingsMalformed_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("port not a number") << "port" << "abc";
        QTest::newRow("port out of range") << "port" << "70000";
        QTest::newRow("compress") << "compress" << "talvez";
        QTest::newRow("tls") << "tls" << "sempre";
        QTest::newRow("audit") << "audit" << "talvez";
        QTest::newRow("connect_timeout") << "connect_timeout" << "-1";
        // A digit one followed by the letter O: the number must be read whole, not up to the first
        // bad character as 1.
        QTest::newRow("read_timeout") << "read_timeout" << "1O";
    }

    void settingsMalformed()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        const QString path = writeIni({{key, value}});
        const ConnectionSettings s = ConnectionSettings::Load(path);
        // The error names both the key and the file, whichever key is wrong.
        QVERIFY2(s.error.contains(key) && s.error.contains(path), qPrintable(s.error));
        TZConnection c;
        c.SetSettings(s);
        const Raised raised = errorOf([&] { c.Connect(); });
        QCOMPARE(kindName(raised.kind), kindName(EDatabaseError::Kind::Settings));
        // Connect must pass on the text of Load unchanged, not a connection failure of its own.
        QCOMPARE(raised.message, s.error);
        // The INI holds the real test password next to the bad key, so the message must not quote
        // the file's content at large.
        QVERIFY(!s.error.contains(TestDb::settings().password));
    }
};

// Supplies a main with a QCoreApplication and no GUI. The moc output is included after it because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestConnection)
#include "test_connection.moc"
