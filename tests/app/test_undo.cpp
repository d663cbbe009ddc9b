#include "ErrorBox.h"
#include "Exception.h"
#include "Liberacao.h"
#include "MixedRoot.h"
#include "ReleaseWindowFixture.h"
#include "TDBGridEx.h"
#include "TGlyphButton.h"
#include "TZConnection.h"
#include "TZQuery.h"
#include "TestDb.h"
#include "UQuery.h"
#include "Unit1.h"
#include "WindowHelpers.h"
#include "SessionSpan.h"

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSysInfo>
#include <QtTest>

#include <utility>

using namespace MixedRoot;

// Undo of the last release or block, the audit trail, and the last change on the status line,
// against a root of two branches whose licences were mixed on purpose.
class TestUndo : public QObject, ReleaseWindowFixture
{
    Q_OBJECT

    QString status() { return WindowHelpers::StatusText(form.get()); }

    void focus(QWidget* widget)
    {
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        widget->setFocus();
        QTRY_VERIFY(widget->hasFocus());
    }

    void undoBy(const QString& how)
    {
        if (how == QLatin1String("link")) {
            QVERIFY(form->lStatus->text().contains(QLatin1String("href=\"desfazer\"")));
            emit form->lStatus->linkActivated(QStringLiteral("desfazer"));
            return;
        }
        QWidget* target = how.contains(QLatin1String("grid")) ? static_cast<QWidget*>(form->DBGridEx1)
                                                                : static_cast<QWidget*>(form->edtCodigo);
        focus(target);
        QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier);
    }

    // The settings file the window reads, written again with some keys replaced (each rewrite
    // changes its size, so the next connect reads it afresh).
    static void rewriteIni(const QMap<QString, QString>& changes, const QString& extraLines = QString())
    {
        const QString path = TestDb::writeIni(extraLines);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        file.close();
        for (QString& line : lines) {
            const QString key = line.section(QLatin1Char('='), 0, 0);
            if (changes.contains(key))
                line = key + QLatin1Char('=') + changes.value(key);
        }
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(lines.join(QLatin1Char('\n')).toUtf8());
    }

    static ConnectionSettings rootSettings() { return TestDb::rootSettings(); }

