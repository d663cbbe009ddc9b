// The system's store of secrets as the program uses it for the database password: a test's own
// entries written, read, replaced and removed, entries that other programs wrote, the entry's key
// per account and place, and a machine without a store, which answers Unavailable at once and
// never hangs.
#include "CredentialStore.h"
#include "Settings.h"
#include "TestKeyring.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QtTest>

using CredentialStore::Status;

namespace QTest {
template <>
char* toString(const Status& status)
{
    const char* names[] = {"Ok", "NotFound", "Unavailable"};
    return qstrdup(names[int(status)]);
}
} // namespace QTest

namespace {

// What cmdkey and the Control Panel keep: UTF-16LE, no terminator.
QByteArray utf16le(const QString& text)
{
    QByteArray bytes;
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

} // namespace

class TestCredentialStore : public QObject
{
    Q_OBJECT

    // Names no other run uses, so the Windows user's own store is never touched.
    QString key = QStringLiteral("teste-%1@servidor:3306/banco").arg(QRandomGenerator::global()->generate());

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(TestKeyring::start(&error), qPrintable(error));
    }

    void cleanupTestCase()
    {
        CredentialStore::Remove(key);
        TestKeyring::stop();
    }

    void storeReadReplaceRemove()
    {
        if (!TestKeyring::wanted())
            QSKIP("sem cofre nesta execução");
        QVERIFY(CredentialStore::Available());
        QCOMPARE(CredentialStore::Read(key).status, Status::NotFound);
        // Not ASCII, and starting with what an INI or a shell would read otherwise.
        const QString first = QStringLiteral("@Senha çãõ \"=;#");
        QCOMPARE(CredentialStore::Write(key, first).status, Status::Ok);
        CredentialStore::Answer read = CredentialStore::Read(key);
        QCOMPARE(read.status, Status::Ok);
        QCOMPARE(read.secret, first);
        QCOMPARE(CredentialStore::Write(key, QStringLiteral("outra")).status, Status::Ok);
        QCOMPARE(CredentialStore::Read(key).secret, QStringLiteral("outra"));
        // Another key is another entry.
        QCOMPARE(CredentialStore::Read(key + QStringLiteral("x")).status, Status::NotFound);
        QCOMPARE(CredentialStore::Remove(key).status, Status::Ok);
        QCOMPARE(CredentialStore::Read(key).status, Status::NotFound);
        QVERIFY(CredentialStore::Remove(key).status != Status::Unavailable);
    }

