#include "Liberacao.h"
#include "Comandos.h"
#include "WindowHelpers.h"
#include "ErrorBox.h"
#include "ModalDriver.h"
#include "PlatformDefaults.h"
#include "PrivateServer.h"
#include "RoundRobinProxy.h"
#include "TDBGridEx.h"
#include "TGlyphButton.h"
#include "TZConnection.h"
#include "TZQuery.h"
#include "UQuery.h"
#include "UlstAuxiliar.h"
#include "TestDb.h"
#include "Unit1.h"
#include "SessionSpan.h"

#include <QElapsedTimer>
#include <QThread>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <errmsg.h>
#include <mysqld_error.h>
#include <memory>
#include <optional>
#include <random>
#include <thread>

// The release window against a server of its own that the test kills, freezes and locks:
// every fault reaches the error box in bounded time, the window stays usable, and the
// database never holds half of a release.
class TestServerFaults : public QObject
{
    Q_OBJECT

    PrivateServer server;
    QString ini;
    std::unique_ptr<TForm1> form;
    QStringList errors;
    QList<ErrorBox::Report> reports;

    void loadFixture()
    {
        server.resetSchema();
        server.exec("INSERT INTO pessoas (idPessoa, razaoSocial, nomeFantasia, cpfCnpj) VALUES "
                    "(1, 'Padaria São João Ltda', 'Pão Quente', '11222333000181'),"
                    "(2, 'Padaria São João Filial', NULL, '11222333000262'),"
                    "(3, 'Açougue Conceição', 'Boi Bom', '44555666000199')");
        server.exec("INSERT INTO licencas (idLicenca, idPessoa, codModulo, atualizar) VALUES "
                    "(1, 1, 'FIN', 'N'), (2, 1, 'EST', 'N'), (3, 1, 'NFE', 'N'),"
                    "(4, 2, 'PDV', 'N'),"
                    "(5, 3, 'FIN', 'S'), (6, 3, 'OS', 'S')");
    }

    QString flagsOf(int idPessoa)
    {
        QStringList flags;
        for (const QStringList& row :
             server.rows(QStringLiteral("SELECT atualizar FROM licencas WHERE idPessoa = %1 ORDER BY idLicenca")
                             .arg(idPessoa)))
            flags << row.value(0);
        return flags.join(QLatin1Char(','));
    }

    void filtrar(const QString& codigo)
    {
        WindowHelpers::Filtrar(form.get(), codigo);
    }

    QStringList shown(const QString& field)
    {
        return WindowHelpers::ColumnValues(form->zqClientes, field);
    }

    // The window still answers: a requested repaint is carried out.
    static bool repaints(QWidget* window)
    {
        return WindowHelpers::Repaints(window);
    }

    // Empty when the first report says the failure was of this kind, with one of these codes;
    // what it was otherwise.
    QString firstReportUnlike(EDatabaseError::Kind kind, std::initializer_list<unsigned int> codes)
    {
        if (reports.isEmpty())
            return QStringLiteral("nothing reported");
        const ErrorBox::Report& first = reports.first();
        if (first.database && first.kind == kind
            && std::find(codes.begin(), codes.end(), first.nativeCode) != codes.end())
            return QString();
        return QStringLiteral("reported %1 (%2), expected %3: %4")
            .arg(kindName(first.kind))
            .arg(first.nativeCode)
            .arg(kindName(kind))
            .arg(first.message);
    }

    // A session that is gone: the library noticed it on the next call (2006) or while waiting (2013).
    QString firstReportUnlikeALostSession()
    {
        return firstReportUnlike(EDatabaseError::Kind::ConnectionLost, {CR_SERVER_GONE_ERROR, CR_SERVER_LOST});
    }

    // A second operator's session holding a row lock on licence `idLicenca` until it ends.
    struct LockHolder
    {
        TZConnection connection;
        // Held as a change holds them, from its locking read to its end.
        std::optional<SessionSpan> change;
    };
    std::unique_ptr<LockHolder> lockLicence(int idLicenca)
    {
        auto holder = std::make_unique<LockHolder>();
        holder->connection.SetSettings(server.settings());
        holder->connection.Connect();
        holder->change.emplace(holder->connection, TZConnection::SpanKind::Write);
        TZQuery q;
        q.SetConnection(&holder->connection);
        q.SQL().SetText(QStringLiteral("SELECT idLicenca FROM licencas WHERE idLicenca = %1 FOR UPDATE").arg(idLicenca));
        q.Open();
        return holder;
    }

private slots:
    void initTestCase()
    {
        ErrorBox::SetRecorder([this](const ErrorBox::Report& report) {
            errors << report.message;
            reports << report;
        });
        server.start(QString(), PrivateServer::Listen::SocketAndTcp);
        ini = server.writeIni();
    }