private slots:
    void initTestCase() { recordErrors(); }

    void init()
    {
        TestDb::writeIni();
        MixedRoot::load();
        openWindow();
    }

    void cleanup() { closeWindow(); }

    void undoRestoresTheMixExactly_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("auditTable");
        QTest::newRow("link") << "link" << true;
        QTest::newRow("ctrl+z in the code field") << "ctrl+z code field" << true;
        QTest::newRow("ctrl+z in the grid") << "ctrl+z grid" << true;
        QTest::newRow("no audit table, link") << "link" << false;
        QTest::newRow("no audit table, ctrl+z") << "ctrl+z code field" << false;
    }

    void undoRestoresTheMixExactly()
    {
        QFETCH(QString, how);
        QFETCH(bool, auditTable);
        if (!auditTable)
            TestDb::exec("DROP TABLE liberacoes_log");
        filtrar("11222333");
        QTest::mouseClick(form->btnBloquear, Qt::LeftButton);
        QCOMPARE(rootFlags(), QString(kBlocked));
        QCOMPARE(status(), QString("Bloqueado: 7 licença(s) de 2 cliente(s); 6 precisavam mudar. Desfazer"));

        const QRect geometry = form->lStatus->geometry();
        undoBy(how);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(rootFlags(), QString(kMix));
        QCOMPARE(status(), QString("Desfeito: 6 licença(s) restaurada(s)."));
        QVERIFY(!form->PodeDesfazer());
        QCOMPARE(form->lStatus->geometry(), geometry);
        QCOMPARE(form->edtCodigo->text(), QString("11222333")); // Ctrl+Z typed nothing
        QCOMPARE(form->zqClientes->RecordCount(), 2);
        QCOMPARE(flagOf(8), QString("N"));
    }

    // Someone else changed licences between the change and its undo: theirs stay.
    void undoKeepsLicencesChangedMeanwhile_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("flags");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("previous");
        QTest::newRow("one") << "UPDATE licencas SET atualizar = 'X' WHERE idLicenca = 4"
                             << "S,N,s,X,<null>,,S"
                             << "Desfeito: 5 licença(s) restaurada(s); 1 alterada por outra pessoa foi mantida."
                             << "[[\"N\",\"1,3,5-7\"]]";
        // Set back to what it was is a change of someone else's too: the undo cannot tell.
        QTest::newRow("two, one set back") << "UPDATE licencas SET atualizar = 'S' WHERE idLicenca IN (1, 6)"
                                           << "S,N,s,S,<null>,S,S"
                                           << "Desfeito: 4 licença(s) restaurada(s); 2 alteradas por outra pessoa "
                                              "foram mantidas."
                                           << "[[\"N\",\"3-5,7\"]]";
        QTest::newRow("all") << "UPDATE licencas SET atualizar = 'S' WHERE idLicenca <= 7"
                             << "S,S,S,S,S,S,S"
                             << "Desfeito: 0 licença(s) restaurada(s); 6 alteradas por outra pessoa foram mantidas."
                             << "[]";
    }

    void undoKeepsLicencesChangedMeanwhile()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QString, flags);
        QFETCH(QString, said);
        QFETCH(QString, previous);
        filtrar("11222333");
        QTest::mouseClick(form->btnBloquear, Qt::LeftButton);
        TestDb::exec(meanwhile);
        undoBy("ctrl+z code field");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(rootFlags(), flags);
        QCOMPARE(status(), said);
        QCOMPARE(lastLogRow().mid(0, 2), (QStringList{"D", "11222333"}));
        QCOMPARE(lastLogRow().value(3), previous);
    }

    // Nothing is undone twice.
    void nothingMoreToUndo()
    {
        filtrar("11222333");
        QTest::mouseClick(form->btnBloquear, Qt::LeftButton);
        undoBy("ctrl+z code field");
        QCOMPARE(rootFlags(), QString(kMix));
        TestDb::exec("UPDATE licencas SET atualizar = 'N' WHERE idLicenca <= 7");
        QVERIFY(!form->PodeDesfazer());
        QVERIFY(!status().contains("Desfazer"));
        const int rows = logRows();
        undoBy("ctrl+z code field");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(rootFlags(), QString(kBlocked));
        QCOMPARE(logRows(), rows);
        QCOMPARE(status(), QString("Nada a desfazer."));
    }

    // A change that changed no licence (a second click on the same button, or a customer at that
    // value already) leaves the undo of the change before it as it was: the mix comes back.
    void changeThatChangedNothingKeepsTheUndo_data()
    {
        QTest::addColumn<QString>("codigo"); // shown for the second change
        QTest::addColumn<bool>("liberar");
        QTest::addColumn<QString>("said");
        QTest::newRow("Bloquear twice") << "11222333" << false
                                        << "Bloqueado: 7 licença(s) de 2 cliente(s); 0 precisavam mudar. Desfazer";
        QTest::newRow("Liberar of a customer released already")
            << "77888999" << true << "Liberado: 1 licença(s) de 1 cliente(s); 0 precisavam mudar. Desfazer";
    }

    void changeThatChangedNothingKeepsTheUndo()
    {
        QFETCH(QString, codigo);
        QFETCH(bool, liberar);
        QFETCH(QString, said);
        filtrar("11222333");
        QTest::mouseClick(form->btnBloquear, Qt::LeftButton);
        if (codigo != form->edtCodigo->text())
            filtrar(codigo);
        QTest::mouseClick(liberar ? form->btnLiberar : form->btnBloquear, Qt::LeftButton);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(status(), said);
        QVERIFY(form->PodeDesfazer());
        undoBy("ctrl+z code field");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(rootFlags(), QString(kMix));
        QCOMPARE(status(), QString("Desfeito: 6 licença(s) restaurada(s)."));
        QCOMPARE(flagOf(9), QString("S"));
    }

    // The settings file now names another database whose licences have the same ids: the undo
    // is refused there, naming both, and writes nothing anywhere; back on the first database it
    // works.
    void undoOnlyWhereTheChangeWasMade()
    {
        const QString outro = TestDb::databaseName() + QStringLiteral("_outro");
        filtrar("11222333");
        QTest::mouseClick(form->btnBloquear, Qt::LeftButton);
        QCOMPARE(rootFlags(), QString(kBlocked));
        // A copy of the database as the change left it.
        TestDb::exec("DROP DATABASE IF EXISTS " + outro);
        TestDb::exec("CREATE DATABASE " + outro);
        for (const char* table : {"pessoas", "licencas", "cidades", "configuracoes", "liberacoes_log"}) {
            TestDb::exec(QStringLiteral("CREATE TABLE %1.%2 LIKE %2").arg(outro, QLatin1String(table)));
            TestDb::exec(QStringLiteral("INSERT INTO %1.%2 SELECT * FROM %2").arg(outro, QLatin1String(table)));
        }
        if (TestDb::deskAccount())
            TestDb::grant(TestDb::deskSettings().user, outro);
        const QString outroFlags = QStringLiteral("SELECT GROUP_CONCAT(COALESCE(atualizar, '<null>') ORDER BY "
                                                  "idLicenca) FROM %1.licencas WHERE idLicenca <= 7")
                                       .arg(outro);
        const int rows = logRows();

        rewriteIni({{"database", outro}});
        filtrar("11222333");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        undoBy("ctrl+z code field");
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains("\"" + TestDb::databaseName() + "\"")
                     && errors.first().contains("\"" + outro + "\"") && errors.first().contains("Nada foi alterado"),
                 qPrintable(errors.first()));
        QCOMPARE(TestDb::scalar(outroFlags).toString(), QString(kBlocked));
        QCOMPARE(TestDb::scalar(QStringLiteral("SELECT COUNT(*) FROM %1.liberacoes_log").arg(outro)).toInt(), rows);
        QCOMPARE(rootFlags(), QString(kBlocked));
        QCOMPARE(logRows(), rows);
        QVERIFY(form->PodeDesfazer());

        errors.clear();
        TestDb::writeIni();
        filtrar("11222333");
        undoBy("ctrl+z code field");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(rootFlags(), QString(kMix));
        TestDb::exec("DROP DATABASE " + outro);
    }

    // An append-only audit table granted INSERT alone: "Filtrar" works as without the table (no
    // last-change line, no error), changes still write their row, and audit=required is met.
    void insertOnlyAuditGrant_data()
    {
        QTest::addColumn<QString>("extraLines");
        QTest::newRow("audit optional") << QString();
        QTest::newRow("audit=required") << QStringLiteral("audit=required\n");
    }

    void insertOnlyAuditGrant()
    {
        QFETCH(QString, extraLines);
        const QString user = TestDb::databaseName() + QStringLiteral("_ins");
        const QString password = QStringLiteral("Senha_Insercao_4k");
        const QString db = TestDb::databaseName();
        TestDb::exec(rootSettings(), QStringLiteral("DROP USER IF EXISTS '%1'@'localhost'").arg(user));
        TestDb::exec(rootSettings(),
                     QStringLiteral("CREATE USER '%1'@'localhost' IDENTIFIED BY '%2'").arg(user, password));
        for (const char* table : {"pessoas", "licencas", "cidades", "configuracoes"})
            TestDb::exec(rootSettings(), QStringLiteral("GRANT SELECT, INSERT, UPDATE ON %1.%2 TO '%3'@'localhost'")
                                             .arg(db, QLatin1String(table), user));
        TestDb::exec(rootSettings(),
                     QStringLiteral("GRANT INSERT ON %1.liberacoes_log TO '%2'@'localhost'").arg(db, user));
        TestDb::exec("INSERT INTO liberacoes_log (usuarioBanco, usuarioSistema, maquina, codigo, acao, licencas, "
                     "anteriores) VALUES ('x', 'suporte1', 'PC-1', '11222333', 'S', 1, '[]')");
        rewriteIni({{"user", user}, {"password", password}}, extraLines);

        filtrar("11222333");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(status(), QString());
        QTest::mouseClick(form->btnBloquear, Qt::LeftButton);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(rootFlags(), QString(kBlocked));
        QCOMPARE(logRows(), 2);
        QCOMPARE(lastLogRow().mid(0, 3), (QStringList{"N", "11222333", "6"}));
        QVERIFY2(status().startsWith("Bloqueado: 7 licença(s)"), qPrintable(status()));
        undoBy("ctrl+z code field");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(rootFlags(), QString(kMix));
        QCOMPARE(lastLogRow().value(0), QString("D"));
        TestDb::exec(rootSettings(), QStringLiteral("DROP USER '%1'@'localhost'").arg(user));
    }

    // An account with the rights of grants.sql alone, run before the audit table existed. The
    // table still missing, or made since and not visible to the account (nothing granted on it),
    // counts as missing: the change and its undo write no audit row, and with audit=required the
    // usual refusal comes before anything changes. Seen but not writable (SELECT alone) is a grant
    // gone wrong: the server's refusal, and nothing written. Here the session learnt of the table
    // from a filter run; one that asks in the change is in tests/rules/test_audit.cpp.
    void auditTableOutOfTheAccountsReach_data()
    {
        QTest::addColumn<QString>("table"); // "missing", "unseen", or the right granted on it
        QTest::addColumn<bool>("required");
        QTest::addColumn<uint>("refusal"); // the error's code; 0: the change goes through
        QTest::newRow("missing, release window") << "missing" << false << 0u;
        QTest::newRow("unseen, release window") << "unseen" << false << 0u;
        QTest::newRow("unseen, audit=required, release window") << "unseen" << true << 1146u;
        QTest::newRow("SELECT alone, release window") << "SELECT" << false << 1142u;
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
        rewriteIni({{"user", account.user}, {"password", account.password}},
                   required ? QStringLiteral("audit=required\n") : QString());
        filtrar("11222333");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QTest::mouseClick(form->btnBloquear, Qt::LeftButton);
        QVERIFY(reports.size() <= 1);
        if (!reports.isEmpty()) {
            code = reports.first().nativeCode;
            message = reports.first().message;
        }
        QVERIFY2(code == refusal, qPrintable(message));
        if (!refusal) {
            QCOMPARE(rootFlags(), QString(kBlocked));
            undoBy("ctrl+z code field");
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        }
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

    void undoSurvivesAFilterOfAnotherCode()
    {
        filtrar("11222333");
        QTest::mouseClick(form->btnBloquear, Qt::LeftButton);
        filtrar("44555666");
        QCOMPARE(status(), QString("Desfazer")); // no change recorded for that customer
        undoBy("link");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(rootFlags(), QString(kMix));
        QCOMPARE(WindowHelpers::ColumnValues(form->zqClientes, "idPessoa"), QStringList{"3"});
    }

    // A lock held elsewhere makes the undo fail: the error box says so, nothing changed, and
    // the same undo works once the lock is gone.
    void failedUndoStaysAvailable()
    {
        filtrar("11222333");
        QTest::mouseClick(form->btnBloquear, Qt::LeftButton);
        SQLExecuta(form->ZConnection, "SET SESSION innodb_lock_wait_timeout = 1", false);
        TZConnection other;
        other.SetSettings(TestDb::settings());
        const SessionSpan holding(other, TZConnection::SpanKind::Write);
        other.Rows("SELECT atualizar FROM licencas WHERE idLicenca = 3 FOR UPDATE");

        undoBy("ctrl+z code field");
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports.first().kind == EDatabaseError::Kind::LockWaitTimeout, qPrintable(errors.join('\n')));
        QCOMPARE(rootFlags(), QString(kBlocked));
        QVERIFY(form->PodeDesfazer());

        other.Rollback();
        undoBy("ctrl+z code field");
        QCOMPARE(errors.size(), 1);
        QCOMPARE(rootFlags(), QString(kMix));
        QVERIFY(!form->PodeDesfazer());
    }

    // The operator in the audit row is the account the program runs as. Every desk logs in with the
    // one database account, so that column is the only record of who changed a customer: the
    // variables a shell lets anyone set (USERNAME on Windows, USER on Unix) must not change it.
    void auditOperatorIsTheAccountNotTheEnvironment()
    {
        const auto operador = [] {
            return TestDb::scalar("SELECT usuarioSistema FROM liberacoes_log ORDER BY id DESC LIMIT 1").toString();
        };
        filtrar("11222333");
        QTest::mouseClick(form->btnBloquear, Qt::LeftButton);
        const QString conta = operador();
        QVERIFY(!conta.isEmpty());

        const QByteArray username = qgetenv("USERNAME");
        const QByteArray user = qgetenv("USER");
        qputenv("USERNAME", "chefe");
        qputenv("USER", "chefe");
        QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        const QString depois = operador();
        for (const auto& [name, value] : {std::pair{"USERNAME", username}, std::pair{"USER", user}}) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
        QCOMPARE(lastLogRow().value(0), QString("S"));
        QCOMPARE(depois, conta);
    }

    // One row per release, block and undo, with who, where, when and the flags overwritten.
    void auditRows()
    {
        filtrar("11222333");
        QTest::mouseClick(form->btnBloquear, Qt::LeftButton);
        QCOMPARE(lastLogRow(),
                 (QStringList{"N", "11222333", "6", "[[null,\"5\"],[\"\",\"6\"],[\"S\",\"1,4,7\"],[\"s\",\"3\"]]"}));
        // Read with the program's account, whose name the row holds.
        const QStringList who =
            TestDb::rows(TestDb::deskSettings(), "SELECT usuarioBanco = CURRENT_USER(), usuarioSistema, maquina, "
                                                 "CAST(quando AS CHAR), TIMESTAMPDIFF(SECOND, quando, NOW(6)) "
                                                 "FROM liberacoes_log")
                .value(0);
        QCOMPARE(who.value(0), QString("1"));
        QVERIFY(!who.value(1).isEmpty());
        QCOMPARE(who.value(2), QSysInfo::machineHostName());
        QVERIFY2(QRegularExpression("\\.\\d{6}$").match(who.value(3)).hasMatch(), qPrintable(who.value(3)));
        QVERIFY2(who.value(4).toInt() >= 0 && who.value(4).toInt() < 60, qPrintable(who.value(4)));

        filtrar("44555666");
        QCOMPARE(status(), QString("Desfazer"));
        QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        QCOMPARE(lastLogRow(), (QStringList{"S", "44555666", "1", "[[\"N\",\"8\"]]"}));
        undoBy("link");
        QCOMPARE(lastLogRow(), (QStringList{"D", "44555666", "1", "[[\"S\",\"8\"]]"}));
        QCOMPARE(logRows(), 3);

        filtrar("44555666");
        const QString line = QStringLiteral("Última alteração: Desfeito por %1@%2 em ").arg(who.value(1), who.value(2));
        QVERIFY2(status().startsWith(line), qPrintable(status()));
        filtrar("11222333000262");
        QVERIFY2(status().startsWith(QStringLiteral("Última alteração: Bloqueado por %1@%2 em ")
                                         .arg(who.value(1), who.value(2))),
                 qPrintable(status()));
        QVERIFY2(status().endsWith(" (código 11222333). Histórico"), qPrintable(status()));
    }

    // A deadlock on one server (1213) is what a certification conflict is on a cluster: the
    // whole transaction runs again. A lock wait timeout (1205) is reported at once. When every
    // try fails, nothing of the change and no audit row remains, and the status line claims
    // nothing.
    void conflictOnOneServer_data()
    {
        QTest::addColumn<unsigned>("code");
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("expectedTries");
        QTest::newRow("deadlock once") << 1213u << 1 << 2;
        QTest::newRow("deadlock every try") << 1213u << Liberacao::kTentativas << Liberacao::kTentativas;
        QTest::newRow("lock wait timeout") << 1205u << 1 << 1;
    }

    void conflictOnOneServer()
    {
        QFETCH(unsigned, code);
        QFETCH(int, failures);
        QFETCH(int, expectedTries);
        filtrar(QStringLiteral("11222333"));
        const int rows = logRows();
        int tries = 0;
        form->GanchosDeTeste().antesDoCommit = [&](TZConnection&) {
            if (++tries <= failures)
                throw EDatabaseError::FromServer(code, QStringLiteral("texto do servidor"));
        };
        QTest::mouseClick(form->btnBloquear, Qt::LeftButton);
        form->GanchosDeTeste().antesDoCommit = nullptr;
        QCOMPARE(tries, expectedTries);
        const bool succeeded = failures < expectedTries;
        if (succeeded) {
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
            QCOMPARE(rootFlags(), QString::fromLatin1(kBlocked));
            QCOMPARE(logRows(), rows + 1);
            QVERIFY2(status().contains(QLatin1String("Bloqueado")), qPrintable(status()));
        } else {
            QCOMPARE(errors.size(), 1);
            QVERIFY2(errors[0].contains(QLatin1String("texto do servidor")), qPrintable(errors[0]));
            QCOMPARE(rootFlags(), QString::fromLatin1(kMix));
            QCOMPARE(logRows(), rows);
            QVERIFY2(status().isEmpty(), qPrintable(status()));
        }
    }

    // Without the audit table everything works as before and nothing else is written, where the
    // session learnt of the missing table from a filter run (one that finds out in the change is in
    // tests/rules/test_audit.cpp).
    void noAuditTable()
    {
        TestDb::exec("DROP TABLE liberacoes_log");
        const QStringList before = tables();
        filtrar("11222333");
        QCOMPARE(status(), QString());
        QTest::mouseClick(form->btnBloquear, Qt::LeftButton);
        QCOMPARE(rootFlags(), QString(kBlocked));
        undoBy("ctrl+z code field");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(rootFlags(), QString(kMix));
        QCOMPARE(tables(), before);
        QCOMPARE(TestDb::scalar("SELECT COUNT(*) FROM configuracoes").toInt(), 0);
    }

    // audit=required: without the table, an error before anything changes.
    void auditRequired_data()
    {
        QTest::addColumn<bool>("table");
        QTest::newRow("no table, release window") << false;
        QTest::newRow("table present") << true;
    }

    void auditRequired()
    {
        QFETCH(bool, table);
        TestDb::writeIni("audit=required\n");
        if (!table)
            TestDb::exec("DROP TABLE liberacoes_log");
        filtrar("11222333");
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QTest::mouseClick(form->btnBloquear, Qt::LeftButton);
        QCOMPARE(errors.size(), table ? 0 : 1);
        if (!table)
            QCOMPARE(reports.first().nativeCode, 1146u);
        QCOMPARE(form->PodeDesfazer(), table);
        QCOMPARE(rootFlags(), QString(table ? kBlocked : kMix));
        if (table)
            QCOMPARE(logRows(), 1);
    }

    // The newest change that reached a customer shown: of the code, of its root, or of a CNPJ
    // within the root shown.
    void lastChangeLine_data()
    {
        QTest::addColumn<QStringList>("changes"); // code, action, who, machine, when; oldest first
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("line");
        const QString suporte3 = "suporte3|PC-SUPORTE3|2026-12-14 10:33:59.999999";
        QTest::newRow("newest of the code")
            << QStringList{"11222333|S|suporte1|PC-1|2026-12-13 09:00:00", "11222333|N|" + suporte3,
                           "44555666|S|suporte2|PC-2|2026-12-15 08:00:00"}
            << "11222333" << "Última alteração: Bloqueado por suporte3@PC-SUPORTE3 em 14/12/2026 10:33.";
        QTest::newRow("release") << QStringList{"11222333|S|" + suporte3} << "11222333"
                                 << "Última alteração: Liberado por suporte3@PC-SUPORTE3 em 14/12/2026 10:33.";
        QTest::newRow("undo") << QStringList{"11222333|D|" + suporte3} << "11222333"
                              << "Última alteração: Desfeito por suporte3@PC-SUPORTE3 em 14/12/2026 10:33.";
        QTest::newRow("root, seen from a branch")
            << QStringList{"11222333000181|S|suporte1|PC-1|2026-12-13 09:00:00", "11222333|N|" + suporte3}
            << "11222333000181"
            << "Última alteração: Bloqueado por suporte3@PC-SUPORTE3 em 14/12/2026 10:33 (código 11222333).";
        QTest::newRow("branch, seen from the root")
            << QStringList{"11222333|S|suporte1|PC-1|2026-12-13 09:00:00", "11222333000262|N|" + suporte3}
            << "11222333"
            << "Última alteração: Bloqueado por suporte3@PC-SUPORTE3 em 14/12/2026 10:33 (código 11222333000262).";
        QTest::newRow("another branch is not this customer")
            << QStringList{"11222333000181|S|suporte1|PC-1|2026-12-13 09:00:00", "11222333000262|N|" + suporte3}
            << "11222333000181" << "Última alteração: Liberado por suporte1@PC-1 em 13/12/2026 09:00.";
        QTest::newRow("other roots") << QStringList{"11222334|N|" + suporte3, "11222332000181|N|" + suporte3}
                                     << "11222333" << "";
        QTest::newRow("none") << QStringList{"44555666|N|" + suporte3} << "11222333" << "";
    }

    void lastChangeLine()
    {
        QFETCH(QStringList, changes);
        QFETCH(QString, shown);
        QFETCH(QString, line);
        for (const QString& change : changes) {
            const QStringList f = change.split('|');
            TestDb::exec(QStringLiteral("INSERT INTO liberacoes_log (quando, usuarioBanco, usuarioSistema, maquina, "
                                        "codigo, acao, licencas, anteriores) VALUES ('%5', 'quelvaris@%', '%3', "
                                        "'%4', '%1', '%2', 1, '[]')")
                             .arg(f[0], f[1], f[2], f[3], f[4]));
        }
        filtrar(shown);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        // The history's link follows a last change.
        QCOMPARE(status(), line.isEmpty() ? line : line + " Histórico");
    }
};

QTEST_MAIN(TestUndo)
#include "test_undo.moc"
