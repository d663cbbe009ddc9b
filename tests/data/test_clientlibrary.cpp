#include "Exception.h"
#include "TZConnection.h"
#include "TestDb.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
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

    // An account that logs in through a plugin of the client library (client_ed25519, as MySQL 8's
    // caching_sha2_password does): the library finds it in its own folder. The one shipped beside
    // the program is told where that is; one installed elsewhere keeps the folder it knows, here
    // the one MARIADB_PLUGIN_DIR names as Connector/C's own configuration would.
    void pluginsOfTheLibraryInUse_data()
    {
        QTest::addColumn<bool>("elsewhere");
        QTest::newRow("the default library") << false;
        if (QFile::exists(QCoreApplication::applicationDirPath() + "/libmariadb.dll"))
            QTest::newRow("installed elsewhere: lib\\libmariadb.dll, lib\\plugin") << true;
    }

    void pluginsOfTheLibraryInUse()
    {
        QFETCH(bool, elsewhere);
        ConnectionSettings settings = TestDb::settings();
        settings.user = QStringLiteral("quelvaris_ed25519");
        QTemporaryDir installed;
        const QByteArray previous = qgetenv("MARIADB_PLUGIN_DIR");
        if (elsewhere) {
            const QDir shipped(QCoreApplication::applicationDirPath());
            QDir lib(installed.filePath("lib"));
            QVERIFY(lib.mkpath("plugin"));
            QVERIFY(QFile::copy(shipped.filePath("libmariadb.dll"), lib.filePath("libmariadb.dll")));
            for (const char* plugin : {"client_ed25519.dll", "caching_sha2_password.dll"})
                QVERIFY(QFile::copy(shipped.filePath(plugin),
                                    lib.filePath(QStringLiteral("plugin/") + QLatin1String(plugin))));
            settings.library = lib.filePath("libmariadb.dll");
            qputenv("MARIADB_PLUGIN_DIR", QFile::encodeName(QDir::toNativeSeparators(lib.filePath("plugin"))));
        }
        TZConnection c;
        c.SetSettings(settings);
        QString error;
        try {
            c.Connect();
        } catch (const std::exception& e) {
            error = exceptionMessage(e);
        }
        if (previous.isNull())
            qunsetenv("MARIADB_PLUGIN_DIR");
        else
            qputenv("MARIADB_PLUGIN_DIR", previous);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(c.Connected());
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
