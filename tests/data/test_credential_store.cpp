// The system's store of secrets as the program uses it for the database password: a test's own
// entries written, read, replaced and removed, the entry's key per account and place, and a
// machine without a store, which answers Unavailable at once and never hangs.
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
