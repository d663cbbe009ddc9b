#include "ErrorBox.h"
#include "Liberacao.h"
#include "TGlyphButton.h"
#include "TZConnection.h"
#include "TZQuery.h"
#include "TestDb.h"
#include "Unit1.h"
#include "WindowHelpers.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <memory>

// Tarvelo on the three-node Galera cluster of scripts/testcluster.sh: reads that see what other
// nodes committed, conflicting releases retried, a node that dies, a node without quorum. Every
// wait is on the cluster's own state. Nodes killed here are started again before the end, so the
// program can run again on the same cluster.
class TestCluster : public QObject
{
    Q_OBJECT

    QString clusterDir;
    int port[4] = {};
    QString socket[4];
    QString pidFile[4];
    QTemporaryDir iniDir;
    std::unique_ptr<TForm1> form;
    QStringList errors;

    static constexpr const char* kCodigo = "11222333";

    // The variables testcluster.sh wrote for the cluster (ports, sockets, pid files).
    bool readEnv()
    {
        QFile file(clusterDir + QStringLiteral("/env"));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QHash<QString, QString> env;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const int eq = line.indexOf('=');
            if (eq > 0)
                env.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
        }
        for (int n = 1; n <= 3; ++n) {
            const QString prefix = QStringLiteral("TARVELO_CLUSTER_NODE%1_").arg(n);
            port[n] = env.value(prefix + "PORT").toInt();
            socket[n] = env.value(prefix + "SOCKET");
            pidFile[n] = env.value(prefix + "PID_FILE");
            if (!port[n] || socket[n].isEmpty() || pidFile[n].isEmpty())
                return false;
        }
        return true;
    }

    QString node(int n) const { return QStringLiteral("127.0.0.1:%1").arg(port[n]); }

    // This program's database through the given nodes, in that order.
    ConnectionSettings through(QList<int> nodes) const
    {
        ConnectionSettings s = TestDb::settings();
        QStringList hosts;
        for (int n : nodes)
            hosts << node(n);
        s.host = hosts.join(QLatin1Char(','));
        s.socket.clear();
        return s;
    }

    // The release window, on a settings file that lists the given nodes in that order.
    void openWindow(QList<int> nodes)
    {
        const ConnectionSettings s = through(nodes);
        const QString path = iniDir.filePath(QStringLiteral("tarvelo-%1.ini").arg(++iniCount));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ::chmod(QFile::encodeName(path).constData(), 0600);
        QTextStream out(&file);
        out << "[database]\nhost=" << s.host << "\ndatabase=" << s.database << "\nuser=" << s.user
            << "\npassword=" << s.password << "\nlibrary=" << s.library
            << "\ncompress=false\nconnect_timeout=5\nread_timeout=30\n";
        out.flush();
        file.close();
        qputenv("TARVELO_CONFIG", QFile::encodeName(path));
        form = std::make_unique<TForm1>();
        form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    int iniCount = 0;

    // The flags of the code's licences, in idLicenca order, exactly as stored ('s' is not 'S'),
    // read through the given node.
    QString flags(int n)
    {
        const auto rows = TestDb::rows(through({n}), QStringLiteral("SELECT CAST(GROUP_CONCAT(l.atualizar ORDER BY "
                                                                    "l.idLicenca SEPARATOR '') AS BINARY) FROM "
                                                                    "licencas l JOIN pessoas p USING (idPessoa) "
                                                                    "WHERE p.cpfCnpj LIKE '11222333%'"));
        return rows.value(0).value(0);
    }

    // Another operator's committed change of every licence of the code, through node n.
    void otherCommits(int n, const QString& flag)
    {
        TestDb::exec(through({n}), QStringLiteral("UPDATE licencas l JOIN pessoas p USING (idPessoa) SET l.atualizar "
                                                  "= '%1' WHERE p.cpfCnpj LIKE '11222333%'")
                                       .arg(flag));
    }

    // A global status value of node n through root's socket; empty when the node does not answer.
    QString status(int n, const char* name)
    {
        try {
            ConnectionSettings s;
            s.socket = socket[n];
            s.user = QStringLiteral("root");
            s.database.clear();
            s.connectTimeout = 2;
            s.readTimeout = 5;
            TZConnection c;
            c.SetSettings(s);
            c.SetServerCheck({}); // the point is to read a node that may not be ready
            c.Connect();
            const auto rows = c.Rows(QByteArray("SHOW GLOBAL STATUS LIKE '") + name + "'");
            return rows.isEmpty() ? QString() : QString::fromUtf8(rows[0].value(1));
        } catch (const std::exception&) {
            return QString();
        }
    }

    static bool processGone(qint64 pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        // A killed node nobody has reaped yet is a zombie: gone all the same.
        const QByteArray text = stat.readAll();
        return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
    }

    // SIGKILL, as a crash or a pulled cable: no goodbye to the other nodes.
    void kill(int n)
    {
        QFile file(pidFile[n]);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(pidFile[n]));
        const qint64 pid = file.readAll().trimmed().toLongLong();
        QVERIFY(pid > 1);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 10000);
    }

    // Starts the nodes that are down and waits until all three are synced again.
    void restoreCluster()
    {
        QProcess script;
        script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        script.start(QStringLiteral("bash"), {QStringLiteral(TARVELO_SOURCE_DIR "/scripts/testcluster.sh"),
                                              QStringLiteral("restart"), clusterDir});
        QVERIFY(script.waitForFinished(300000));
        QCOMPARE(script.exitCode(), 0);
    }

    void liberar() { QTest::mouseClick(form->btnLiberar, Qt::LeftButton); }
    QString statusLine() const { return form->lStatus->text(); }

