#include "ErrorBox.h"
#include "Exception.h"
#include "LoopbackPort.h"
#include "PrivateServer.h"
#include "RoundRobinProxy.h"
#include "TGlyphButton.h"
#include "TZConnection.h"
#include "TZQuery.h"
#include "Unit1.h"
#include "WindowHelpers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QtTest>

#include <map>
#include <memory>

// Several servers in `host`, tried in order at every connect, on real servers reached by TCP:
// A and B are two servers whose program user has a different password each, so B's
// settings are refused by A; a user "lista" has the same password on both.
class TestServerList : public QObject
{
    Q_OBJECT

    PrivateServer a;
    PrivateServer b;
    std::unique_ptr<TForm1> form;
    QStringList errors;

    static constexpr int kTimeout = PrivateServer::kConnectTimeout;
    static constexpr const char* kListaPassword = "Lista_Senha_7q";

    // The `host` items of a row: A and B, or loopback ports that refuse ("closed...") or
    // never answer ("silent..."); each token of a row is a port of its own.
    struct Resolved
    {
        QStringList names;
        std::map<QString, std::unique_ptr<LoopbackPort>> ports;
        int silent = 0;
    };

    Resolved resolve(const QStringList& tokens)
    {
        Resolved r;
        for (const QString& token : tokens) {
            if (token == "A") {
                r.names << a.tcpAddress();
            } else if (token == "B") {
                r.names << b.tcpAddress();
            } else {
                auto& port = r.ports[token];
                port = std::make_unique<LoopbackPort>(token.startsWith("silent"));
                r.silent += token.startsWith("silent") ? 1 : 0;
                r.names << QStringLiteral("127.0.0.1:%1").arg(port->port());
            }
        }
        return r;
    }

    // B's settings over TCP; the read timeout is long, so only connect_timeout can end a
    // silent server's handshake in time.
    ConnectionSettings settingsFor(const QStringList& names, const QString& user)
    {
        ConnectionSettings s = b.settings();
        s.socket.clear();
        s.host = names.join(QLatin1Char(','));
        s.port = 3306;
        s.connectTimeout = kTimeout;
        s.readTimeout = 30;
        if (user == "lista") {
            s.user = user;
            s.password = QString::fromLatin1(kListaPassword);
        }
        return s;
    }

    void loadFixture(PrivateServer& server)
    {
        server.resetSchema();
        server.exec("INSERT INTO pessoas (idPessoa, razaoSocial, cpfCnpj) VALUES "
                    "(1, 'Padaria São João Ltda', '11222333000181'), (2, 'Padaria Filial', '11222333000262')");
        server.exec("INSERT INTO licencas (idLicenca, idPessoa, codModulo, atualizar) VALUES "
                    "(1, 1, 'FIN', 'N'), (2, 1, 'EST', 'N'), (3, 2, 'PDV', 'N')");
    }

private slots:
    void initTestCase()
    {
        ErrorBox::SetRecorder([this](const QString& message) { errors << message; });
        a.start(QString(), PrivateServer::Listen::SocketAndTcp);
        b.start(QString(), PrivateServer::Listen::SocketAndTcp);
        QVERIFY(a.tcpPort() != 0 && b.tcpPort() != 0);
        QVERIFY(a.password() != b.password());
        for (PrivateServer* server : {&a, &b}) {
            server->execRoot(QStringLiteral("CREATE USER 'lista'@'localhost' IDENTIFIED BY '%1'")
                                 .arg(QLatin1String(kListaPassword)));
            server->execRoot("GRANT ALL ON quelvaris.* TO 'lista'@'localhost'");
            server->execRoot("GRANT ALL ON t_lista.* TO 'lista'@'localhost'");
        }
        // Only B has it: A answers "unknown database".
        b.execRoot("CREATE DATABASE t_lista");
    }

    void init() { errors.clear(); }

    void cleanup()
    {
        form.reset();
        Form1 = nullptr;
    }

    void cleanupTestCase()
    {
        a.stop();
        b.stop();
    }

