/*
 * Saves ConnectionSettings to an INI file below one temporary directory, loads the file back and
 * compares the two field by field; it also checks that Save throws, and leaves the directory as it
 * was, when the path is taken or a value holds a line break. The _data functions fill rows that
 * their namesakes fetch column by column. All tests share the directory, which is emptied after
 * each row, and the process's umask, which is loosened before the first test and restored after
 * the last.
 */
#include "Exception.h"
#include "FileMode.h"
#include "PlatformDefaults.h"
#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Writing the settings file: what is written is what the reader gets back, the file is private
// from the start whatever the umask, and an existing file (or link) is never replaced.
class TestSettingsFile : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    int savedUmask = 0;
    // QtTest runs all rows on one object, so the count goes on from row to row: the first row
    // saves under novo1, the second under novo2.
    int round = 0;

    static int modeOf(const QString& path) { return FileMode::get(path); }

    QStringList entries() const
    {
        // QDir::System matters here: without it QDir leaves out a symbolic link whose target does
        // not exist, which is what one row below creates.
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Nothing of the file's privacy may depend on a careful umask.
        savedUmask = FileMode::permissiveUmask();
    }

    void cleanupTestCase()
    {
        FileMode::restoreUmask(savedUmask);
    }

    void cleanup()
    {
        // This removes the directory itself too, and the QTemporaryDir goes on naming that path,
        // so it has to be made again for the next row.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("socket");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("tls");
        QTest::addColumn<QString>("tlsCa");

        // The enum crosses the table as an int, and roundTrip casts it back.
        const int off = int(ConnectionSettings::Tls::Off);
        QTest::newRow("server and port") << "db.example.com.br" << "" << 3307 << "quelvaris" << "s3nha" << off << "";
        QTest::newRow("password with the INI's own characters")
            << "db" << "" << 3306 << "op;er,ador" << R"(a;b,c#d=e "f" \g [h])" << off << "";
        QTest::newRow("outer blanks and a tab kept") << "db" << "" << 3306 << "quelvaris" << "  x\ty  " << off << "";
        // The last character is given as its four UTF-8 bytes; in a QString it takes two UTF-16
        // units, which must not be split or lost.
        QTest::newRow("accents and a character beyond the BMP")
            << "db" << "" << 3306 << "joão" << QString::fromUtf8("ção€\xF0\x9D\x84\x9E") << off << "";
        QTest::newRow("no password") << "db" << "" << 3306 << "quelvaris" << "" << off << "";
        QTest::newRow("local socket") << "" << "/run/mysqld/mysqld.sock" << 3306 << "quelvaris" << "x" << off << "";
        QTest::newRow("TLS required")
            << "db" << "" << 3306 << "quelvaris" << "x" << int(ConnectionSettings::Tls::Required) << "";
        QTest::newRow("TLS verified, CA path with blanks")
            << "db" << "" << 3306 << "quelvaris" << "x" << int(ConnectionSettings::Tls::Verify)
            << "/etc/ssl/nossa ca/ca,1.pem";
        QTest::newRow("TLS verified, Windows CA path")
            << "db" << "" << 3306 << "quelvaris" << "x" << int(ConnectionSettings::Tls::Verify)
            << "C:\\Users\\ana\\certs\\banco\\ca.pem";
    }

    void roundTrip()
    {
        QFETCH(QString, host);
        QFETCH(QString, socket);
        QFETCH(int, port);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(int, tls);
        QFETCH(QString, tlsCa);

        ConnectionSettings written;
        written.host = host;
        written.socket = socket;
        written.port = port;
        // Follows the row's port, so the first row saves base_3307 and the others base_3306.
        written.database = QStringLiteral("base_%1").arg(port);
        written.user = user;
        written.password = password;
        written.tls = ConnectionSettings::Tls(tls);
        written.tlsCa = tlsCa;
        // A folder that is not there yet is made. Each row has its own: QSettings keeps what it read
        // of a path and trusts it while the file's size and time stay the same, and two rows
        // written within one tick of the file system's clock can have both equal.
        const QString folder = QStringLiteral("novo%1/Tarvelo").arg(++round);
        const QString path = dir.filePath(folder + QStringLiteral("/tarvelo.ini"));
        written.Save(path);

        // The umask was loosened in initTestCase, so an owner-only mode has to come from Save
        // itself.
        QCOMPARE(modeOf(path), 0600);
        const ConnectionSettings read = ConnectionSettings::Load(path);
        if (!socket.isEmpty() && !PlatformDefaults::unixSockets()) {
            // Written as asked, and refused on reading with the reason.
            QVERIFY2(read.error.contains(QStringLiteral("\"socket\"")), qPrintable(read.error));
            return;
        }
        QCOMPARE(read.error, QString());
        QCOMPARE(read.host, host);
        QCOMPARE(read.socket, socket);
        // With a socket set, the expected port is that of a fresh ConnectionSettings, whatever the
        // row's port was.
        QCOMPARE(read.port, socket.isEmpty() ? port : ConnectionSettings().port);
        QCOMPARE(read.database, written.database);
        QCOMPARE(read.user, user);
        QCOMPARE(read.password, password);
        QCOMPARE(int(read.tls), tls);
        QCOMPARE(read.tlsCa, tlsCa);
        // The keys it does not set keep their defaults.
        QCOMPARE(read.library, ConnectionSettings::DefaultLibrary());
        QCOMPARE(read.compress, true);
        // Only the file: no temporary left beside it.
        QCOMPARE(QDir(dir.filePath(folder)).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("tarvelo.ini")});
    }

    void existingFileNeverReplaced_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("a file") << false;
        QTest::newRow("a link to nowhere") << true;
    }

    void existingFileNeverReplaced()
    {
        QFETCH(bool, link);
        const QString path = dir.filePath(QStringLiteral("tarvelo.ini"));
        const QString elsewhere = dir.filePath(QStringLiteral("outro.ini"));
        if (link) {
            QVERIFY(QFile::link(elsewhere, path));
        } else {
            // The block's end closes the file, so its bytes are written out before Save meets it.
            QFile existing(path);
            QVERIFY(existing.open(QIODevice::WriteOnly));
            existing.write("[database]\nhost=antigo\n");
        }
        // For the link this must hold although its target is missing, a case where QFile::exists,
        // which follows links, says false.
        QVERIFY(ConnectionSettings::Exists(path));

        ConnectionSettings s;
        s.host = QStringLiteral("novo");
        s.password = QStringLiteral("segredo");
        try {
            s.Save(path);
            // QFAIL returns from the test, so the checks further down run after a refusal.
            QFAIL("an existing settings file was replaced");
        } catch (const Exception& e) {
            QVERIFY2(e.message().contains(QStringLiteral("já existe")), qPrintable(e.message()));
        }
        if (link) {
            // Writing through the link would have created outro.ini; replacing the link would have
            // left a plain file at the path.
            QVERIFY(!QFile::exists(elsewhere));
            QVERIFY(QFileInfo(path).isSymLink());
        } else {
            QFile existing(path);
            QVERIFY(existing.open(QIODevice::ReadOnly));
            QCOMPARE(existing.readAll(), QByteArray("[database]\nhost=antigo\n"));
        }
        // The one entry is tarvelo.ini itself; a temporary left by the refused Save would make
        // two.
        QCOMPARE(entries().size(), 1);
    }

    void controlCharacterRefused()
    {
        ConnectionSettings s;
        s.host = QStringLiteral("db");
        s.password = QStringLiteral("linha1\nlinha2");
        const QString path = dir.filePath(QStringLiteral("tarvelo.ini"));
        try {
            s.Save(path);
            QFAIL("a value with a line break was written");
        } catch (const Exception& e) {
            // Both halves of the password start with linha, so a message quoting either one fails
            // here.
            QVERIFY2(!e.message().contains(QLatin1String("linha")), "the message shows the password");
        }
        QVERIFY(!ConnectionSettings::Exists(path));
        QCOMPARE(entries(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "test_settings_file.moc"
