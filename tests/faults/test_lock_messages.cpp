#include "Exception.h"
#include "Liberacao.h"
#include "PrivateServer.h"
#include "TZConnection.h"
#include "TestDb.h"
#include "SessionSpan.h"

#include <QElapsedTimer>
#include <QtTest>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

// What "Liberar" says when another session's lock stops it: the blocker is named only from what
// the server itself says stands in the desk's way, the table only when it is locked against the
// desk, the holding session only where the account may see it; and every wait of one exchange
// together ends before read_timeout, with a lock message, never a lost session.
class TestLockMessages : public QObject
{
    Q_OBJECT

    PrivateServer server;
    static constexpr int kReadTimeout = 4;
    static constexpr const char* kCodigo = "11222333";

    // Another session of the same account, as another desk or system holds it: its transaction
    // stays open (and its locks held) until it is rolled back.
    struct Session
    {
        TZConnection connection;
        std::optional<SessionSpan> transaction;
        QByteArray id;
    };
    std::unique_ptr<Session> open(const ConnectionSettings& settings)
    {
        auto session = std::make_unique<Session>();
        session->connection.SetSettings(settings);
        session->connection.Connect();
        session->transaction.emplace(session->connection, TZConnection::SpanKind::Write);
        session->id = session->connection.FirstValue("SELECT CONNECTION_ID()");
        return session;
    }

    // A statement that runs on its own thread until it ends (a report's long SELECT, a DBA's ALTER).
    struct Running
    {
        std::unique_ptr<Session> session;
        std::thread thread;
        ~Running()
        {
            if (thread.joinable())
                thread.join();
        }
    };
    std::unique_ptr<Running> run(const ConnectionSettings& settings, const QByteArray& sql)
    {
        auto running = std::make_unique<Running>();
        running->session = open(settings);
        TZConnection* connection = &running->session->connection;
        running->thread = std::thread([connection, sql] {
            try {
                connection->Execute(sql);
            } catch (...) {
            }
        });
        return running;
    }

    // Waits until some session is seen in a state (the server shows a statement's wait there).
    void waitForState(const QString& state)
    {
        QTRY_VERIFY_WITH_TIMEOUT(
            TestDb::rows(server.rootSettings(), QStringLiteral("SELECT ID FROM information_schema.PROCESSLIST "
                                                               "WHERE STATE = '%1'")
                                                    .arg(state))
                    .size()
                > 0,
            5000);
    }

    ConnectionSettings desk() const
    {
        ConnectionSettings s = server.settings();
        s.readTimeout = kReadTimeout;
        return s;
    }

    // "Liberar" of the code on a desk of its own: the error, and how long it took.
    std::optional<EDatabaseError> liberar(qint64* elapsed)
    {
        TZConnection conexao;
        conexao.SetSettings(desk());
        conexao.Connect();
        QElapsedTimer clock;
        clock.start();
        try {
            Liberacao::Executar(conexao, QString::fromLatin1(kCodigo), true);
            *elapsed = clock.elapsed();
            return std::nullopt;
        } catch (const EDatabaseError& e) {
            *elapsed = clock.elapsed();
            return e;
        }
    }

    QString flags() const
    {
        QString text;
        for (const QStringList& row : server.rows(QStringLiteral("SELECT atualizar FROM licencas ORDER BY idLicenca")))
            text += row.value(0);
        return text;
    }

    bool pluginLoaded() const
    {
        return server
                   .scalar(QStringLiteral("SELECT COUNT(*) FROM information_schema.PLUGINS WHERE PLUGIN_NAME = "
                                          "'METADATA_LOCK_INFO'"))
                   .toInt()
               > 0;
    }

    // The DBA's METADATA_LOCK_INFO plugin, loaded or not; false when the server has no such plugin.
    bool setPlugin(bool loaded)
    {
        try {
            if (loaded && !pluginLoaded())
                server.execRoot(QStringLiteral("INSTALL SONAME 'metadata_lock_info'"));
            else if (!loaded && pluginLoaded())
                server.execRoot(QStringLiteral("UNINSTALL SONAME 'metadata_lock_info'"));
        } catch (const Exception&) {
            return false;
        }
        return pluginLoaded() == loaded;
    }

    void setProcessRight(bool granted)
    {
        server.execRoot(QStringLiteral("%1 PROCESS ON *.* %2 'quelvaris'@'localhost'")
                            .arg(granted ? QStringLiteral("GRANT") : QStringLiteral("REVOKE"),
                                 granted ? QStringLiteral("TO") : QStringLiteral("FROM")));
    }

private slots:
    void initTestCase() { server.start(); }