    // Which server each list ends on, or the one error it gives. Dead servers are passed over
    // within connect_timeout each; a server that answers with a refusal ends the search.
    void tryInOrder_data()
    {
        QTest::addColumn<QStringList>("servers");
        QTest::addColumn<QString>("user");     // empty: the program user, with B's password
        QTest::addColumn<QString>("database"); // empty: quelvaris
        QTest::addColumn<int>("notReady");     // how many sessions the server check turns away
        QTest::addColumn<int>("used");         // the server used; -1: an error
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("blamed"); // the server the error names; -1: all of them

        using K = EDatabaseError::Kind;
        const QString none;
        QTest::newRow("first up") << QStringList{"B", "closed"} << none << none << 0 << 0 << 0 << 0 << 0;
        QTest::newRow("first refuses connections")
            << QStringList{"closed", "B"} << none << none << 0 << 1 << 0 << 0 << 0;
        QTest::newRow("first never answers") << QStringList{"silent", "B"} << none << none << 0 << 1 << 0 << 0 << 0;
        QTest::newRow("two dead, then one up")
            << QStringList{"closed", "silent", "B"} << none << none << 0 << 2 << 0 << 0 << 0;
        QTest::newRow("all down") << QStringList{"closed", "silent", "closed2"} << none << none << 0 << -1
                                  << int(K::Unreachable) << 0 << -1;
        QTest::newRow("wrong password on the first") << QStringList{"A", "B"} << none << none << 0 << -1
                                                     << int(K::AccessDenied) << 1045 << 0;
        QTest::newRow("wrong password after a dead one")
            << QStringList{"closed", "A", "B"} << none << none << 0 << -1 << int(K::AccessDenied) << 1045 << 1;
        QTest::newRow("unknown database on the first")
            << QStringList{"A", "B"} << "lista" << "t_lista" << 0 << -1 << int(K::Other) << 1049 << 0;
        QTest::newRow("the second has the database") << QStringList{"B", "A"} << "lista" << "t_lista" << 0 << 0
                                                     << 0 << 0 << 0;
        QTest::newRow("first not ready") << QStringList{"A", "B"} << "lista" << none << 1 << 1 << 0 << 0 << 0;
        QTest::newRow("none ready") << QStringList{"A", "B"} << "lista" << none << 2 << -1 << int(K::NotReady)
                                    << 1047 << -1;
    }

    void tryInOrder()
    {
        QFETCH(QStringList, servers);
        QFETCH(QString, user);
        QFETCH(QString, database);
        QFETCH(int, notReady);
        QFETCH(int, used);
        QFETCH(int, kind);
        QFETCH(int, code);
        QFETCH(int, blamed);

        const Resolved r = resolve(servers);
        ConnectionSettings s = settingsFor(r.names, user);
        if (!database.isEmpty())
            s.database = database;
        TZConnection c;
        c.SetSettings(s);
        int checks = 0;
        c.SetServerCheck([&](TZConnection&) {
            if (checks++ < notReady)
                throw EDatabaseError(QStringLiteral("O nó do cluster ainda não está pronto."),
                                     EDatabaseError::Kind::NotReady, 1047);
        });

        QElapsedTimer clock;
        clock.start();
        QString message;
        try {
            c.Connect();
        } catch (const EDatabaseError& e) {
            message = e.message();
            QVERIFY2(used < 0, qPrintable(message));
            QCOMPARE(kindName(e.kind()), kindName(EDatabaseError::Kind(kind)));
            if (code)
                QCOMPARE(e.nativeCode(), unsigned(code));
        }
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed < (r.silent * kTimeout + 1) * 1000, qPrintable(QString::number(elapsed)));

