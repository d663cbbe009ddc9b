// A change and its undo called on a session of their own, without a window: what their transaction
// leaves on the server when it fails at its last step.
#include "Exception.h"
#include "Liberacao.h"
#include "MixedRoot.h"
#include "TZConnection.h"
#include "TestDb.h"
#include "SessionSpan.h"

#include <QtTest>

using MixedRoot::logRows;
using MixedRoot::rootFlags;

class TestChange : public QObject
{
    Q_OBJECT

private slots:
    void init() { MixedRoot::load(); }

    // The change and its audit row commit together: a commit that fails (the session is killed
    // just before it) leaves neither.
    void failedCommitLeavesNeither_data()
    {
        QTest::addColumn<bool>("undo");
        QTest::newRow("block") << false;
        QTest::newRow("undo") << true;
    }

    void failedCommitLeavesNeither()
    {
        QFETCH(bool, undo);
        TZConnection connection;
        connection.SetSettings(TestDb::settings());
        Liberacao::Resultado change;
        if (undo)
            change = Liberacao::Executar(connection, "11222333", false);
        const QString flags = rootFlags();
        const int rows = logRows();

        Liberacao::Ganchos ganchos;
        ganchos.antesDoCommit = [](TZConnection& session) {
            const QString id = QString::fromLatin1(session.FirstValue("SELECT CONNECTION_ID()"));
            TestDb::exec(QStringLiteral("KILL CONNECTION %1").arg(id));
        };
        try {
            if (undo)
                Liberacao::Desfazer(connection, change, ganchos);
            else
                Liberacao::Executar(connection, "11222333", false, ganchos);
            QFAIL("the commit of a killed session succeeded");
        } catch (const EDatabaseError& e) {
            QVERIFY2(e.kind() == EDatabaseError::Kind::ConnectionLost, qPrintable(e.message()));
        }
        QCOMPARE(rootFlags(), flags);
        QCOMPARE(logRows(), rows);
    }

    // What the change relies on when it finds the table missing inside its transaction: the
    // failed INSERT fails alone, and the rows locked before stay locked.
    void missingTableFailsOnlyItsStatement()
    {
        TestDb::exec("DROP TABLE liberacoes_log");
        TZConnection connection;
        connection.SetSettings(TestDb::settings());
        const SessionSpan change(connection, TZConnection::SpanKind::Write);
        connection.Rows("SELECT atualizar FROM licencas WHERE idLicenca = 1 FOR UPDATE");
        try {
            connection.Execute("INSERT INTO liberacoes_log (codigo) VALUES ('x')");
            QFAIL("insert into a missing table");
        } catch (const EDatabaseError& e) {
            QCOMPARE(e.nativeCode(), 1146u);
        }
        try {
            TestDb::exec("SELECT atualizar FROM licencas WHERE idLicenca = 1 FOR UPDATE NOWAIT");
            QFAIL("the lock was gone after the failed statement");
        } catch (const EDatabaseError& e) {
            QVERIFY2(e.kind() == EDatabaseError::Kind::LockWaitTimeout, qPrintable(e.message()));
        }
        connection.Rollback();
    }

    // The locking read of a change holds the code's licences, and nothing of the customers it
    // finds them through: another system may lock or change those customers meanwhile, and MySQL 8
    // would ask of the desk's account the right to change every table such a lock covers.
    void lockingReadHoldsOnlyTheLicences()
    {
        TZConnection connection;
        connection.SetSettings(TestDb::settings());
        QString customers, licences;
        Liberacao::Ganchos ganchos;
        ganchos.antesDoCommit = [&](TZConnection&) {
            const auto outcome = [](const QString& sql) {
                try {
                    TestDb::exec(sql);
                    return QStringLiteral("free");
                } catch (const EDatabaseError& e) {
                    return e.kind() == EDatabaseError::Kind::LockWaitTimeout ? QStringLiteral("locked") : e.message();
                }
            };
            customers = outcome("SELECT idPessoa FROM pessoas WHERE cpfCnpj LIKE '11222333%' FOR UPDATE NOWAIT");
            licences = outcome("SELECT idLicenca FROM licencas WHERE idLicenca = 1 FOR UPDATE NOWAIT");
        };
        Liberacao::Executar(connection, "11222333", false, ganchos);
        QCOMPARE(customers, QStringLiteral("free"));
        QCOMPARE(licences, QStringLiteral("locked"));
        QCOMPARE(rootFlags(), QString(MixedRoot::kBlocked));
    }

    // Every change's audit row carries a mark of its own, which is what settles a change whose
    // answer never came; a table made by an older audit.sql works as before, without it, until
    // audit.sql is run again, which adds the columns and, run once more, changes nothing.
    void auditRowCarriesTheChangesMark_data()
    {
        QTest::addColumn<bool>("oldTable");
        QTest::newRow("audit.sql's table") << false;
        QTest::newRow("table of an older audit.sql") << true;
    }

    void auditRowCarriesTheChangesMark()
    {
        QFETCH(bool, oldTable);
        if (oldTable)
            TestDb::exec("ALTER TABLE liberacoes_log DROP INDEX idx_liberacoes_log_token, DROP COLUMN token, "
                         "DROP COLUMN motivo");
        TZConnection connection;
        connection.SetSettings(TestDb::settings());
        const Liberacao::Resultado block = Liberacao::Executar(connection, "11222333", false);
        const Liberacao::Resultado release = Liberacao::Executar(connection, "11222333", true);
        if (oldTable) {
            QVERIFY(block.marca.isEmpty());
            QVERIFY(release.marca.isEmpty());
            QCOMPARE(logRows(), 2);
            TestDb::runFile(QStringLiteral(TARVELO_SOURCE_DIR "/db/audit.sql"));
            TestDb::runFile(QStringLiteral(TARVELO_SOURCE_DIR "/db/audit.sql"));
            QCOMPARE(TestDb::scalar("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                                    "AND TABLE_NAME = 'liberacoes_log' AND COLUMN_NAME IN ('token', 'motivo')")
                         .toInt(),
                     2);
            QCOMPARE(logRows(), 2);
            return;
        }
        QCOMPARE(block.marca.size(), 32);
        QVERIFY(block.marca != release.marca);
        for (const Liberacao::Resultado* change : {&block, &release})
            QCOMPARE(TestDb::scalar(QStringLiteral("SELECT acao FROM liberacoes_log WHERE token = '%1'")
                                        .arg(QString::fromLatin1(change->marca)))
                         .toString(),
                     change == &block ? QStringLiteral("N") : QStringLiteral("S"));
    }
};

QTEST_GUILESS_MAIN(TestChange)
#include "test_change.moc"