    void init()
    {
        server.resetSchema();
        TZConnection c;
        c.SetSettings(server.settings());
        TestDb::runFileOn(c, QStringLiteral(TARVELO_SOURCE_DIR "/db/audit.sql"));
        c.Commit();
        server.exec("INSERT INTO pessoas (idPessoa, razaoSocial, nomeFantasia, cpfCnpj) VALUES "
                    "(1, 'Padaria São João Ltda', 'Pão Quente', '11222333000181'),"
                    "(2, 'Padaria São João Filial', NULL, '11222333000262'),"
                    "(3, 'Açougue Conceição', 'Boi Bom', '44555666000199')");
        server.exec("INSERT INTO licencas (idLicenca, idPessoa, codModulo, atualizar) VALUES "
                    "(1, 1, 'FIN', 'N'), (2, 1, 'EST', 'N'), (3, 1, 'NFE', 'N'), (4, 1, 'OS', 'N'),"
                    "(5, 1, 'CTB', 'N'), (6, 1, 'RH', 'N'), (7, 2, 'PDV', 'N'), (8, 2, 'FIN', 'N'),"
                    "(9, 3, 'FIN', 'S')");
    }

    void cleanup()
    {
        setProcessRight(false);
        setPlugin(false);
    }

    void cleanupTestCase() { server.stop(); }

    // Who stands in the way, as the message names it: the row lock's session (only where the
    // account may see it, and never a table that is only being read), the table a DBA locked or is
    // altering (with the plugin that names it; without it, a table unnamed), the backup lock.
    void lockMessages_data()
    {
        QTest::addColumn<QString>("hold");
        QTest::addColumn<bool>("plugin");
        QTest::addColumn<bool>("process");
        QTest::addColumn<QString>("said");
        QTest::addColumn<bool>("namesHolder");
        const QString rows = QStringLiteral("Os registros deste cliente estão bloqueados por outra sessão");
        const QString unnamed = QStringLiteral("Uma tabela usada pela operação está bloqueada por outra sessão");
        QTest::newRow("row lock, a report reads pessoas, PROCESS") << "rows" << true << true << rows << true;
        QTest::newRow("row lock, a report reads pessoas") << "rows" << true << false << rows << false;
        QTest::newRow("audit table read-locked, plugin, PROCESS")
            << "table" << true << true << "A tabela liberacoes_log está bloqueada por outra sessão" << true;
        QTest::newRow("audit table read-locked, plugin")
            << "table" << true << false << "A tabela liberacoes_log está bloqueada por outra sessão" << false;
        QTest::newRow("audit table read-locked, no plugin") << "table" << false << true << unnamed << false;
        QTest::newRow("ALTER TABLE licencas under way, plugin")
            << "alter" << true << false << "A tabela licencas está bloqueada por outra sessão" << false;
        QTest::newRow("ALTER TABLE licencas under way, no plugin") << "alter" << false << false << unnamed << false;
        QTest::newRow("backup lock") << "backup" << false << false
                                     << "O banco de dados está fechado para gravações por outra sessão" << false;
    }

