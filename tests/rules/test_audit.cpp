// The audit trail on sessions of their own, without a window: a change and its undo without the
// table, with it out of the account's reach, or under audit=required; what a change relies on when
// the table goes missing inside its transaction; and the change's own mark in its row.
#include "Exception.h"
#include "Liberacao.h"
#include "MixedRoot.h"
#include "SessionSpan.h"
#include "TZConnection.h"
#include "TestDb.h"

#include <QScopeGuard>
#include <QtTest>

using namespace MixedRoot;

class TestAudit : public QObject
{
    Q_OBJECT

    static ConnectionSettings settingsRequiringAudit()
    {
        ConnectionSettings s = TestDb::deskSettings();
        s.auditRequired = true;
        return s;
    }

private slots:
    void init() { MixedRoot::load(); }

    // Without the audit table everything works as before and nothing else is written, on a session
    // that finds out in the change (tests/app/test_undo.cpp: one that learnt of it from a filter run).
    void noAuditTable()
    {
        TestDb::exec("DROP TABLE liberacoes_log");
        const QStringList before = tables();
        TZConnection connection;
        connection.SetSettings(TestDb::deskSettings());
        const Liberacao::Resultado change = Liberacao::Executar(connection, "11222333", false);
        QCOMPARE(change.alteradas, quint64(6));
        QCOMPARE(rootFlags(), QString(kBlocked));
        QCOMPARE(Liberacao::Desfazer(connection, change).restauradas, quint64(6));
        QCOMPARE(rootFlags(), QString(kMix));
        QCOMPARE(tables(), before);
        QCOMPARE(TestDb::scalar("SELECT COUNT(*) FROM configuracoes").toInt(), 0);
    }

    // audit=required: without the table, an error before anything changes, on a session that has
    // not filtered (the release window's refusal is in tests/app/test_undo.cpp).
    void auditRequired()
    {
        TestDb::exec("DROP TABLE liberacoes_log");
        TZConnection connection;
        connection.SetSettings(settingsRequiringAudit());
        try {
            Liberacao::Executar(connection, "11222333", false);
            QFAIL("released without the audit table");
        } catch (const EDatabaseError& e) {
            QCOMPARE(e.nativeCode(), 1146u);
        }
        QCOMPARE(rootFlags(), QString(kMix));
    }

    // An account with the rights of grants.sql alone, run before the audit table existed. The
    // table still missing, or made since and not visible to the account (nothing granted on it),
    // counts as missing: the change and its undo write no audit row, and with audit=required the
    // usual refusal comes before anything changes. Seen but not writable (SELECT alone) is a grant
    // gone wrong: the server's refusal, and nothing written. Here the session asks in the change;
    // the release window's, which learnt of the table from a filter run, is in tests/app/test_undo.cpp.
    void auditTableOutOfTheAccountsReach_data()
    {
        QTest::addColumn<QString>("table"); // "missing", "unseen", or the right granted on it
        QTest::addColumn<bool>("required");
        QTest::addColumn<uint>("refusal"); // the error's code; 0: the change goes through
        QTest::newRow("missing, session that has not filtered") << "missing" << false << 0u;
        QTest::newRow("unseen, session that has not filtered") << "unseen" << false << 0u;
        QTest::newRow("unseen, audit=required, session that has not filtered") << "unseen" << true << 1146u;
        QTest::newRow("SELECT alone, session that has not filtered") << "SELECT" << false << 1142u;
    }

    void auditTableOutOfTheAccountsReach()
    {
        QFETCH(QString, table);
        QFETCH(bool, required);
        QFETCH(uint, refusal);
        TestDb::AuditOutOfReach outOfReach(QStringLiteral("_fora"), table);
        ConnectionSettings account = outOfReach.account;

        unsigned code = 0;
        QString message;
        TZConnection connection;
        account.auditRequired = required;
        connection.SetSettings(account);
        try {
            Liberacao::Resultado change = Liberacao::Executar(connection, "11222333", false);
            QCOMPARE(rootFlags(), QString(kBlocked));
            QCOMPARE(Liberacao::Desfazer(connection, change).restauradas, quint64(6));
        } catch (const EDatabaseError& e) {
            code = e.nativeCode();
            message = e.message();
        }
        QVERIFY2(code == refusal, qPrintable(message));
        QCOMPARE(rootFlags(), QString(kMix));
        QCOMPARE(TestDb::scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
                                "AND TABLE_NAME = 'liberacoes_log'")
                     .toInt(),
                 table == QLatin1String("missing") ? 0 : 1);
        if (table != QLatin1String("missing"))
            QCOMPARE(logRows(), 0);
        if (refusal == 1146u)
            QVERIFY2(message.contains("audit=required") && message.contains("Nada foi alterado"), qPrintable(message));
        if (refusal == 1142u)
            QVERIFY2(message.contains("grants.sql") && message.contains("Nada foi alterado")
                         && message.contains("INSERT command denied"),
                     qPrintable(message));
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

QTEST_GUILESS_MAIN(TestAudit)
#include "test_audit.moc"