    void init()
    {
        if (!server.alive())
            server.restart();
        loadFixture();
        errors.clear();
        reports.clear();
        form = std::make_unique<TForm1>();
        form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    void cleanup()
    {
        // A failed case must not leave the server stopped for the next one.
        server.thaw();
        form.reset();
        if (!server.alive())
            server.restart();
        server.execRoot("SET GLOBAL innodb_lock_wait_timeout = DEFAULT");
        server.exec("DROP TABLE IF EXISTS liberacoes_log");
        ini = server.writeIni();
    }

    void cleanupTestCase() { server.stop(); }

    // The session of the filter is gone when "Liberar" is clicked. A client that reconnected
    // by itself would run the UPDATE on a fresh session of the restarted server, with automatic
    // commit on: the release would be written without the operator having seen its result.
    void serverKilledBetweenFilterAndRelease_data()
    {
        QTest::addColumn<bool>("backBeforeTheClick");
        QTest::newRow("server still down") << false;
        QTest::newRow("server back before the click") << true;
    }

    void serverKilledBetweenFilterAndRelease()
    {
        QFETCH(bool, backBeforeTheClick);
        filtrar("11222333");
        QCOMPARE(shown("idPessoa"), (QStringList{"1", "2"}));

        server.kill();
        if (backBeforeTheClick)
            server.restart();
        QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(firstReportUnlikeALostSession().isEmpty(), qPrintable(firstReportUnlikeALostSession()));
        QVERIFY(!form->ZConnection->Connected());
        QVERIFY(!form->zqClientes->Active());
        QVERIFY(repaints(form.get()));

        if (!backBeforeTheClick) {
            // Nothing to talk to: each click says so, and nothing waits for the server.
            QTest::mouseClick(form->btnLiberar, Qt::LeftButton); // the grid is empty: nothing to do
            QCOMPARE(errors.size(), 1);
            filtrar("11222333");
            QCOMPARE(errors.size(), 2);
            QVERIFY(!form->zqClientes->Active());
            server.restart();
        }
        QCOMPARE(flagsOf(1), QString("N,N,N"));
        QCOMPARE(flagsOf(2), QString("N"));

        // Another operator released customer 2 meanwhile: the next filter shows what is committed.
        server.exec("UPDATE licencas SET atualizar = 'S' WHERE idPessoa = 2");
        errors.clear();
        filtrar("11222333");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(shown("Atualizacao"), (QStringList{"NÃO", "SIM"}));
        QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(flagsOf(1), QString("S,S,S"));
    }

    // The server dies while the release has changed some licences and waits for the lock on
    // another: none of the changes survives the crash.
    void serverKilledInTheMiddleOfARelease()
    {
        filtrar("11222333");
        auto holder = lockLicence(3);
        const qint64 pid = server.pid();
        std::atomic<bool> sawTheWait{false};
        std::thread killer([&] {
            TZConnection watcher;
            watcher.SetSettings(server.rootSettings());
            // The release is in flight once the server runs its locking read or its UPDATE
            // (waiting on the held lock; the server does not always report that wait as LOCK WAIT).
            for (int i = 0; i < 300 && !sawTheWait; ++i) {
                TZQuery q;
                q.SetConnection(&watcher);
                q.SQL().SetText("SELECT COUNT(*) FROM information_schema.processlist "
                                "WHERE COMMAND = 'Query' AND (INFO LIKE :Update ESCAPE '|' "
                                "OR INFO LIKE :Trava ESCAPE '|')");
                q.ParamByName("Update").SetValue(beginsWith(Comandos::AtualizarLicencas(true)));
                q.ParamByName("Trava").SetValue(beginsWith(Comandos::TravarLicencas()));
                q.Open();
                sawTheWait = q.FieldByIndex(0).AsInteger() > 0;
                if (!sawTheWait)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            watcher.Disconnect();
            ::kill(pid_t(pid), SIGKILL);
        });
        QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        killer.join();
        holder.reset();
        QVERIFY(sawTheWait);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(firstReportUnlikeALostSession().isEmpty(), qPrintable(firstReportUnlikeALostSession()));

        PrivateServer::waitGone(pid);
        server.restart();
        QCOMPARE(flagsOf(1), QString("N,N,N"));
        QCOMPARE(flagsOf(2), QString("N"));
        errors.clear();
        filtrar("11222333");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(shown("Atualizacao"), (QStringList{"NÃO", "NÃO"}));
    }

    // A server that takes the statement and never answers: the error comes within the read
    // timeout (plus a second for the rest of the work), not never.
    void frozenServer_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("connecting");
        // The filter starts a new session: the server takes the connection and never greets, so
        // for the operator it does not answer. The others lose the session they had.
        QTest::newRow("filter") << "filter" << true;
        QTest::newRow("release") << "release" << false;
        QTest::newRow("lookup search") << "lookup" << false;
    }

    void frozenServer()
    {
        QFETCH(QString, action);
        QFETCH(bool, connecting);
        const qint64 bound = (PrivateServer::kReadTimeout + 1) * 1000;
        filtrar("11222333");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QElapsedTimer clock;
        qint64 elapsed = -1;

        if (action == "lookup") {
            bool dialogRepaints = false;
            ModalDriver driver([&](QWidget* modal) {
                auto* lista = qobject_cast<TlstAuxiliar*>(modal);
                for (QChar c : QStringLiteral("pad")) {
                    QChar key = c;
                    lista->DBGrid1KeyPress(key);
                }
                server.freeze();
                clock.start();
                // As the timer runs it: a failure goes to the error box.
                Guarded([&] { lista->Timer1Timer(); });
                elapsed = clock.elapsed();
                dialogRepaints = repaints(lista);
                ModalDriver::Key(modal, Qt::Key_Escape);
            });
            QTest::mouseClick(form->btnClentes, Qt::LeftButton);
            QVERIFY(driver.Ran());
            QVERIFY(dialogRepaints);
        } else {
            server.freeze();
            clock.start();
            QTest::mouseClick(action == "filter" ? form->btnFiltrar : form->btnLiberar, Qt::LeftButton);
            elapsed = clock.elapsed();
        }
        QVERIFY2(elapsed < bound, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
        QCOMPARE(errors.size(), 1);
        const QString unlike = firstReportUnlike(
            connecting ? EDatabaseError::Kind::Unreachable : EDatabaseError::Kind::ConnectionLost, {CR_SERVER_LOST});
        QVERIFY2(unlike.isEmpty(), qPrintable(unlike));
        QVERIFY(repaints(form.get()));

        server.thaw();
        // A release that the server takes up once it wakes finds its session gone: never committed.
        QCOMPARE(flagsOf(1), QString("N,N,N"));
        QCOMPARE(flagsOf(2), QString("N"));
        errors.clear();
        filtrar("11222333");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(shown("Atualizacao"), (QStringList{"NÃO", "NÃO"}));
        QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(flagsOf(1), QString("S,S,S"));
        QCOMPARE(flagsOf(2), QString("S"));
    }

    // Another session holds one licence of the customer. The release gives up after the
    // server's lock wait, says so, and leaves every licence of both customers as it was,
    // on this server that rolls back only the failed statement.
    void rowLockedByAnotherSession()
    {
        server.execRoot("SET GLOBAL innodb_lock_wait_timeout = 1");
        QCOMPARE(server.scalar("SELECT @@GLOBAL.innodb_rollback_on_timeout").toString(), QString("0"));
        filtrar("11222333");
        auto holder = lockLicence(3);

        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed < 2000, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
        QCOMPARE(errors.size(), 1);
        const QString unlike = firstReportUnlike(EDatabaseError::Kind::LockWaitTimeout, {ER_LOCK_WAIT_TIMEOUT});
        QVERIFY2(unlike.isEmpty(), qPrintable(unlike));
        QCOMPARE(flagsOf(1), QString("N,N,N"));
        QCOMPARE(flagsOf(2), QString("N"));
        QCOMPARE(shown("Atualizacao"), (QStringList{"NÃO", "NÃO"}));

        // Once the other session is done, the same click goes through.
        holder.reset();
        QCOMPARE(flagsOf(1), QString("N,N,N"));
        QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(flagsOf(1), QString("S,S,S"));
        QCOMPARE(flagsOf(2), QString("S"));
    }

    // The second operator's block is written but not yet committed when the first one clicks
    // "Liberar": the release waits for it, and the later commit decides.
    void twoOperatorsTheLastCommitWins()
    {
        filtrar("11222333");
        std::atomic<int> stage{0};
        QString otherError;
        std::thread other([&] {
            try {
                TZConnection outra;
                outra.SetSettings(ConnectionSettings::Load(ini));
                outra.Connect();
                SQLExecuta(&outra, Comandos::AtualizarLicencas(false), false,
                           {{"Codigo", Comandos::ValorCodigo("11222333")}});
                stage = 1;
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                stage = 2;
                outra.Commit();
            } catch (const std::exception& e) {
                otherError = e.what();
                stage = 1;
            }
        });
        while (stage == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        const int stageAfterClick = stage;
        other.join();
        QVERIFY2(otherError.isEmpty(), qPrintable(otherError));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(stageAfterClick, 2); // it did wait for the other commit
        QCOMPARE(flagsOf(1), QString("S,S,S"));
        QCOMPARE(flagsOf(2), QString("S"));
        QCOMPARE(shown("Atualizacao"), (QStringList{"SIM", "SIM"}));
    }

    // Both operators keep releasing and blocking the same customers: whatever interleaving
    // the server picks, no customer ever shows some licences released and others blocked.
    void twoOperatorsNeverMixTheFlagsOfACustomer()
    {
        filtrar("11222333");
        std::atomic<bool> done{false};
        QString otherError;
        std::thread other([&] {
            try {
                TZConnection outra;
                outra.SetSettings(ConnectionSettings::Load(ini));
                outra.Connect();
                std::mt19937 random(8);
                for (int i = 0; i < 40 && !done; ++i) {
                    SQLExecuta(&outra, Comandos::AtualizarLicencas(i % 2), false,
                               {{"Codigo", Comandos::ValorCodigo("11222333")}});
                    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
                    outra.Commit();
                }
            } catch (const std::exception& e) {
                otherError = e.what();
            }
        });
        QStringList mixed;
        for (int i = 0; i < 20; ++i) {
            QTest::mouseClick(i % 2 ? form->btnBloquear : form->btnLiberar, Qt::LeftButton);
            for (int id : {1, 2}) {
                const QString flags = flagsOf(id);
                if (flags.contains('S') && flags.contains('N'))
                    mixed << QStringLiteral("%1: %2").arg(id).arg(flags);
            }
        }
        done = true;
        other.join();
        QVERIFY2(otherError.isEmpty(), qPrintable(otherError));
        // A deadlock may refuse a click (and say so); nothing else may go wrong.
        for (const ErrorBox::Report& report : std::as_const(reports))
            QVERIFY2(report.kind == EDatabaseError::Kind::Conflict && report.nativeCode == ER_LOCK_DEADLOCK,
                     qPrintable(report.message));
        QVERIFY2(mixed.isEmpty(), qPrintable(mixed.join('\n')));
    }

private:
    // A LIKE pattern (escaped with "|") for the statements that begin with the first line of sql.
    // On MariaDB a change's statements carry their time bound before them (SET STATEMENT ... FOR).
    static QString beginsWith(const QString& sql)
    {
        return QStringLiteral("SET STATEMENT %FOR ") + Comandos::EscaparLike(sql.section('\n', 0, 0)) + '%';
    }

private slots:
    // The write exchange of a change or an undo gets no answer. Before the operator hears anything,
    // its outcome is settled: by the change's own mark in its audit row once the stalled session is
    // certainly over, or as unknown when that cannot be made certain. What the operator is told,
    // what the undo offers and what the database holds agree, also once the stall is over; and no
    // other session of the same account is ever ended on the desk's behalf.
    void stalledWriteExchange_data()
    {
        QTest::addColumn<QString>("stall");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("audit"); // the audit table: "token" (as audit.sql makes it), "old", "none"
        QTest::addColumn<bool>("noFlag");   // every licence already holds the flag the change writes
        QTest::addColumn<QString>("told");  // written, not written, unknown
        // The lock wait left longer than read_timeout, as on a session whose bound did not apply.
        QTest::newRow("audit table locked, Liberar") << "lock" << "liberar" << "token" << false << "not written";
        QTest::newRow("audit table locked, undo") << "lock" << "desfazer" << "token" << false << "not written";
        // The server commits; its answer never reaches the desk.
        QTest::newRow("answer lost after the commit, Liberar") << "mute" << "liberar" << "token" << false << "written";
        QTest::newRow("answer lost after the commit, undo") << "mute" << "desfazer" << "token" << false << "written";
        // Without the change's mark the flags could be someone else's change: nobody can say.
        QTest::newRow("answer lost, no audit table") << "mute" << "liberar" << "none" << false << "unknown";
        QTest::newRow("answer lost, audit table without the mark") << "mute" << "liberar" << "old" << false
                                                                   << "unknown";
        // Nobody can be asked until it wakes up.
        QTest::newRow("server frozen, Liberar") << "freeze" << "liberar" << "token" << false << "unknown";
        // The audit row's INSERT stalls (a slow disk, a hung engine): the stalled session is ended
        // and its row never appears, also for a change that changes no flag.
        QTest::newRow("audit insert stalls, Liberar") << "sleep" << "liberar" << "token" << false << "not written";
        QTest::newRow("audit insert stalls, no flag to change") << "sleep" << "liberar" << "token" << true
                                                                << "not written";
        // The server is restarted while the desk waits, and the desk's old session id goes to another
        // session of the same account: that one is not ended, and the restart settles the change.
        QTest::newRow("server restarted, old id reused") << "restart" << "liberar" << "token" << false
                                                         << "not written";
        // A proxy numbers the sessions itself: no stop order is sent; the mark shows the commit.
        QTest::newRow("proxy ids, answer lost after the commit") << "proxy-mute" << "liberar" << "token" << false
                                                                 << "written";
        // A proxy numbers the sessions itself, and the write's answer is lost while it waits for the
        // DBA's lock: its session cannot be ended, and no mark shows: nobody can say.
        QTest::newRow("proxy ids, answer lost while waiting") << "proxy-lock" << "liberar" << "token" << false
                                                              << "unknown";
    }

    void stalledWriteExchange()
    {
        QFETCH(QString, stall);
        QFETCH(QString, action);
        QFETCH(QString, audit);
        QFETCH(bool, noFlag);
        QFETCH(QString, told);
        // The restart case needs the server back, and its ids low, within the desk's wait.
        const bool restart = stall == QLatin1String("restart");
        if (restart) {
            form.reset();
            server.kill();
            server.restart();
            loadFixture();
            // A server's run is told apart by when it started, to the second: the restart below comes
            // well after this one, as any real one after the desk logged in.
            QTest::qWait(3000);
        }
        if (audit != QLatin1String("none")) {
            TZConnection c;
            c.SetSettings(server.settings());
            TestDb::runFileOn(c, QStringLiteral(TARVELO_SOURCE_DIR "/db/audit.sql"));
            if (audit == QLatin1String("old"))
                TestDb::execOn(c, QStringLiteral("ALTER TABLE liberacoes_log DROP INDEX idx_liberacoes_log_token, "
                                                 "DROP COLUMN token, DROP COLUMN motivo"));
            c.Commit();
        }
        const int stallSeconds = restart ? 40 : 6;
        if (stall.endsWith(QLatin1String("sleep")) || restart)
            server.exec(QStringLiteral("CREATE TRIGGER quelvaris.liberacoes_log_lento BEFORE INSERT ON "
                                           "quelvaris.liberacoes_log FOR EACH ROW SET @lento = SLEEP(%1)")
                                .arg(stallSeconds));
        if (noFlag)
            server.exec("UPDATE licencas SET atualizar = 'S' WHERE idPessoa IN (1, 2)");
        std::unique_ptr<RoundRobinProxy> proxy;
        const bool throughRelay = stall == QLatin1String("mute") || restart || stall.startsWith(QLatin1String("proxy"));
        if (throughRelay) {
            proxy = std::make_unique<RoundRobinProxy>(QList<quint16>{server.tcpPort()});
            if (stall.startsWith(QLatin1String("proxy")))
                proxy->numberSessionsItself();
            QMap<QString, QString> changes{{"socket", QString()},
                                           {"host", QStringLiteral("127.0.0.1:%1").arg(proxy->port())}};
            if (restart)
                changes.insert("read_timeout", QStringLiteral("20"));
            ini = server.writeIni(changes);
        }
        if (!form) {
            form = std::make_unique<TForm1>();
            form->Show();
        }
        filtrar("11222333");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        const bool undo = action == QLatin1String("desfazer");
        if (undo) {
            QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        }
        const QString before = flagsOf(1) + ';' + flagsOf(2);
        const QString after = undo ? QStringLiteral("N,N,N;N") : QStringLiteral("S,S,S;S");
        const int auditRows =
            audit == QLatin1String("none") ? 0 : server.scalar("SELECT COUNT(*) FROM liberacoes_log").toInt();
        // Another system's session on the desk's own account, which nothing may end.
        std::unique_ptr<TZConnection> stranger = std::make_unique<TZConnection>();
        stranger->SetSettings(server.settings());
        stranger->Connect();

        std::unique_ptr<TZConnection> dba;
        if (stall.endsWith(QLatin1String("lock"))) {
            dba = std::make_unique<TZConnection>();
            dba->SetSettings(server.settings());
            TestDb::execOn(*dba, QStringLiteral("LOCK TABLES liberacoes_log READ"));
        }
        std::thread restarter;
        std::atomic<bool> oldIdReused{false};
        form->GanchosDeTeste().antesDoCommit = [&](TZConnection& c) {
            if (stall.endsWith(QLatin1String("lock"))) {
                TestDb::execOn(c, QStringLiteral("SET SESSION lock_wait_timeout = 60"));
                if (stall == QLatin1String("proxy-lock"))
                    proxy->muteReplies();
            } else if (stall == QLatin1String("mute") || stall == QLatin1String("proxy-mute")) {
                proxy->muteReplies();
            } else if (stall == QLatin1String("freeze")) {
                server.freeze();
            } else if (restart) {
                const quint64 deskId = c.FirstValue("SELECT CONNECTION_ID()").toULongLong();
                restarter = std::thread([&, deskId] {
                    QThread::msleep(500); // the write is in the stalled INSERT now
                    proxy->muteReplies();
                    server.kill();
                    server.restart();
                    // Sessions of the same account take the ids again from the start, until one has the
                    // desk's old id.
                    for (int i = 0; i < 2000 && !oldIdReused; ++i) {
                        auto other = std::make_unique<TZConnection>();
                        other->SetSettings(server.settings());
                        other->Connect();
                        const quint64 id = other->FirstValue("SELECT CONNECTION_ID()").toULongLong();
                        if (id == deskId) {
                            stranger = std::move(other);
                            oldIdReused = true;
                        } else if (id > deskId) {
                            break;
                        }
                    }
                });
            }
        };
        if (undo)
            emit form->lStatus->linkActivated(QStringLiteral("desfazer")); // the status line's "Desfazer"
        else
            QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        form->GanchosDeTeste().antesDoCommit = nullptr;
        if (restarter.joinable())
            restarter.join();
        const QString status = WindowHelpers::StatusText(form.get());

        if (told == QLatin1String("written")) {
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
            QVERIFY2(status.contains(QStringLiteral("a gravação foi conferida")), qPrintable(status));
            QCOMPARE(flagsOf(1) + ';' + flagsOf(2), after);
            QCOMPARE(server.scalar("SELECT COUNT(*) FROM liberacoes_log").toInt(), auditRows + 1);
            // As after any change: the undo offered is this one's (none after an undo).
            QCOMPARE(form->PodeDesfazer(), !undo);
        } else {
            QCOMPARE(errors.size(), 1);
            const QString says = told == QLatin1String("unknown") ? QStringLiteral("o resultado é desconhecido")
                                                                  : QStringLiteral("nada foi gravado");
            QVERIFY2(errors.first().contains(says), qPrintable(errors.first()));
            // The undo offered is still the one of the change before, if any.
            QCOMPARE(form->PodeDesfazer(), undo);
        }
        if (restart)
            QVERIFY2(oldIdReused, "no session of the restarted server took the desk's old id");
        if (dba)
            TestDb::execOn(*dba, QStringLiteral("UNLOCK TABLES"));
        server.thaw();
        if (stall.endsWith(QLatin1String("sleep")))
            QTest::qWait(stallSeconds * 1000); // past the stall: a session left running would commit by now
        else
            QTest::qWait(500);
        if (told == QLatin1String("not written")) {
            // The lock or the stall is gone: a stalled session that was not ended would commit now.
            QCOMPARE(flagsOf(1) + ';' + flagsOf(2), before);
            QCOMPARE(server.scalar("SELECT COUNT(*) FROM liberacoes_log").toInt(), auditRows);
        }
        // Nothing ended the other session of the account.
        QCOMPARE(stranger->FirstValue("SELECT 1"), QByteArray("1"));
        stranger.reset();
        server.execRoot(QStringLiteral("DROP TRIGGER IF EXISTS quelvaris.liberacoes_log_lento"));
        // Whatever the server holds now, the next Filtrar shows it.
        errors.clear();
        filtrar("11222333");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        const QString shownFlags = shown("Atualizacao").join(',');
        const QString held = flagsOf(1).startsWith('S') ? QStringLiteral("SIM,SIM") : QStringLiteral("NÃO,NÃO");
        QCOMPARE(shownFlags, held);
        form.reset(); // before the proxy that its session runs through
    }

    // While a write with no answer is being settled, the window stays painted and says so, takes no
    // other change, and does not close until the outcome is known.
    void windowDuringTheSettling()
    {
        {
            TZConnection c;
            c.SetSettings(server.settings());
            TestDb::runFileOn(c, QStringLiteral(TARVELO_SOURCE_DIR "/db/audit.sql"));
            c.Commit();
        }
        RoundRobinProxy proxy(QList<quint16>{server.tcpPort()});
        // Behind a relay that numbers sessions itself no stop order is sent: the settling waits its
        // whole bound for the change's mark, long enough to look at the window.
        proxy.numberSessionsItself();
        ini = server.writeIni({{"socket", QString()}, {"host", QStringLiteral("127.0.0.1:%1").arg(proxy.port())}});
        TZConnection dba;
        dba.SetSettings(server.settings());
        TestDb::execOn(dba, QStringLiteral("LOCK TABLES liberacoes_log READ"));
        form->GanchosDeTeste().antesDoCommit = [&](TZConnection& c) {
            TestDb::execOn(c, QStringLiteral("SET SESSION lock_wait_timeout = 60"));
            proxy.muteReplies();
        };
        filtrar("11222333");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QStringList seen;
        bool painted = false, buttonsOff = false, closed = true, secondClickIgnored = false;
        form->GanchosDeTeste().conferindo = [&](qint64 ms) {
            if (ms < 300 || !seen.isEmpty())
                return;
            seen << WindowHelpers::StatusText(form.get());
            painted = repaints(form.get());
            buttonsOff = !form->btnLiberar->isEnabled() && !form->btnBloquear->isEnabled()
                         && !form->btnFiltrar->isEnabled();
            const int before = server.scalar("SELECT COUNT(*) FROM liberacoes_log").toInt();
            form->btnBloquear->click();
            secondClickIgnored = server.scalar("SELECT COUNT(*) FROM liberacoes_log").toInt() == before;
            closed = form->close();
        };
        QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        form->GanchosDeTeste().conferindo = nullptr;
        QCOMPARE(seen.size(), 1);
        QVERIFY2(seen.first().contains(QStringLiteral("Conferindo no servidor se a alteração foi gravada")),
                 qPrintable(seen.first()));
        QVERIFY(painted);
        QVERIFY(buttonsOff);
        QVERIFY(secondClickIgnored);
        QVERIFY(!closed);
        // The outcome is said before the window goes.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(QStringLiteral("o resultado é desconhecido")), qPrintable(errors.first()));
        QTRY_VERIFY(!form->isVisible());
        form->GanchosDeTeste().antesDoCommit = nullptr;
        TestDb::execOn(dba, QStringLiteral("UNLOCK TABLES"));
        form.reset();
    }

    // A DBA tells the desk's session from the other systems' by the attributes of its login.
    void deskNamesItselfOnLogin()
    {
        filtrar("11222333");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        const QString id = QString::fromUtf8(form->ZConnection->FirstValue("SELECT CONNECTION_ID()"));
        QMap<QString, QString> attributes;
        for (const QStringList& row :
             TestDb::rows(server.rootSettings(), QStringLiteral("SELECT ATTR_NAME, ATTR_VALUE FROM "
                                                                "performance_schema.session_connect_attrs WHERE "
                                                                "PROCESSLIST_ID = %1")
                                                     .arg(id)))
            attributes.insert(row.value(0), row.value(1));
        QCOMPARE(attributes.value("program_name"), QString("tarvelo"));
        QVERIFY2(QRegularExpression("^\\d+\\.\\d+").match(attributes.value("program_version")).hasMatch(),
                 qPrintable(attributes.value("program_version")));
        QCOMPARE(attributes.value("os_user"), PlatformDefaults::systemUser());
    }
};

QTEST_MAIN(TestServerFaults)
#include "test_server_faults.moc"
