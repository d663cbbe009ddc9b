#include "ErrorBox.h"
#include "TGlyphButton.h"
#include "Exception.h"
#include "Liberacao.h"
#include "TZConnection.h"
#include "TZQuery.h"
#include "TestDb.h"
#include "Unit1.h"
#include "WindowHelpers.h"

#include <QLineEdit>
#include <QtTest>

#include <memory>

// The release window keeps its session between actions, and every "Filtrar" still reads the
// committed state afresh: nothing uncommitted survives, a commit made elsewhere shows, a session
// that ended while idle is replaced without a word, and a changed settings file means a new session.
class TestKeptSession : public QObject
{
    Q_OBJECT

    std::unique_ptr<TForm1> form;
    QStringList errors;

    static constexpr const char* kCodigo = "11222333";

    void loadFixture()
    {
        TestDb::create(false);
        TestDb::exec("INSERT INTO pessoas (idPessoa, razaoSocial, nomeFantasia, cpfCnpj) VALUES "
                     "(1, 'Padaria São João Ltda', 'Pão Quente', '11222333000181'),"
                     "(2, 'Padaria São João Filial', NULL, '11222333000262')");
        TestDb::exec("INSERT INTO licencas (idPessoa, codModulo, atualizar) VALUES "
                     "(1, 'FIN', 'N'), (1, 'EST', 'N'), (2, 'PDV', 'N')");
    }

    void filtrar() { WindowHelpers::Filtrar(form.get(), QString::fromLatin1(kCodigo)); }

    QStringList shown() { return WindowHelpers::ColumnValues(form->zqClientes, QStringLiteral("Atualizacao")); }

    QString session() { return QString::fromLatin1(form->ZConnection->FirstValue("SELECT CONNECTION_ID()")); }

    // Every flag of the fixture as another session reads it.
    QString committedFlags()
    {
        QString flags;
        for (const QStringList& row : TestDb::rows("SELECT atualizar FROM licencas ORDER BY idLicenca"))
            flags += row.value(0);
        return flags;
    }

    // Replaces (or adds) one key of the settings file the window reads.
    static void setInSettingsFile(const QString& key, const QString& value)
    {
        QFile file(qEnvironmentVariable("TARVELO_CONFIG"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        file.close();
        lines.removeIf([&](const QString& line) { return line.startsWith(key + QLatin1Char('=')); });
        lines.insert(1, key + QLatin1Char('=') + value);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(lines.join(QLatin1Char('\n')).toUtf8());
    }

    static ConnectionSettings root()
    {
        ConnectionSettings s = TestDb::settings();
        s.user = qEnvironmentVariable("TARVELO_TEST_ROOT_USER", QStringLiteral("root"));
        s.password.clear();
        return s;
    }

private slots:
    void initTestCase()
    {
        ErrorBox::SetRecorder([this](const ErrorBox::Report& report) { errors << report.message; });
    }

    void init()
    {
        loadFixture();
        TestDb::writeIni();
        errors.clear();
        form = std::make_unique<TForm1>();
        form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        filtrar();
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(shown(), QStringList({"NÃO", "NÃO"}));
    }

    void cleanup() { form.reset(); }

    // What happened on the kept session or elsewhere between two runs, and what the second shows:
    // always the committed state, on the same session (a rollback, not a reconnect, dropped the rest).
    void eachFilterReadsTheCommittedState_data()
    {
        QTest::addColumn<QString>("between");
        QTest::addColumn<QString>("expectedShown");
        QTest::addColumn<QString>("expectedCommitted");
        QTest::newRow("uncommitted change on the window's session dropped") << "own" << "NÃO" << "NNN";
        QTest::newRow("commit by another session seen") << "other" << "SIM" << "SSS";
    }

    void eachFilterReadsTheCommittedState()
    {
        QFETCH(QString, between);
        QFETCH(QString, expectedShown);
        QFETCH(QString, expectedCommitted);
        const QString before = session();
        if (between == QLatin1String("own"))
            form->ZConnection->Execute("UPDATE licencas SET atualizar = 'S'");
        else
            TestDb::exec("UPDATE licencas SET atualizar = 'S'");
        filtrar();
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(shown(), QStringList({expectedShown, expectedShown}));
        QCOMPARE(session(), before);
        // Whatever comes next on the session cannot commit what the run dropped.
        form->ZConnection->Commit();
        QCOMPARE(committedFlags(), expectedCommitted);
    }

    // A session that ended while idle costs the operator nothing: the next run opens another one
    // and shows the rows, with no error and nothing of the old session's work.
    void sessionEndedWhileIdleIsReplaced_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("killed by the administrator") << "kill";
        QTest::newRow("server's idle timeout") << "timeout";
    }

    void sessionEndedWhileIdleIsReplaced()
    {
        QFETCH(QString, how);
        form->ZConnection->Execute("UPDATE licencas SET atualizar = 'S' WHERE idPessoa = 2");
        const QString before = session();
        if (how == QLatin1String("kill")) {
            TestDb::exec(root(), QStringLiteral("KILL CONNECTION %1").arg(before));
        } else {
            form->ZConnection->Execute("SET SESSION wait_timeout = 1");
            QTest::qWait(2500);
        }
        filtrar();
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(shown(), QStringList({"NÃO", "NÃO"}));
        QVERIFY(session() != before);
        QCOMPARE(committedFlags(), QStringLiteral("NNN"));
        // And the window works on: a release commits on the new session.
        QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(committedFlags(), QStringLiteral("SSS"));
        QCOMPARE(shown(), QStringList({"SIM", "SIM"}));
    }

    // The settings file is read at every run: a change to what defines the session opens a new one
    // (here on another database, or failing the login), anything else keeps it.
    void settingsChangedBetweenTwoFilters_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("newSession");
        QTest::addColumn<QString>("expectedError");
        QTest::newRow("read timeout") << "read_timeout" << "120" << true << QString();
        QTest::newRow("audit required only") << "audit" << "required" << false << QString();
        QTest::newRow("wrong password") << "password" << "errada-de-proposito" << true << "Access denied";
        QTest::newRow("broken file") << "port" << "abc" << true << "port";
    }