    void lockMessages()
    {
        QFETCH(QString, hold);
        QFETCH(bool, plugin);
        QFETCH(bool, process);
        QFETCH(QString, said);
        QFETCH(bool, namesHolder);
        if (!setPlugin(plugin))
            QSKIP("the server has no metadata_lock_info plugin");
        setProcessRight(process);
        const QString before = flags();
        const int audit = server.scalar(QStringLiteral("SELECT COUNT(*) FROM liberacoes_log")).toInt();

        std::unique_ptr<Session> holder;
        std::unique_ptr<Running> running;
        if (hold == QLatin1String("rows")) {
            // Another desk holds a licence of the root; a report reads the customers meanwhile.
            holder = open(server.settings());
            holder->connection.Rows("SELECT idLicenca FROM licencas WHERE idLicenca = 3 FOR UPDATE");
            running = run(server.settings(), "SELECT COUNT(*) FROM pessoas WHERE SLEEP(1) = 0");
            waitForState(QStringLiteral("User sleep"));
        } else if (hold == QLatin1String("table")) {
            holder = open(server.rootSettings());
            holder->connection.Execute("LOCK TABLES liberacoes_log READ");
        } else if (hold == QLatin1String("alter")) {
            // A reader's open transaction keeps the ALTER waiting for its exclusive lock, and every
            // later statement on the table queues behind the ALTER.
            holder = open(server.settings());
            holder->connection.Rows("SELECT COUNT(*) FROM licencas");
            running = run(server.rootSettings(), "ALTER TABLE licencas COMMENT = 'manutencao'");
            waitForState(QStringLiteral("Waiting for table metadata lock"));
        } else {
            holder = open(server.rootSettings());
            holder->connection.Execute("FLUSH TABLES WITH READ LOCK");
        }

        qint64 elapsed = 0;
        const std::optional<EDatabaseError> error = liberar(&elapsed);
        if (hold == QLatin1String("table") || hold == QLatin1String("backup"))
            holder->connection.Execute("UNLOCK TABLES");
        holder.reset(); // its transaction rolls back; an ALTER behind it goes through
        running.reset();

        QVERIFY2(error, "the release went through");
        QVERIFY2(elapsed < kReadTimeout * 1000, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
        QVERIFY2(error->kind() == EDatabaseError::Kind::LockWaitTimeout, qPrintable(error->message()));
        QVERIFY2(error->message().startsWith(said), qPrintable(error->message()));
        QVERIFY2(error->message().contains(QLatin1String("nada foi gravado")), qPrintable(error->message()));
        // Nothing locks pessoas, whatever reads it.
        QVERIFY2(!error->message().section('\n', 0, 0).contains(QLatin1String("pessoas")),
                 qPrintable(error->message()));
        QCOMPARE(error->message().section('\n', 0, 0).contains(QStringLiteral("(sessão ")), namesHolder);
        QCOMPARE(flags(), before);
        QCOMPARE(server.scalar(QStringLiteral("SELECT COUNT(*) FROM liberacoes_log")).toInt(), audit);
    }

    // Every wait shorter than the server's bound on one wait, and all of them together longer than
    // read_timeout: sessions holding the root's licences one each, let go one after another. The
    // change still ends before read_timeout, with a lock message and its session kept.
    void manyWaitsOfOneExchangeEndBeforeReadTimeout()
    {
        setProcessRight(true);
        const QString before = flags();
        const QList<QStringList> ids =
            server.rows(QStringLiteral("SELECT l.idLicenca FROM licencas l JOIN pessoas p ON p.idPessoa = l.idPessoa "
                                       "WHERE p.cpfCnpj LIKE '11222333%' ORDER BY l.idLicenca"));
        std::vector<std::unique_ptr<Session>> holders;
        for (const QStringList& id : ids) {
            holders.push_back(open(server.settings()));
            holders.back()->connection.Rows("SELECT idLicenca FROM licencas WHERE idLicenca = " + id.value(0).toUtf8()
                                            + " FOR UPDATE");
        }
        const auto step = std::chrono::milliseconds(900);
        QVERIFY2(step * int(holders.size()) > std::chrono::seconds(kReadTimeout), "too few licences to wait for");
        std::thread letGo([&holders, step] {
            for (auto& holder : holders) {
                std::this_thread::sleep_for(step);
                holder->connection.RollbackQuietly();
            }
        });
        TZConnection conexao;
        conexao.SetSettings(desk());
        conexao.Connect();
        QElapsedTimer clock;
        clock.start();
        std::optional<EDatabaseError> error;
        try {
            Liberacao::Executar(conexao, QString::fromLatin1(kCodigo), true);
        } catch (const EDatabaseError& e) {
            error = e;
        }
        const qint64 elapsed = clock.elapsed();
        letGo.join();
        holders.clear();

        QVERIFY2(error, "the release went through");
        QVERIFY2(elapsed < kReadTimeout * 1000, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
        QVERIFY2(error->kind() == EDatabaseError::Kind::LockWaitTimeout, qPrintable(QStringLiteral("%1 (%2): %3")
                                                                                        .arg(kindName(error->kind()))
                                                                                        .arg(error->nativeCode())
                                                                                        .arg(error->message())));
        QVERIFY2(error->message().startsWith(QStringLiteral("Os registros deste cliente estão bloqueados")),
                 qPrintable(error->message()));
        QVERIFY(conexao.Connected());
        QCOMPARE(flags(), before);
        // The same desk goes on once the licences are free.
        Liberacao::Executar(conexao, QString::fromLatin1(kCodigo), true);
        QVERIFY(flags().startsWith(QLatin1String("SSSSSSSS")));
    }
};

QTEST_MAIN(TestLockMessages)
#include "test_lock_messages.moc"
