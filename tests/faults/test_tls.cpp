#include "Exception.h"
#include "TZConnection.h"
#include "TZQuery.h"
#include "TestDb.h"
#include "TlsServer.h"

#include <QFile>
#include <QtTest>

// Encryption on real servers: one with TLS and a private CA, and one without TLS at all, as each
// system has them (TlsServer; on Windows TLS goes through schannel, whose Connector/C reports no
// cipher name on the client side). What the operator configured is what happens: an encrypted
// session is used, a refused connection says why, and nothing goes on in plain text.
class TestTls : public QObject
{
    Q_OBJECT

    TlsServer servers;
    QString tlsDir;
    int port = 0;

    ConnectionSettings overTcp(const QString& host, const QString& tls, const QString& ca) const
    {
        ConnectionSettings s = servers.settings();
        s.host = host;
        s.port = port;
        s.tls = tls == "verify" ? ConnectionSettings::Tls::Verify
                                : tls == "required" ? ConnectionSettings::Tls::Required : ConnectionSettings::Tls::Off;
        s.tlsCa = ca.isEmpty() ? QString() : tlsDir + "/" + ca;
        return s;
    }

    static QString status(TZConnection& c, const QString& name)
    {
        TZQuery q;
        q.SetConnection(&c);
        q.SQL().SetText(QStringLiteral("SHOW SESSION STATUS LIKE '%1'").arg(name));
        q.Open();
        return q.FieldByIndex(1).AsString();
    }

    // Puts another certificate in the server's place; FLUSH SSL makes it read the files again.
    void serveCertificate(const QString& name)
    {
        for (const char* part : {"cert", "key"}) {
            const QString target = QStringLiteral("%1/server-%2.pem").arg(tlsDir, QLatin1String(part));
            QFile::remove(target);
            QVERIFY(QFile::copy(QStringLiteral("%1/%2-%3.pem").arg(tlsDir, name, QLatin1String(part)), target));
        }
        servers.execRoot("FLUSH SSL");
    }

private slots:
    void initTestCase()
    {
        const QString unavailable = TlsServer::unavailable();
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        servers.start();
        tlsDir = servers.tlsDir();
        port = servers.port();
        QVERIFY(QFile::exists(tlsDir + "/ca.pem"));
        QVERIFY(port > 0);
        QVERIFY(!servers.settings().password.isEmpty());
        // Kept aside so a case that swaps the server's certificate can put it back.
        QFile::copy(tlsDir + "/server-cert.pem", tlsDir + "/own-cert.pem");
        QFile::copy(tlsDir + "/server-key.pem", tlsDir + "/own-key.pem");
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
        const QString unchecked = TlsServer::privateCaUnchecked();
        if (tls == "verify" && !unchecked.isEmpty())
            QSKIP(qPrintable(unchecked));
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
        QTest::addColumn<QString>("tls");
        QTest::addColumn<QString>("ca");
        QTest::addColumn<QString>("certificate"); // what the server presents
        QTest::addColumn<QString>("serverSide");  // SQL run as root before, undone after
        QTest::addColumn<QString>("undo");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("verify, another CA") << "localhost" << "verify" << "other-ca.pem" << QString() << QString()
                                            << QString() << QStringList{"certificado", "verificado"};
        QTest::newRow("verify, certificate for another host")
            << "localhost" << "verify" << "ca.pem" << "otherhost" << QString() << QString()
            << QStringList{"certificado", "verificado"};
        // The same server by a name its certificate does not carry.
        QTest::newRow("verify, name the certificate does not carry")
            << "127.1" << "verify" << "ca.pem" << QString() << QString() << QString()
            << QStringList{"certificado", "verificado"};
        QTest::newRow("off, user requires SSL")
            << "127.0.0.1" << "off" << QString() << QString()
            << "ALTER USER 'quelvaris'@'localhost' REQUIRE SSL; ALTER USER 'quelvaris'@'127.0.0.1' REQUIRE SSL"
            << "ALTER USER 'quelvaris'@'localhost' REQUIRE NONE; ALTER USER 'quelvaris'@'127.0.0.1' REQUIRE NONE"
            << QStringList{"exige", "tls=required"};
        QTest::newRow("off, server requires secure transport")
            << "127.0.0.1" << "off" << QString() << QString() << "SET GLOBAL require_secure_transport = ON"
            << "SET GLOBAL require_secure_transport = OFF" << QStringList{"exige", "tls=required"};
    }

    void refused()
    {
        QFETCH(QString, host);
        QFETCH(QString, tls);
        QFETCH(QString, ca);
        QFETCH(QString, certificate);
        QFETCH(QString, serverSide);
        QFETCH(QString, undo);
        QFETCH(QStringList, expected);
        if (!certificate.isEmpty())
            serveCertificate(certificate);
        for (const QString& sql : serverSide.split("; ", Qt::SkipEmptyParts))
            servers.execRoot(sql);
        const auto restore = qScopeGuard([&] {
            for (const QString& sql : undo.split("; ", Qt::SkipEmptyParts))
                servers.execRoot(sql);
            if (!certificate.isEmpty())
                serveCertificate("own");
        });

        const ConnectionSettings settings = overTcp(host, tls, ca);
        TZConnection c;
        c.SetSettings(settings);
        try {
            c.Connect();
            QFAIL("connected");
        } catch (const EDatabaseError& e) {
            QCOMPARE(kindName(e.kind()), kindName(EDatabaseError::Kind::Tls));
            QVERIFY2(e.message().contains(QStringLiteral("%1:%2").arg(host).arg(port)), qPrintable(e.message()));
            for (const QString& part : expected)
                QVERIFY2(e.message().contains(part), qPrintable(e.message()));
            QVERIFY2(!e.message().contains(settings.password), "the password must never show");
        }
        QVERIFY(!c.Connected());
    }

    // A server without TLS: asked for encryption, the client library would quietly go on in plain
    // text over the socket. The program checks the session itself, and over TCP too, where asked to
    // verify it says that the certificate could not be.
    void requiredButServerHasNoTls_data()
    {
        QTest::addColumn<bool>("tcp"); // false: the shared test server, by its socket (by TCP on Windows)
        QTest::addColumn<QString>("tls");
        QTest::newRow("shared server") << false << "required";
        QTest::newRow("tcp") << true << "required";
        QTest::newRow("tcp, verify") << true << "verify";
    }

    void requiredButServerHasNoTls()
    {
        QFETCH(bool, tcp);
        QFETCH(QString, tls);
        ConnectionSettings settings;
        if (tcp) {
            settings = servers.plainOverTcp();
        } else {
            TestDb::create(false);
            settings = TestDb::settings();
        }
        settings.tls = tls == "verify" ? ConnectionSettings::Tls::Verify : ConnectionSettings::Tls::Required;
        if (tls == "verify")
            settings.tlsCa = tlsDir + "/ca.pem";
        TZConnection c;
        c.SetSettings(settings);
        try {
            c.Connect();
            QFAIL("connected in plain text");
        } catch (const EDatabaseError& e) {
            QCOMPARE(kindName(e.kind()), kindName(EDatabaseError::Kind::Tls));
            QVERIFY2(e.message().contains("TLS") || (tls == "verify" && e.message().contains("certificado")),
                     qPrintable(e.message()));
            QVERIFY2(!e.message().contains(settings.password), "the password must never show");
        }
        QVERIFY(!c.Connected());
    }
};

QTEST_GUILESS_MAIN(TestTls)
#include "test_tls.moc"