    // Passwords that an INI file, a shell or cmdkey's own parsing would read otherwise, and the
    // one whose UTF-16 bytes are all ASCII letters ("abcd"), which only the entry's own mark can
    // tell from an earlier version's UTF-8 entry.
    void ownEntriesReadBack_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::newRow("ASCII") << QStringLiteral("Senha123");
        QTest::newRow("not ASCII") << QStringLiteral("çãõ Ñ € senha");
        QTest::newRow("beginning with @") << QStringLiteral("@@segredo");
        QTest::newRow("backslashes and quotes") << QStringLiteral("C:\\pasta\\\"x\"\\");
        QTest::newRow("CJK whose bytes are ASCII") << QString::fromUtf16(u"\u6261\u6463");
        QTest::newRow("outside the BMP") << QString::fromUtf16(u"senha \U0001F511");
    }

    void ownEntriesReadBack()
    {
        if (!TestKeyring::wanted())
            QSKIP("sem cofre nesta execução");
        QFETCH(QString, secret);
        QCOMPARE(CredentialStore::Write(key, secret).status, Status::Ok);
        const CredentialStore::Answer read = CredentialStore::Read(key);
        QCOMPARE(read.status, Status::Ok);
        QCOMPARE(read.secret, secret);
        // The form Windows' own tools read, where the store keeps bytes.
        if (const std::optional<QByteArray> blob = TestKeyring::blobOf(key))
            QCOMPARE(*blob, utf16le(secret));
        CredentialStore::Remove(key);
    }

    // Entries that Tarvelo did not write: cmdkey /generic:Tarvelo/... /pass:..., the Control Panel
    // (UTF-16LE), a program that counts the terminator, and an earlier Tarvelo (UTF-8).
    void entriesOfOtherProgramsRead_data()
    {
        QTest::addColumn<QByteArray>("blob");
        QTest::addColumn<QString>("secret");
        const QString ascii = QStringLiteral("Senha123");
        const QString notAscii = QStringLiteral("çãõ Ñ € senha");
        QTest::newRow("cmdkey, ASCII") << utf16le(ascii) << ascii;
        QTest::newRow("cmdkey, not ASCII") << utf16le(notAscii) << notAscii;
        QTest::newRow("cmdkey, beginning with @") << utf16le(QStringLiteral("@segredo")) << QStringLiteral("@segredo");
        QTest::newRow("cmdkey, backslashes") << utf16le(QStringLiteral("a\\b\\\\c\\")) << QStringLiteral("a\\b\\\\c\\");
        QTest::newRow("cmdkey, one character") << utf16le(QStringLiteral("x")) << QStringLiteral("x");
        QTest::newRow("cmdkey, Cyrillic") << utf16le(QStringLiteral("пароль")) << QStringLiteral("пароль");
        QTest::newRow("with the terminator") << utf16le(ascii) + QByteArray(2, '\0') << ascii;
        QTest::newRow("earlier version, ASCII of even length") << QByteArray("abcd") << QStringLiteral("abcd");
        QTest::newRow("earlier version, ASCII of odd length") << QByteArray("@abcd") << QStringLiteral("@abcd");
        QTest::newRow("earlier version, not ASCII") << notAscii.toUtf8() << notAscii;
        QTest::newRow("empty") << QByteArray() << QString();
    }

    void entriesOfOtherProgramsRead()
    {
        QFETCH(QByteArray, blob);
        QFETCH(QString, secret);
        if (!TestKeyring::writeAsAnotherProgram(key, blob))
            QSKIP("este cofre guarda só texto");
        const CredentialStore::Answer read = CredentialStore::Read(key);
        CredentialStore::Remove(key);
        QCOMPARE(read.status, Status::Ok);
        QCOMPARE(read.secret, secret);
    }

    void withoutAStore()
    {
        if (TestKeyring::wanted())
            QSKIP("esta execução tem cofre");
        QElapsedTimer took;
        took.start();
        QVERIFY(!CredentialStore::Available());
        const CredentialStore::Answer written = CredentialStore::Write(key, QStringLiteral("segredo-de-teste"));
        QCOMPARE(written.status, Status::Unavailable);
        QVERIFY(!written.reason.isEmpty());
        QVERIFY2(!written.reason.contains(QLatin1String("segredo-de-teste")), qPrintable(written.reason));
        QCOMPARE(CredentialStore::Read(key).status, Status::Unavailable);
        QVERIFY2(took.elapsed() < 5000, "a missing store made the program wait");
    }

    // One entry per account and place: what changes the login changes the key, what does not
    // leaves it.
    void keyPerAccountAndPlace_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("sameEntry");
        QTest::newRow("user") << "user"
                              << "outro" << false;
        QTest::newRow("database") << "database"
                                  << "outro_banco" << false;
        QTest::newRow("server") << "host"
                                << "db9" << false;
        QTest::newRow("another server added") << "host"
                                              << "db1,db2" << false;
        QTest::newRow("port") << "port"
                              << "3307" << false;
        QTest::newRow("the same port written in host") << "host"
                                                       << "db1:3306" << true;
        QTest::newRow("timeout") << "read_timeout"
                                 << "30" << true;
        QTest::newRow("password") << "password"
                                  << "x" << true;
    }

    void keyPerAccountAndPlace()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(bool, sameEntry);
        SessionSettings base;
        base.host = QStringLiteral("db1");
        base.user = QStringLiteral("suporte");
        base.database = QStringLiteral("quelvaris");
        SessionSettings other = base;
        if (key == QLatin1String("user"))
            other.user = value;
        else if (key == QLatin1String("database"))
            other.database = value;
        else if (key == QLatin1String("host"))
            other.host = value;
        else if (key == QLatin1String("port"))
            other.port = value.toInt();
        else if (key == QLatin1String("socket"))
            other.socket = value;
        else if (key == QLatin1String("read_timeout"))
            other.readTimeout = value.toInt();
        else
            other.password = value;
        QCOMPARE(CredentialStore::KeyFor(base), QStringLiteral("suporte@db1:3306/quelvaris"));
        QCOMPARE(CredentialStore::KeyFor(other) == CredentialStore::KeyFor(base), sameEntry);
    }

    // Without a host the local server over TCP, on its port; with a socket, the socket alone.
    void keyOfTheLocalServer()
    {
        SessionSettings local;
        local.user = QStringLiteral("suporte");
        local.database = QStringLiteral("quelvaris");
        local.port = 3307;
        QCOMPARE(CredentialStore::KeyFor(local), QStringLiteral("suporte@localhost:3307/quelvaris"));
        local.socket = QStringLiteral("/run/mysqld/mysqld.sock");
        local.host = QStringLiteral("db1");
        QCOMPARE(CredentialStore::KeyFor(local), QStringLiteral("suporte@socket:/run/mysqld/mysqld.sock/quelvaris"));
    }

    // A store that stops answering holds the program once, for the bounded wait, and then no more:
    // the rest of the run goes on without it. Last: after it this run has no store.
    void silentStoreIsGivenUpOn()
    {
        if (!TestKeyring::wanted() || !TestKeyring::freeze(true))
            QSKIP("sem um cofre que se possa congelar nesta execução");
        const auto thaw = qScopeGuard([] { TestKeyring::freeze(false); });
        QElapsedTimer took;
        took.start();
        const CredentialStore::Answer first = CredentialStore::Read(key);
        const qint64 firstMs = took.restart();
        QCOMPARE(first.status, Status::Unavailable);
        QVERIFY2(first.reason.contains(QStringLiteral("não respondeu")), qPrintable(first.reason));
        QVERIFY2(firstMs < 20000, qPrintable(QString::number(firstMs)));
        QCOMPARE(CredentialStore::Write(key, QStringLiteral("x")).status, Status::Unavailable);
        QVERIFY(!CredentialStore::Available());
        QVERIFY2(took.elapsed() < 1000, "the store was waited for again");
    }
};

QTEST_GUILESS_MAIN(TestCredentialStore)
#include "test_credential_store.moc"
