#include "ErrorBox.h"
#include "Exception.h"
#include "Liberacao.h"
#include "ModalDriver.h"
#include "SqlFormatter.h"
#include "TGlyphButton.h"
#include "TZConnection.h"
#include "TZQuery.h"
#include "TestDb.h"
#include "TfrmConexao.h"
#include "UlstAuxiliar.h"
#include "Unit1.h"
#include "WindowHelpers.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The desk beside the vendor's other systems on one database: idle, it holds nothing a DBA's
// ALTER TABLE waits for; a DBA's lock ends the desk's wait well before read_timeout, with a message
// that names the table and says that nothing was written.
class TestIdleSession : public QObject
{
    Q_OBJECT

    std::unique_ptr<TForm1> form;
    std::unique_ptr<TZConnection> dba;
    QStringList errors;

    static constexpr const char* kCodigo = "11222333";
    static constexpr int kReadTimeout = 4;

    static ConnectionSettings root()
    {
        ConnectionSettings s = TestDb::settings();
        s.user = qEnvironmentVariable("TARVELO_TEST_ROOT_USER", QStringLiteral("root"));
        s.password.clear();
        return s;
    }

    void filtrar() { WindowHelpers::Filtrar(form.get(), QString::fromLatin1(kCodigo)); }

    QString flags()
    {
        QString text;
        for (const QStringList& row : TestDb::rows("SELECT atualizar FROM licencas ORDER BY idLicenca"))
            text += row.value(0);
        return text;
    }

    int auditRows() { return TestDb::scalar("SELECT COUNT(*) FROM liberacoes_log").toInt(); }

    // Empty when no session on this program's database has a transaction open, and a DBA's
    // ALTER TABLE with a one-second lock wait goes through on every table the desk uses; what
    // stood in the way otherwise.
    QString heldByTheDesk()
    {
        const QString open = QString::fromUtf8(
            dba->FirstValue("SELECT GROUP_CONCAT(trx_mysql_thread_id) FROM information_schema.INNODB_TRX "
                            "WHERE trx_mysql_thread_id IN (SELECT ID FROM information_schema.PROCESSLIST "
                            "WHERE DB = "
                            + SqlFormatter(*dba).Literal(TestDb::databaseName()) + ")"));
        if (!open.isEmpty())
            return QStringLiteral("open transaction in session %1").arg(open);
        for (const char* table : {"licencas", "pessoas", "cidades", "configuracoes", "liberacoes_log"}) {
            try {
                TestDb::execOn(*dba, QStringLiteral("ALTER TABLE %1 COMMENT = 'manutencao'").arg(QLatin1String(table)));
            } catch (const EDatabaseError& e) {
                if (e.nativeCode() == 1146) // a table this case does without
                    continue;
                return QStringLiteral("ALTER TABLE %1: %2").arg(QLatin1String(table), e.message());
            }
        }
        return QString();
    }

    // Opens a picker, waits for every row of its list, ticks "Armazenar Consulta" and, with the
    // list still open, asks what the desk holds.
    QString heldWithThePickerOpen(TGlyphButton* button)
    {
        QString held = QStringLiteral("the list did not open");
        ModalDriver driver([&](QWidget* modal) {
            auto* lista = qobject_cast<TlstAuxiliar*>(modal);
            lista->zrqAuxiliar->FetchAll();
            QTest::mouseClick(lista->cbConsulta, Qt::LeftButton);
            held = heldByTheDesk();
            ModalDriver::Key(modal, Qt::Key_Escape);
        });
        QTest::mouseClick(button, Qt::LeftButton);
        return held;
    }

private slots:
    void initTestCase()
    {
        ErrorBox::SetRecorder([this](const ErrorBox::Report& report) { errors << report.message; });
    }

    void init()
    {
        TestDb::create(false);
        TestDb::runFile(QStringLiteral(TARVELO_SOURCE_DIR "/db/audit.sql"));
        TestDb::exec("INSERT INTO cidades VALUES (1, 'Goiânia', 'GO')");
        TestDb::exec("INSERT INTO pessoas (idPessoa, razaoSocial, nomeFantasia, cpfCnpj, codCidade) VALUES "
                     "(1, 'Padaria São João Ltda', 'Pão Quente', '11222333000181', 1),"
                     "(2, 'Padaria São João Filial', NULL, '11222333000262', 1)");
        TestDb::exec("INSERT INTO licencas (idPessoa, codModulo, atualizar) VALUES "
                     "(1, 'FIN', 'N'), (1, 'EST', 'N'), (2, 'PDV', 'S')");
        TestDb::writeIni(QStringLiteral("read_timeout=%1\n").arg(kReadTimeout));
        dba = std::make_unique<TZConnection>();
        dba->SetSettings(root());
        TestDb::execOn(*dba, QStringLiteral("SET SESSION lock_wait_timeout = 1"));
        errors.clear();
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        filtrar();
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
    }

