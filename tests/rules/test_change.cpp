// A change and its undo called on a session of their own, without a window: what their transaction
// leaves on the server when it fails at its last step.
#include "Exception.h"
#include "Liberacao.h"
#include "MixedRoot.h"
#include "TZConnection.h"
#include "TestDb.h"
#include "WriteScope.h"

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
        const WriteScope change(connection);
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
};

QTEST_GUILESS_MAIN(TestChange)
#include "test_change.moc"