        if (used >= 0) {
            QVERIFY(c.Connected());
            QCOMPARE(c.ServerInUse(), r.names[used]);
            QCOMPARE(c.FirstServerInUse(), used == 0);
            // The session really is on that server.
            QCOMPARE(c.FirstValue("SELECT @@port"), r.names[used].section(':', -1).toUtf8());
            QCOMPARE(checks, notReady + 1);
            return;
        }
        QVERIFY(!c.Connected());
        QVERIFY(c.ServerInUse().isEmpty());
        if (blamed >= 0) {
            QVERIFY2(message.contains(r.names[blamed]), qPrintable(message));
            for (int i = blamed + 1; i < r.names.size(); ++i)
                QVERIFY2(!message.contains(r.names[i]), qPrintable(message));
        } else {
            for (const QString& name : r.names)
                QVERIFY2(message.contains(name), qPrintable(message));
        }
        for (const QString& secret : {a.password(), b.password(), QString::fromLatin1(kListaPassword)})
            QVERIFY2(!message.contains(secret), "the password must never show");
    }

    // A socket is a local server: the host list is not used.
    void socketInsteadOfHosts()
    {
        const Resolved r = resolve({"closed"});
        ConnectionSettings s = settingsFor(r.names, QString());
        s.socket = b.settings().socket;
        TZConnection c;
        c.SetSettings(s);
        c.Connect();
        QCOMPARE(c.ServerInUse(), s.socket);
        QVERIFY(c.FirstServerInUse());
    }

    // The status line names the server when it is not the first; after a release it keeps the
    // release's account and adds the server.
    void statusLine_data()
    {
        QTest::addColumn<QStringList>("servers");
        QTest::addColumn<bool>("named");
        QTest::newRow("first dead") << QStringList{"closed", "B"} << true;
        QTest::newRow("first up") << QStringList{"B", "closed"} << false;
    }

    void statusLine()
    {
        QFETCH(QStringList, servers);
        QFETCH(bool, named);
        loadFixture(b);
        const Resolved r = resolve(servers);
        b.writeIni({{"socket", ""}, {"host", r.names.join(QLatin1Char(','))}});
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        const QString note = named ? QStringLiteral("Conectado a %1.").arg(b.tcpAddress()) : QString();

        WindowHelpers::Filtrar(form.get(), "11222333");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(WindowHelpers::StatusText(form.get()), note);

        QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        const QString status = WindowHelpers::StatusText(form.get());
        QVERIFY2(status.startsWith("Liberado: 3 licença(s)"), qPrintable(status));
        // The undo link stays last.
        QVERIFY2(named ? status.endsWith(" " + note + " Desfazer") : !status.contains("Conectado"), qPrintable(status));
        QCOMPARE(b.scalar("SELECT GROUP_CONCAT(atualizar ORDER BY idLicenca SEPARATOR '') FROM licencas").toString(),
                 QString("SSS"));

        // A new "Filtrar" starts the line afresh; the change can still be undone.
        WindowHelpers::Filtrar(form.get(), "11222333");
        QCOMPARE(WindowHelpers::StatusText(form.get()), named ? note + " Desfazer" : QString("Desfazer"));
    }

    // The undo names licences by their ids: on another server whose database has the same name
    // and the same ids, it is refused, naming both servers, and writes nothing on either. Back
    // on the first server it works.
    void undoRefusedOnAnotherServer()
    {
        loadFixture(a);
        loadFixture(b);
        b.exec("UPDATE licencas SET atualizar = 'S'");
        const QMap<QString, QString> lista{{"socket", ""}, {"user", "lista"}, {"password", kListaPassword}};
        QMap<QString, QString> onA = lista;
        onA["host"] = a.tcpAddress();
        const QString path = a.writeIni(onA);
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        WindowHelpers::Filtrar(form.get(), "11222333");
        QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        const QString flags = "SELECT GROUP_CONCAT(atualizar ORDER BY idLicenca SEPARATOR '') FROM licencas";
        QCOMPARE(a.scalar(flags).toString(), QString("SSS"));

        // The same file now names B (one key longer, so it is read afresh).
        QMap<QString, QString> onB = lista;
        onB["host"] = b.tcpAddress();
        onB["read_timeout"] = "30";
        auto point = [&](const QString& written) {
            QFile from(written);
            QVERIFY(from.open(QIODevice::ReadOnly));
            QFile to(path);
            QVERIFY(to.open(QIODevice::WriteOnly | QIODevice::Truncate));
            to.write(from.readAll());
        };
        point(b.writeIni(onB));
        WindowHelpers::Filtrar(form.get(), "11222333");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(form->ZConnection->ServerInUse(), b.tcpAddress());
        emit form->lStatus->linkActivated(QStringLiteral("desfazer"));
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(a.tcpAddress()) && errors.first().contains(b.tcpAddress())
                     && errors.first().contains("Nada foi alterado"),
                 qPrintable(errors.first()));
        QCOMPARE(a.scalar(flags).toString(), QString("SSS"));
        QCOMPARE(b.scalar(flags).toString(), QString("SSS"));
        QVERIFY(form->PodeDesfazer());

        errors.clear();
        QCOMPARE(a.writeIni(onA), path);
        WindowHelpers::Filtrar(form.get(), "11222333");
        emit form->lStatus->linkActivated(QStringLiteral("desfazer"));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(a.scalar(flags).toString(), QString("NNN"));
        QCOMPARE(b.scalar(flags).toString(), QString("SSS"));
    }

    // Behind a load balancer each new session may reach another server. A new search while rows
    // stream stops the running statement from a second session only when that one reached the
    // same server: on another, the same thread id belongs to someone else's session (every desk
    // uses the same user). There the rest of the rows is read instead.
    void stopOrderOnlyOnTheSameServer_data()
    {
        QTest::addColumn<bool>("sameServer"); // the second session through the proxy reaches A again
        QTest::newRow("both sessions on A") << true;
        QTest::newRow("the second session on B") << false;
    }

    void stopOrderOnlyOnTheSameServer()
    {
        QFETCH(bool, sameServer);
        RoundRobinProxy proxy({a.tcpPort(), sameServer ? a.tcpPort() : b.tcpPort()});
        auto kills = [](PrivateServer& server) {
            return server.rows("SHOW GLOBAL STATUS LIKE 'Com_kill'").value(0).value(1).toInt();
        };
        const int killsOnA = kills(a);
        const int killsOnB = kills(b);
        TZConnection c;
        c.SetSettings(settingsFor({QStringLiteral("127.0.0.1:%1").arg(proxy.port())}, "lista"));
        c.Connect();
        QCOMPARE(c.FirstValue("SELECT @@port"), QByteArray::number(a.tcpPort()));
        TZQuery q;
        q.SetConnection(&c);
        q.SQL().SetText("SELECT seq FROM seq_1_to_5000000");
        q.Open();
        QVERIFY(q.RowsPending());
        q.Close();
        QVERIFY(!q.RowsPending());
        // The stop order went to A only when the second session was on A.
        QCOMPARE(kills(a) - killsOnA, sameServer ? 1 : 0);
        QCOMPARE(kills(b) - killsOnB, 0);
        // Either way the session is ready for the next statement.
        QCOMPARE(c.FirstValue("SELECT 7"), QByteArray("7"));
    }
};

QTEST_MAIN(TestServerList)
#include "test_server_list.moc"