    void cleanup()
    {
        if (dba && dba->Connected()) {
            try {
                TestDb::execOn(*dba, QStringLiteral("UNLOCK TABLES"));
            } catch (...) {
            }
        }
        form.reset();
        Form1 = nullptr;
        dba.reset();
    }

    // After each action the operator may leave the desk for the night.
    void nothingHeldWhileIdle_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("Filtrar") << "filtrar";
        QTest::newRow("Liberar") << "liberar";
        QTest::newRow("Bloquear") << "bloquear";
        QTest::newRow("undo") << "desfazer";
        QTest::newRow("all customers list open") << "clientes";
        QTest::newRow("released customers list open") << "liberados";
        QTest::newRow("Testar in the connection dialog") << "testar";
    }

    void nothingHeldWhileIdle()
    {
        QFETCH(QString, action);
        QString held;
        if (action == QLatin1String("liberar")) {
            QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        } else if (action == QLatin1String("bloquear")) {
            QTest::mouseClick(form->btnBloquear, Qt::LeftButton);
        } else if (action == QLatin1String("desfazer")) {
            QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
            emit form->lStatus->linkActivated(QStringLiteral("desfazer")); // the status line's "Desfazer"
            QVERIFY2(WindowHelpers::StatusText(form.get()).startsWith(QLatin1String("Desfeito")),
                     qPrintable(WindowHelpers::StatusText(form.get())));
        } else if (action == QLatin1String("clientes")) {
            held = heldWithThePickerOpen(form->btnClentes);
        } else if (action == QLatin1String("liberados")) {
            held = heldWithThePickerOpen(form->btnLiberados);
        } else if (action == QLatin1String("testar")) {
            QTemporaryDir dir;
            TfrmConexao dialog(form.get(), dir.filePath(QStringLiteral("tarvelo.ini")));
            const ConnectionSettings s = TestDb::settings();
            dialog.edtServidores->setText(s.socket.isEmpty() ? s.host : s.socket);
            dialog.edtPorta->setValue(s.port);
            dialog.edtBanco->setText(s.database);
            dialog.edtUsuario->setText(s.user);
            dialog.edtSenha->setText(s.password);
            ModalDriver::Click(dialog.btnTestar);
            QVERIFY2(dialog.lResultado->text().contains(QLatin1String("bem-sucedida"), Qt::CaseInsensitive),
                     qPrintable(dialog.lResultado->text()));
        }
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        if (held.isEmpty())
            held = heldByTheDesk();
        QVERIFY2(held.isEmpty(), qPrintable(held));
        // And the desk goes on as before.
        filtrar();
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(WindowHelpers::ColumnValues(form->zqClientes, QStringLiteral("idPessoa")), (QStringList{"1", "2"}));
    }

    // The session's lock waits: the server's own when shorter, else a third of half of read_timeout,
    // so that the waits of one exchange end together before it.
    void lockWaitsEndBeforeReadTimeout_data()
    {
        QTest::addColumn<int>("readTimeout");
        QTest::addColumn<QString>("expected"); // innodb_lock_wait_timeout, lock_wait_timeout
        // The test server keeps MariaDB's defaults: 50 for rows, a year for tables.
        QTest::newRow("short read timeout bounds both") << 4 << "1,1";
        QTest::newRow("the server's shorter row wait stays") << 400 << "50,66";
    }

    void lockWaitsEndBeforeReadTimeout()
    {
        QFETCH(int, readTimeout);
        QFETCH(QString, expected);
        TestDb::writeIni(QStringLiteral("read_timeout=%1\n").arg(readTimeout));
        filtrar(); // another read_timeout: a new session
        QCOMPARE(
            QString::fromUtf8(form->ZConnection->FirstValue("SELECT CONCAT(@@SESSION.innodb_lock_wait_timeout, ',', "
                                                            "@@SESSION.lock_wait_timeout)")),
            expected);
    }

    // A DBA's table lock: the desk's wait ends within the bound, the message names the table (where
    // the DBA loaded METADATA_LOCK_INFO, which says who holds it; else a table, unnamed) and says
    // that nothing was written, nothing is written when the lock goes, and the desk works again.
    void tableLockedByTheDba_data()
    {
        QTest::addColumn<QString>("lock");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("table");
        QTest::newRow("licences locked, Filtrar") << "licencas WRITE" << "filtrar" << "licencas";
        QTest::newRow("customers locked, Filtrar") << "pessoas WRITE" << "filtrar" << "pessoas";
        QTest::newRow("licences read-locked, Liberar") << "licencas READ" << "liberar" << "licencas";
        QTest::newRow("audit table read-locked, Liberar") << "liberacoes_log READ" << "liberar" << "liberacoes_log";
        QTest::newRow("audit table read-locked, undo") << "liberacoes_log READ" << "desfazer" << "liberacoes_log";
    }

    void tableLockedByTheDba()
    {
        QFETCH(QString, lock);
        QFETCH(QString, action);
        QFETCH(QString, table);
        if (action == QLatin1String("desfazer")) {
            QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        }
        const QString before = flags();
        const int audit = auditRows();
        TestDb::execOn(*dba, QStringLiteral("LOCK TABLES %1").arg(lock));
        QElapsedTimer clock;
        clock.start();
        if (action == QLatin1String("filtrar"))
            QTest::mouseClick(form->btnFiltrar, Qt::LeftButton);
        else if (action == QLatin1String("liberar"))
            QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        else
            emit form->lStatus->linkActivated(QStringLiteral("desfazer")); // the status line's "Desfazer"
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed < kReadTimeout * 1000, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
        QCOMPARE(errors.size(), 1);
        const bool named =
            TestDb::scalar("SELECT COUNT(*) FROM information_schema.PLUGINS WHERE PLUGIN_NAME = 'METADATA_LOCK_INFO'")
                .toInt()
            > 0;
        const QString said = named ? QStringLiteral("A tabela %1 está bloqueada por outra sessão").arg(table)
                                   : QStringLiteral("Uma tabela usada pela operação está bloqueada por outra sessão");
        QVERIFY2(errors.first().contains(said), qPrintable(errors.first()));
        QVERIFY2(errors.first().contains(QLatin1String("nada foi gravado")), qPrintable(errors.first()));

        TestDb::execOn(*dba, QStringLiteral("UNLOCK TABLES"));
        QTest::qWait(300);
        QCOMPARE(flags(), before);
        QCOMPARE(auditRows(), audit);
        if (action == QLatin1String("desfazer"))
            QVERIFY(form->PodeDesfazer());
        errors.clear();
        filtrar();
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(WindowHelpers::ColumnValues(form->zqClientes, QStringLiteral("idPessoa")), (QStringList{"1", "2"}));
    }

    // Without the audit table (or with one the account cannot read) the last change cannot be
    // read: a kept session stops asking, so that the read it rode with still ends in its own
    // exchange, and a table the DBA creates later shows at the next "Filtrar".
    void auditTableMissingThenCreated()
    {
        TestDb::exec("DROP TABLE liberacoes_log");
        for (int run = 0; run < 2; ++run) {
            QTest::mouseClick(form->btnFiltrar, Qt::LeftButton);
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
            QVERIFY2(!WindowHelpers::StatusText(form.get()).contains(QStringLiteral("Última alteração")),
                     qPrintable(WindowHelpers::StatusText(form.get())));
            const QString held = heldByTheDesk();
            QVERIFY2(held.isEmpty(), qPrintable(held));
        }
        TestDb::runFile(QStringLiteral(TARVELO_SOURCE_DIR "/db/audit.sql"));
        TestDb::exec("INSERT INTO liberacoes_log (usuarioBanco, usuarioSistema, maquina, codigo, acao, licencas, "
                     "anteriores) VALUES ('quelvaris', 'suporte3', 'PC-SUPORTE3', '11222333', 'S', 1, '[]')");
        for (int run = 0; run < 2; ++run) {
            QTest::mouseClick(form->btnFiltrar, Qt::LeftButton);
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
            QVERIFY2(WindowHelpers::StatusText(form.get()).contains(QStringLiteral("Liberado por suporte3@PC-SUPORTE3")),
                     qPrintable(WindowHelpers::StatusText(form.get())));
        }
        const QString held = heldByTheDesk();
        QVERIFY2(held.isEmpty(), qPrintable(held));
    }
};

QTEST_MAIN(TestIdleSession)
#include "test_idle_session.moc"
