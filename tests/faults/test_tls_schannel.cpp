#include "Exception.h"
#include "IniFile.h"
#include "TZConnection.h"
#include "TZQuery.h"
#include "TestDb.h"

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QtTest>

// Encryption through Windows' own TLS (schannel), whose Connector/C reports no cipher name on
// the client side: against a throwaway TLS server with a private CA (TARVELO_TLS_TEST_DIR, which
// scripts/windows.sh starts), and the shared test server, which has no TLS at all. An encrypted
// session is used, every refusal says why, and nothing goes on in plain text.
class TestTlsSchannel : public QObject
{
    Q_OBJECT

    QString serverDir;
    QString tlsDir;
    int port = 0;
    QString password;

    ConnectionSettings overTcp(const QString& host, const QString& tls, const QString& ca) const
    {
        ConnectionSettings s;
        s.host = host;
        s.port = port;
        s.database = QStringLiteral("quelvaris");
        s.user = QStringLiteral("quelvaris");
        s.password = password;
        s.compress = false;
        s.connectTimeout = 5;
        s.tls = tls == "verify" ? ConnectionSettings::Tls::Verify
                                : tls == "required" ? ConnectionSettings::Tls::Required : ConnectionSettings::Tls::Off;
        s.tlsCa = ca.isEmpty() ? QString() : tlsDir + "/" + ca;
        return s;
    }

    // Wine's ntdll says which Wine it is; Windows' own does not.
    static bool underWine() { return QLibrary::resolve(QStringLiteral("ntdll"), "wine_get_version") != nullptr; }

    static QString status(TZConnection& c, const QString& name)
    {
        TZQuery q;
        q.SetConnection(&c);
        q.SQL().SetText(QStringLiteral("SHOW SESSION STATUS LIKE '%1'").arg(name));
        q.Open();
        return q.FieldByIndex(1).AsString();
    }

private slots:
    void initTestCase()
    {
        serverDir = qEnvironmentVariable("TARVELO_TLS_TEST_DIR");
        if (serverDir.isEmpty())
            QSKIP("sem servidor TLS de teste (TARVELO_TLS_TEST_DIR; scripts/windows.sh --test o sobe)");
        QFile env(serverDir + "/env");
        QVERIFY2(env.open(QIODevice::ReadOnly), qPrintable(env.fileName()));
        for (const QByteArray& line : env.readAll().split('\n')) {
            const QString text = QString::fromUtf8(line).remove(QLatin1Char('\''));
            if (text.startsWith("TARVELO_TEST_TLS_PORT="))
                port = text.section('=', 1).toInt();
            else if (text.startsWith("TARVELO_TEST_TLS_DIR="))
                tlsDir = text.section('=', 1);
        }
        // Read as the program reads it: the password may begin with "@".
        IniFile ini;
        QString error;
        QVERIFY2(ini.read(serverDir + "/tarvelo.ini", &error), qPrintable(error));
        password = ini.value("database", "password");
        QVERIFY(port > 0);
        QVERIFY(QFile::exists(tlsDir + "/ca.pem"));
        QVERIFY(!password.isEmpty());
    }

    void encryptedSessions_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("tls");
        QTest::addColumn<QString>("ca");
        QTest::newRow("required, no CA") << "127.0.0.1" << "required" << QString();
        QTest::newRow("verify, right CA, localhost") << "localhost" << "verify" << "ca.pem";
        QTest::newRow("verify, right CA, 127.0.0.1") << "127.0.0.1" << "verify" << "ca.pem";
    }

    void encryptedSessions()
    {
        QFETCH(QString, host);
        QFETCH(QString, tls);
        QFETCH(QString, ca);
        if (tls == "verify" && underWine())
            QSKIP("o crypt32 do Wine 8 não monta a cadeia com uma CA própria (CertCreateCertificateChainEngine: "
                  "parâmetro inválido); a verificação é provada no Linux e no próprio Windows");
        TZConnection c;
        c.SetSettings(overTcp(host, tls, ca));
        try {
            c.Connect();
        } catch (const EDatabaseError& e) {
            QFAIL(qPrintable(e.message()));
        }
        // What the server says of the session, whatever the client library reports.
        QVERIFY2(!status(c, "Ssl_cipher").isEmpty(), "the session is encrypted");
        QVERIFY2(status(c, "Ssl_version").startsWith("TLS"), "the session is encrypted");
    }

    void refused_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("ca");
        QTest::newRow("verify, another CA") << "localhost" << "other-ca.pem";
        // The same server by a name its certificate does not carry.
        QTest::newRow("verify, certificate for another host") << "127.1" << "ca.pem";
    }

    void refused()
    {
        QFETCH(QString, host);
        QFETCH(QString, ca);
        const ConnectionSettings settings = overTcp(host, "verify", ca);
        TZConnection c;
        c.SetSettings(settings);
        try {
            c.Connect();
            QFAIL("connected");
        } catch (const EDatabaseError& e) {
            QCOMPARE(kindName(e.kind()), kindName(EDatabaseError::Kind::Tls));
            QVERIFY2(e.message().contains(QStringLiteral("%1:%2").arg(host).arg(port)), qPrintable(e.message()));
            QVERIFY2(e.message().contains("certificado") && e.message().contains("verificado"), qPrintable(e.message()));
            QVERIFY2(!e.message().contains(password), "the password must never show");
        }
        QVERIFY(!c.Connected());
    }

    // The shared test server has no TLS: asked for encryption, nothing goes on in plain text.
    void requiredButServerHasNoTls_data()
    {
        QTest::addColumn<QString>("tls");
        QTest::newRow("required") << "required";
        QTest::newRow("verify") << "verify";
    }

    void requiredButServerHasNoTls()
    {
        QFETCH(QString, tls);
        TestDb::create(false);
        ConnectionSettings settings = TestDb::settings();
        settings.tls = tls == "verify" ? ConnectionSettings::Tls::Verify : ConnectionSettings::Tls::Required;
        settings.tlsCa = tlsDir + "/ca.pem";
        TZConnection c;
        c.SetSettings(settings);
        try {
            c.Connect();
            QFAIL("connected in plain text");
        } catch (const EDatabaseError& e) {
            QCOMPARE(kindName(e.kind()), kindName(EDatabaseError::Kind::Tls));
            QVERIFY2(e.message().contains("TLS") || e.message().contains("certificado"), qPrintable(e.message()));
            QVERIFY2(!e.message().contains(settings.password), "the password must never show");
        }
        QVERIFY(!c.Connected());
    }
};

QTEST_GUILESS_MAIN(TestTlsSchannel)
#include "test_tls_schannel.moc"