    void settingsChangedBetweenTwoFilters()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(bool, newSession);
        QFETCH(QString, expectedError);
        const QString before = session();
        form->ZConnection->Execute("UPDATE licencas SET atualizar = 'S'");
        setInSettingsFile(key, value);
        filtrar();
        if (!expectedError.isEmpty()) {
            QCOMPARE(errors.size(), 1);
            QVERIFY2(errors[0].contains(expectedError), qPrintable(errors[0]));
            QVERIFY(!form->ZConnection->Connected());
            QCOMPARE(committedFlags(), QStringLiteral("NNN"));
            // Fixed again, the next run works.
            errors.clear();
            TestDb::writeIni();
            filtrar();
        }
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(shown(), QStringList({"NÃO", "NÃO"}));
        QCOMPARE(session() != before, newSession);
        QCOMPARE(form->ZConnection->Settings().auditRequired, expectedError.isEmpty() && key == QLatin1String("audit"));
        form->ZConnection->Commit();
        QCOMPARE(committedFlags(), QStringLiteral("NNN"));
    }

    // Statements sent in one exchange: the server stops at the first that fails, its error is raised
    // as that statement's, and a rollback leaves nothing of those before it.
    void failedBatchRolledBack_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<int>("index");
        QTest::addColumn<unsigned>("code");
        QTest::newRow("first") << "INSERT INTO tabela_que_nao_existe VALUES (1)" << 0 << 1146u;
        QTest::newRow("second") << "INSERT INTO tabela_que_nao_existe VALUES (1)" << 1 << 1146u;
        QTest::newRow("last, a duplicate key") << "INSERT INTO licencas (idLicenca, idPessoa, codModulo, atualizar) "
                                                  "SELECT idLicenca, idPessoa, 'X', 'S' FROM licencas LIMIT 1"
                                               << 2 << 1062u;
    }

    void failedBatchRolledBack()
    {
        QFETCH(QString, failing);
        QFETCH(int, index);
        QFETCH(unsigned, code);
        TZConnection connection;
        connection.SetSettings(TestDb::settings());
        connection.Connect();
        QList<QByteArray> batch = {"UPDATE licencas SET atualizar = 'S' WHERE idPessoa = 1",
                                   "UPDATE licencas SET atualizar = 'S' WHERE idPessoa = 2"};
        batch.insert(index, failing.toUtf8());
        batch << "COMMIT";
        int failedIndex = -2;
        try {
            connection.ExecuteBatch(batch, &failedIndex);
            QFAIL("a batch with a failing statement succeeded");
        } catch (const EDatabaseError& e) {
            QCOMPARE(e.nativeCode(), code);
            QCOMPARE(failedIndex, index);
        }
        connection.Rollback();
        QCOMPARE(committedFlags(), QStringLiteral("NNN"));
        // The session is ready for the next statement.
        QCOMPARE(connection.FirstValue("SELECT COUNT(*) FROM licencas"), QByteArray("3"));
        const std::vector<quint64> changed =
            connection.ExecuteBatch({"UPDATE licencas SET atualizar = 'S' WHERE idPessoa = 1", "COMMIT"}, &failedIndex);
        QCOMPARE(failedIndex, -1);
        QCOMPARE(changed.front(), quint64(2));
        QCOMPARE(committedFlags(), QStringLiteral("SSN"));
    }

    // The release's writes and its commit travel together: a commit that fails leaves neither the
    // change nor its audit row, and the window shows the state as it was.
    void failedReleaseLeavesNothing()
    {
        form->GanchosDeTeste().antesDoCommit = [](TZConnection& session) {
            const QString id = QString::fromLatin1(session.FirstValue("SELECT CONNECTION_ID()"));
            TestDb::exec(root(), QStringLiteral("KILL CONNECTION %1").arg(id));
        };
        QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        form->GanchosDeTeste().antesDoCommit = nullptr;
        QCOMPARE(errors.size(), 1);
        QCOMPARE(committedFlags(), QStringLiteral("NNN"));
        errors.clear();
        filtrar();
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(shown(), QStringList({"NÃO", "NÃO"}));
    }
};

QTEST_MAIN(TestKeptSession)
#include "test_kept_session.moc"