private slots:
    void initTestCase()
    {
        clusterDir = qEnvironmentVariable("TARVELO_CLUSTER_DIR");
        QVERIFY2(readEnv(), qPrintable("sem " + clusterDir + "/env: suba o cluster com scripts/testcluster.sh"));
        // TestDb's helpers work on this program's database through the cluster's server list.
        qputenv("TARVELO_TEST_DIR", QFile::encodeName(clusterDir));
        ErrorBox::SetRecorder([this](const QString& message) { errors << message; });
        // A run stopped half-way may have left nodes down.
        restoreCluster();
        TestDb::create(false);
        TestDb::exec("INSERT INTO pessoas (idPessoa, razaoSocial, nomeFantasia, cpfCnpj) VALUES "
                     "(1, 'Padaria São João Ltda', 'Pão Quente', '11222333000181'),"
                     "(2, 'Padaria São João Filial', NULL, '11222333000262'),"
                     "(3, 'Açougue Conceição', NULL, '44555666000199')");
        TestDb::exec("INSERT INTO licencas (idPessoa, codModulo, atualizar) VALUES "
                     "(1, 'FIN', 'N'), (1, 'EST', 'S'), (2, 'PDV', 'N'), (3, 'FIN', 'S')");
    }

    void init()
    {
        errors.clear();
        TestDb::exec("UPDATE licencas SET atualizar = IF(codModulo = 'EST' OR idPessoa = 3, 'S', 'N')");
    }

    void cleanup() { form.reset(); }

    void cleanupTestCase()
    {
        form.reset();
        restoreCluster();
    }

    // A session on a cluster node asks for causal reads; a release through node 1 shows at once
    // in a filter through node 2, round after round.
    void causalReads()
    {
        TZConnection c;
        c.SetSettings(through({2}));
        c.Connect();
        QVERIFY(c.ClusterNode());
        QCOMPARE(c.FirstValue("SELECT @@SESSION.wsrep_sync_wait"), QByteArray("1"));
        QCOMPARE(c.FirstValue("SELECT @@SESSION.tx_isolation"), QByteArray("READ-COMMITTED"));
        QCOMPARE(c.FirstValue("SELECT @@SESSION.autocommit"), QByteArray("0"));

        openWindow({1});
        std::unique_ptr<TForm1> operador = std::move(form);
        openWindow({2});
        std::unique_ptr<TForm1> leitor = std::move(form);
        for (int round = 0; round < 10; ++round) {
            const bool liberarAgora = round % 2 == 0;
            WindowHelpers::Filtrar(operador.get(), kCodigo);
            QTest::mouseClick(liberarAgora ? operador->btnLiberar : operador->btnBloquear, Qt::LeftButton);
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
            WindowHelpers::Filtrar(leitor.get(), kCodigo);
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
            const QString esperado = liberarAgora ? "S" : "N";
            QCOMPARE(WindowHelpers::ColumnValues(leitor->zqClientes, "atualizar"), QStringList({esperado, esperado}));
        }
    }

    // Another operator commits a change of the same licences through node 2 while the release
    // through node 1 waits to commit: the commit fails certification (1213). Once, the retry
    // wins and the operator's state stands; on every try, nothing of it is written and the
    // status line claims nothing.
    void conflictRetried_data()
    {
        QTest::addColumn<int>("conflicts");
        QTest::newRow("once") << 1;
        QTest::newRow("every try") << Liberacao::kTentativas;
    }

    void conflictRetried()
    {
        QFETCH(int, conflicts);
        openWindow({1, 2, 3});
        WindowHelpers::Filtrar(form.get(), kCodigo);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        form->lStatus->setText("Liberado: resto de uma ação anterior.");
        int tries = 0;
        form->GanchosDeTeste().antesDoCommit = [&](TZConnection&) {
            // Each time a value the rows do not hold, so the other change really writes them.
            if (++tries <= conflicts)
                otherCommits(2, tries % 2 ? "s" : "N");
        };
        liberar();
        if (conflicts < Liberacao::kTentativas) {
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
            // Causal reads: the second try already sees the other change and meets no conflict.
            QCOMPARE(tries, conflicts + 1);
            QVERIFY2(statusLine().startsWith("Liberado: 3 licença(s) de 2 cliente(s); 3 precisavam mudar."),
                     qPrintable(statusLine()));
            QCOMPARE(flags(3), QString("SSS"));
        } else {
            QCOMPARE(tries, Liberacao::kTentativas);
            QCOMPARE(errors.size(), 1);
            QVERIFY2(errors.first().contains("Nada foi alterado"), qPrintable(errors.first()));
            QCOMPARE(statusLine(), QString());
            QCOMPARE(flags(3), QString("NNN")); // the other operator's last change
        }
    }

    // When every try conflicts the error is a conflict (the caller can tell it from others).
    void conflictKind()
    {
        TZConnection c;
        c.SetSettings(through({1}));
        c.Connect();
        int tries = 0;
        Liberacao::Ganchos ganchos;
        ganchos.antesDoCommit = [&](TZConnection&) { otherCommits(3, ++tries % 2 ? "s" : "N"); };
        try {
            Liberacao::Executar(c, kCodigo, true, ganchos);
            QFAIL("a release that conflicted on every try succeeded");
        } catch (const EDatabaseError& e) {
            QCOMPARE(kindName(e.kind()), kindName(EDatabaseError::Kind::Conflict));
            QCOMPARE(e.nativeCode(), 1213u);
        }
        QCOMPARE(tries, Liberacao::kTentativas);
        QVERIFY(!flags(2).contains('S'));
    }

    // A release through node 1 and a block through node 2 that commit at the same moment write
    // different licences (each only those not yet at its value), so both pass certification and
    // leave a mix. The release reads the flags again after its commit and runs again: the state
    // is then the one operator's whole change, as if it came after the other's. Forced here: the
    // block is written while the release waits to commit and committed right after it.
    void mixLeftByTheOtherNode()
    {
        openWindow({1, 2, 3});
        WindowHelpers::Filtrar(form.get(), kCodigo);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(flags(1), QString("NSN"));
        TZConnection other; // the program's session: no automatic commit
        other.SetSettings(through({2}));
        other.Connect();
        // The block writes the one licence that is released, found by its key, so it holds no
        // lock on the rows of the release that reach node 2 before it commits.
        const QByteArray released =
            TestDb::rows("SELECT idLicenca FROM licencas WHERE idPessoa = 1 AND codModulo = 'EST'").value(0).value(0).toLatin1();
        int tries = 0;
        form->GanchosDeTeste().antesDoCommit = [&](TZConnection&) {
            if (++tries == 1)
                other.Execute("UPDATE licencas SET atualizar = 'N' WHERE idLicenca = " + released);
        };
        int checks = 0;
        QString otherFailure;
        form->GanchosDeTeste().depoisDoCommit = [&](TZConnection&) {
            if (++checks > 1)
                return;
            try {
                other.Commit();
            } catch (const EDatabaseError& e) {
                otherFailure = e.message();
            }
        };
        liberar();
        form->GanchosDeTeste().depoisDoCommit = nullptr;
        QVERIFY2(otherFailure.isEmpty(), qPrintable(otherFailure));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(tries, 2);
        QCOMPARE(flags(2), QString("SSS"));
        // The account and the undo cover both tries: the two licences the first one changed (the
        // second try's licence was released before the change began).
        QVERIFY2(statusLine().startsWith("Liberado: 3 licença(s) de 2 cliente(s); 2 precisavam mudar."),
                 qPrintable(statusLine()));
        emit form->lStatus->linkActivated(QStringLiteral("desfazer"));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(flags(3), QString("NSN"));
        QVERIFY2(statusLine().startsWith("Desfeito: 2 licença(s) restaurada(s)."), qPrintable(statusLine()));
    }

    // Another node's change leaves a mix after every try: the error says part of the change
    // stands, and Ctrl+Z undoes what this change committed (each licence back to its flag before
    // the first try; the one the other operator changed last is theirs), never the change before.
    void halfAppliedChangeOffersItsOwnUndo()
    {
        openWindow({1, 2, 3});
        WindowHelpers::Filtrar(form.get(), kCodigo);
        QCOMPARE(flags(1), QString("NSN"));
        QTest::mouseClick(form->btnBloquear, Qt::LeftButton); // the change before: NSN -> NNN
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(flags(1), QString("NNN"));
        const QString released =
            TestDb::rows("SELECT idLicenca FROM licencas WHERE idPessoa = 1 AND codModulo = 'EST'").value(0).value(0);
        int checks = 0;
        form->GanchosDeTeste().depoisDoCommit = [&](TZConnection&) {
            ++checks;
            TestDb::exec(through({2}), "UPDATE licencas SET atualizar = 'N' WHERE idLicenca = " + released);
        };
        liberar();
        form->GanchosDeTeste().depoisDoCommit = nullptr;
        QCOMPARE(checks, Liberacao::kTentativas);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains("deixou parte delas com outro valor"), qPrintable(errors.first()));
        QCOMPARE(flags(3), QString("SNS"));
        QVERIFY(form->PodeDesfazer());
        errors.clear();
        emit form->lStatus->linkActivated(QStringLiteral("desfazer"));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(flags(3), QString("NNN"));
        QVERIFY2(
            statusLine().startsWith("Desfeito: 2 licença(s) restaurada(s); 1 alterada por outra pessoa foi mantida."),
            qPrintable(statusLine()));
    }

    // Node 1 dies between "Filtrar" and "Liberar": the release fails as on a single server and
    // writes nothing; the next "Filtrar" uses node 2 and says so, and a release goes through it.
    void firstNodeKilled()
    {
        openWindow({1, 2, 3});
        WindowHelpers::Filtrar(form.get(), kCodigo);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(form->ZConnection->ServerInUse(), node(1));
        kill(1);

        liberar();
        QCOMPARE(errors.size(), 1);
        QCOMPARE(statusLine(), QString());
        QCOMPARE(flags(2), QString("NSN"));

        errors.clear();
        WindowHelpers::Filtrar(form.get(), kCodigo);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(form->ZConnection->ServerInUse(), node(2));
        QCOMPARE(statusLine(), QStringLiteral("Conectado a %1.").arg(node(2)));
        liberar();
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(flags(3), QString("SSS"));
    }

    // Node 2 dies too (node 1 is still down): node 3 alone has no quorum. A release on its open
    // session fails and writes nothing; connecting says the cluster has no quorum.
    void twoNodesKilled()
    {
        QVERIFY(status(1, "wsrep_ready").isEmpty());
        openWindow({3, 1, 2});
        WindowHelpers::Filtrar(form.get(), kCodigo);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(form->ZConnection->ServerInUse(), node(3));
        kill(2);
        QTRY_COMPARE_WITH_TIMEOUT(status(3, "wsrep_ready"), QString("OFF"), 30000);

        liberar();
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains("perdeu o quórum"), qPrintable(errors.first()));
        QCOMPARE(statusLine(), QString());

        errors.clear();
        WindowHelpers::Filtrar(form.get(), kCodigo);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains("sem quórum"), qPrintable(errors.first()));

        TZConnection c;
        c.SetSettings(through({1, 2, 3}));
        try {
            c.Connect();
            QFAIL("connected to a cluster without quorum");
        } catch (const EDatabaseError& e) {
            QCOMPARE(kindName(e.kind()), kindName(EDatabaseError::Kind::NotReady));
        }

        restoreCluster();
        for (int n = 1; n <= 3; ++n)
            QCOMPARE(flags(n), QString("NSN"));
    }
};

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("TARVELO_CLUSTER_DIR")) {
        std::puts("SKIP: sem cluster de teste (TARVELO_CLUSTER_DIR; suba um com scripts/testcluster.sh start DIR)");
        return 77;
    }
    QApplication app(argc, argv);
    TestCluster test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_cluster.moc"
