#include "Settings.h"

#include "FileMode.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// A settings file that holds the database password is used only while nobody but its owner can
// read it (on Windows: its access list grants reading to no one else but the system and the
// Administrators), and the file the program writes itself is private from the start.
class TestPrivateFile : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    int round = 0;

    // Each case its own file: the reader must see the access as it is now.
    QString newPath() { return dir.filePath(QStringLiteral("tarvelo-%1.ini").arg(++round)); }

    static ConnectionSettings withPassword()
    {
        ConnectionSettings s;
        s.host = QStringLiteral("db.example.com.br");
        s.password = QStringLiteral("S3nh@-secreta");
        return s;
    }

private slots:
    void writtenFileIsPrivateAndUsed()
    {
        const QString path = newPath();
        withPassword().Save(path);
        QCOMPARE(FileMode::get(path), 0600);
        const ConnectionSettings read = ConnectionSettings::Load(path);
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        QCOMPARE(read.password, QString("S3nh@-secreta"));
    }

    void passwordReadableByOthersIsRefused_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("used");
        QTest::newRow("owner only") << 0600 << true;
        if (FileMode::settable(0640))
            QTest::newRow("the group may read") << 0640 << false;
        QTest::newRow("everyone may read") << 0644 << false;
    }

    void passwordReadableByOthersIsRefused()
    {
        QFETCH(int, mode);
        QFETCH(bool, used);
        const QString path = newPath();
        withPassword().Save(path);
        QVERIFY(FileMode::set(path, mode));
        const ConnectionSettings read = ConnectionSettings::Load(path);
        if (used) {
            QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
            QCOMPARE(read.password, QString("S3nh@-secreta"));
        } else {
            QVERIFY2(read.error.contains(QStringLiteral("pode ser lido por outros usuários")), qPrintable(read.error));
            QVERIFY2(read.error.contains(QStringLiteral("Corrija com:")), qPrintable(read.error));
            QVERIFY2(!read.error.contains(QStringLiteral("S3nh@")), "the password must never show");
            QVERIFY(read.password.isEmpty());
            // Made private again, the same file is used.
            QVERIFY(FileMode::set(path, 0600));
            const ConnectionSettings fixed = ConnectionSettings::Load(path);
            QVERIFY2(fixed.error.isEmpty(), qPrintable(fixed.error));
        }
    }

    // Without a password there is nothing to hide: a shared file with the server's name is fine.
    void fileWithoutPasswordMayBeShared()
    {
        const QString path = newPath();
        ConnectionSettings s = withPassword();
        s.password.clear();
        s.Save(path);
        QVERIFY(FileMode::set(path, 0644));
        const ConnectionSettings read = ConnectionSettings::Load(path);
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        QCOMPARE(read.host, QString("db.example.com.br"));
    }
};

QTEST_GUILESS_MAIN(TestPrivateFile)
#include "test_private_file.moc"
