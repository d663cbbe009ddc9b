#include "Exception.h"
#include "TZConnection.h"
#include "TestDb.h"

#include <QtTest>

// Only MariaDB Connector/C 3 may be loaded: the program is built against its headers, and
// another library with the same function names would read options and structures differently.
class TestClientLibrary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TestDb::create(false);
    }

    void onlyConnectorC3IsLoaded_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("why");
        // Built beside this test (see tests/CMakeLists.txt); every function but the version aborts.
        QTest::newRow("MySQL 8 client names, no mariadb_ functions")
            << QStringLiteral(FAKE_MYSQL8_LIBRARY) << "faltam as funções mariadb_*";
        QTest::newRow("mariadb_ functions, version 2") << QStringLiteral(FAKE_MARIADB2_LIBRARY) << "versão 2.3.7";
    }

    void onlyConnectorC3IsLoaded()
    {
        QFETCH(QString, library);
        QFETCH(QString, why);
        ConnectionSettings settings = TestDb::settings();
        settings.library = library;
        TZConnection c;
        c.SetSettings(settings);
        try {
            c.Connect();
            QFAIL("connected through a library that is not Connector/C 3");
        } catch (const EDatabaseError& e) {
            QCOMPARE(kindName(e.kind()), kindName(EDatabaseError::Kind::ClientLibrary));
            QVERIFY2(e.message().contains(library), qPrintable(e.message()));
            QVERIFY2(e.message().contains(why), qPrintable(e.message()));
            QVERIFY2(e.message().contains("libmariadb.so.3"), qPrintable(e.message()));
            QVERIFY2(!e.message().contains(settings.password), "the password must never show");
        }
        QVERIFY(!c.Connected());
    }

    void theSystemsConnectorCIsLoaded()
    {
        TZConnection c;
        c.SetSettings(TestDb::settings());
        c.Connect();
        QVERIFY(c.Connected());
    }
};

QTEST_GUILESS_MAIN(TestClientLibrary)
#include "test_clientlibrary.moc"
