// A change and its undo called on a session of their own, without a window: what their transaction
// leaves on the server when it fails at its last step.
#include "Exception.h"
#include "Liberacao.h"
#include "MixedRoot.h"
#include "TZConnection.h"
#include "TestDb.h"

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
};

QTEST_GUILESS_MAIN(TestChange)
#include "test_change.moc"
