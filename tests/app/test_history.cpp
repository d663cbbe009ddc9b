// The customer's history dialog opened from the release window, and the reason a change asks for,
// against a root of two branches whose licences were mixed on purpose.
#include "ErrorBox.h"
#include "Liberacao.h"
#include "MixedRoot.h"
#include "ModalDriver.h"
#include "PlatformDefaults.h"
#include "TDBGridEx.h"
#include "TGlyphButton.h"
#include "TZConnection.h"
#include "TZQuery.h"
#include "TestDb.h"
#include "TfrmHistorico.h"
#include "TfrmMotivo.h"
#include "Unit1.h"
#include "WindowHelpers.h"

#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

#include <memory>

using namespace MixedRoot;

class TestHistory : public QObject
{
    Q_OBJECT

    std::unique_ptr<TForm1> form;
    QStringList errors;

    QString status() { return WindowHelpers::StatusText(form.get()); }
    void filtrar(const QString& code) { WindowHelpers::Filtrar(form.get(), code); }

    void focus(QWidget* widget)
    {
        form->activateWindow(); // back from a dialog
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        widget->setFocus();
        QTRY_VERIFY(widget->hasFocus());
    }

    // A window made anew after the settings file changed.
    void reopen(const QString& extraLines)
    {
        form.reset();
        TestDb::writeIni(extraLines);
        form = std::make_unique<TForm1>();
        form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    // Two changes of the root and one of a branch, made from another desk's session.
    static void someChanges()
    {
        TZConnection other;
        other.SetSettings(TestDb::settings());
        Liberacao::Executar(other, "11222333", false, {}, "Inadimplente");
        Liberacao::Executar(other, "11222333000262", true);
        Liberacao::Executar(other, "44555666", true);
    }

    static QStringList lines(const QString& text) { return text.split('\n', Qt::SkipEmptyParts); }

    // Typed key by key, accented letters included (keyClicks takes ASCII alone).
    static void type(QWidget* widget, const QString& text)
    {
        for (const QChar c : text) {
            if (c.unicode() < 128)
                QTest::keyClick(widget, c.toLatin1());
            else
                QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }

private slots:
    void initTestCase()
    {
        ErrorBox::SetRecorder([this](const ErrorBox::Report& report) { errors << report.message; });
    }

    void init()
    {
        MixedRoot::load();
        errors.clear();
        reopen(QString());
    }

    void cleanup() { form.reset(); }

    // By the link beside the last change, or by F8 wherever the focus is: the root's changes, newest
    // first, with what each did; Esc closes, and the window is as it was.
    void opensByLinkAndKey_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("link") << "link";
        QTest::newRow("F8 in the code field") << "code field";
        QTest::newRow("F8 in the grid") << "grid";
    }

    void opensByLinkAndKey()
    {
        QFETCH(QString, how);
        someChanges();
        filtrar("11222333");
        QVERIFY2(status().endsWith(". Histórico"), qPrintable(status()));
        const QRect geometry = form->lStatus->geometry();
        QStringList shown;
        QString title;
        ModalDriver driver([&](QWidget* modal) {
            auto* dialog = qobject_cast<TfrmHistorico*>(modal);
            QVERIFY(dialog);
            title = dialog->windowTitle();
            QCOMPARE(ModalDriver::FocusName(modal), QString("DBGrid1"));
            for (int row = 0; row < dialog->zqHistorico->RecordCount(); ++row) {
                dialog->zqHistorico->SetRecNo(row + 1);
                shown << dialog->zqHistorico->FieldByName("acao").DisplayText();
            }
            ModalDriver::Key(modal, Qt::Key_Escape);
        });
        if (how == QLatin1String("link")) {
            emit form->lStatus->linkActivated(QStringLiteral("historico"));
        } else {
            QWidget* target = how == QLatin1String("grid") ? static_cast<QWidget*>(form->DBGridEx1)
                                                           : static_cast<QWidget*>(form->edtCodigo);
            focus(target);
            QTest::keyClick(target, Qt::Key_F8);
            QCOMPARE(form->edtCodigo->text(), QString("11222333"));
        }
        QVERIFY(driver.Ran());
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(title, QString("Histórico do código 11222333"));
        QCOMPARE(shown, (QStringList{"Liberou", "Bloqueou"}));
        QCOMPARE(form->lStatus->geometry(), geometry);
        QCOMPARE(form->zqClientes->RecordCount(), 2);
    }

    // Ctrl+C: the marked rows, or every row, as tab-separated text under a header line.
    void copiesRowsForASpreadsheet_data()
    {
        QTest::addColumn<int>("marked"); // rows marked with Shift+Down from the first; -1: Ctrl+A
        QTest::addColumn<int>("copied");
        QTest::newRow("none marked: all") << 0 << 4;
        QTest::newRow("all marked") << -1 << 4;
        QTest::newRow("two marked") << 1 << 2;
        QTest::newRow("three marked") << 2 << 3;
    }

    void copiesRowsForASpreadsheet()
    {
        QFETCH(int, marked);
        QFETCH(int, copied);
        TZConnection other;
        other.SetSettings(TestDb::settings());
        for (const QString& reason : {QString("Pedido\tdo cliente"), QString("Pagou"), QString("Atrasou\nde novo")})
            Liberacao::Executar(other, "11222333", reason == QLatin1String("Pagou"), {}, reason);
        Liberacao::Executar(other, "11222333000181", true);
        filtrar("11222333");
        QApplication::clipboard()->clear();
        ModalDriver driver([&](QWidget* modal) {
            for (int i = 0; i < marked; ++i)
                ModalDriver::Key(modal, Qt::Key_Down, Qt::ShiftModifier);
            if (marked < 0)
                ModalDriver::Key(modal, Qt::Key_A, Qt::ControlModifier);
            ModalDriver::Key(modal, Qt::Key_C, Qt::ControlModifier);
            ModalDriver::Key(modal, Qt::Key_Escape);
        });
        focus(form->edtCodigo);
        QTest::keyClick(form->edtCodigo, Qt::Key_F8);
        QVERIFY(driver.Ran());
        const QStringList text = lines(QApplication::clipboard()->text());
        QCOMPARE(text.value(0), QString("Quando\tO que\tCódigo\tLicenças\tMódulos\tQuem\tConta do banco\tMotivo"));
        QCOMPARE(text.size(), copied + 1);
        for (const QString& line : text)
            QCOMPARE(line.count('\t'), 7);
        QVERIFY2(text.value(1).contains("\tLiberou\t11222333000181\t5\tEST, FIN, NFE, OS, PDV\t"),
                 qPrintable(text.value(1)));
        if (copied == 4)
            QVERIFY2(text.value(4).endsWith("\tPedido do cliente"), qPrintable(text.value(4)));
    }

    // No audit table, or an account that may not read it: no link, and F8 says why in one line on
    // the status line, with no error box and no dialog.
    void outOfReachSaysWhyOnTheStatusLine_data()
    {
        QTest::addColumn<QString>("table"); // "missing", or the right the account holds on it
        QTest::addColumn<QString>("script");
        QTest::newRow("no table") << "missing" << "db/audit.sql";
        QTest::newRow("INSERT alone") << "INSERT" << "db/grants.sql";
    }

    void outOfReachSaysWhyOnTheStatusLine()
    {
        QFETCH(QString, table);
        QFETCH(QString, script);
        TestDb::AuditOutOfReach outOfReach(QStringLiteral("_hist"), table);
        ConnectionSettings account = outOfReach.account;
        if (table != QLatin1String("missing"))
            someChanges();
        form.reset();
        const QString ini = TestDb::writeIni();
        QFile file(ini);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(file.readAll());
        file.close();
        text.replace(QRegularExpression("\nuser=[^\n]*"), "\nuser=" + account.user);
        text.replace(QRegularExpression("\npassword=[^\n]*"), "\npassword=" + account.password);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
        file.close();
        form = std::make_unique<TForm1>();
        form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));

        filtrar("11222333");
        QVERIFY2(!form->lStatus->text().contains("historico"), qPrintable(form->lStatus->text()));
        ModalDriver driver([](QWidget* modal) { ModalDriver::Key(modal, Qt::Key_Escape); });
        focus(form->edtCodigo);
        QTest::keyClick(form->edtCodigo, Qt::Key_F8);
        QTest::qWait(50);
        QVERIFY(!driver.Ran());
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QVERIFY2(status().contains(script) && !status().contains('\n'), qPrintable(status()));
    }

    // The reason's flow, setting by answer: nothing asked with motivo=nao; Esc writes nothing; an
    // empty answer goes through unless the setting demands one. What was given is in the change's
    // own audit row and on the last-change line.
    void reasonFlow_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("answer"); // "typed", "empty" or "cancelled"
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("written");
        QTest::addColumn<QString>("stored"); // the audit row's motivo ("<null>" for none)
        for (const QString& answer : {QString("typed"), QString("empty"), QString("cancelled")}) {
            QTest::addRow("nao, %s", qPrintable(answer)) << "nao" << answer << false << true << "<null>";
            QTest::addRow("opcional, %s", qPrintable(answer))
                << "opcional" << answer << true << (answer != QLatin1String("cancelled"))
                << (answer == QLatin1String("typed") ? "Cliente pagou às 14h" : "<null>");
            QTest::addRow("obrigatorio, %s", qPrintable(answer))
                << "obrigatorio" << answer << true << (answer == QLatin1String("typed"))
                << (answer == QLatin1String("typed") ? "Cliente pagou às 14h" : "<null>");
        }
    }

    void reasonFlow()
    {
        QFETCH(QString, setting);
        QFETCH(QString, answer);
        QFETCH(bool, asked);
        QFETCH(bool, written);
        QFETCH(QString, stored);
        reopen("motivo=" + setting + "\n");
        filtrar("11222333");
        QString warning;
        ModalDriver driver([&](QWidget* modal) {
            auto* dialog = qobject_cast<TfrmMotivo*>(modal);
            QVERIFY(dialog);
            QCOMPARE(ModalDriver::FocusName(modal), QString("cbMotivo"));
            if (answer == QLatin1String("typed"))
                type(dialog->cbMotivo->lineEdit(), "  Cliente pagou às 14h ");
            if (answer != QLatin1String("cancelled")) {
                ModalDriver::Key(modal, Qt::Key_Return);
                if (!ModalDriver::IsOpen(modal))
                    return;
                warning = dialog->lAviso->text(); // refused: the operator may still cancel
            }
            ModalDriver::Key(modal, Qt::Key_Escape);
        });
        QTest::mouseClick(form->btnBloquear, Qt::LeftButton);
        QCOMPARE(driver.Ran(), asked);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(rootFlags(), QString(written ? kBlocked : kMix));
        QCOMPARE(logRows(), written ? 1 : 0);
        QCOMPARE(form->PodeDesfazer(), written);
        if (setting == QLatin1String("obrigatorio") && answer == QLatin1String("empty"))
            QVERIFY2(warning.startsWith("Informe o motivo"), qPrintable(warning));
        if (!written)
            return;
        const QVariant reason = TestDb::scalar("SELECT motivo FROM liberacoes_log");
        QCOMPARE(reason.isNull() ? QString("<null>") : reason.toString(), stored);
        QTest::mouseClick(form->btnFiltrar, Qt::LeftButton);
        QCOMPARE(status().contains("Motivo: \"Cliente pagou às 14h\". Histórico"), stored != QLatin1String("<null>"));
    }

    // The dialog offers the operator's recent reasons, newest first; one picked is the one written.
    // The undo that follows asks nothing, whatever the setting.
    void recentReasonIsPickedAndUndoAsksNothing()
    {
        TZConnection mine;
        mine.SetSettings(TestDb::settings());
        Liberacao::Executar(mine, "44555666", true, {}, "Suspenso pelo financeiro");
        Liberacao::Executar(mine, "44555666", false, {}, "Liberado pelo gerente");
        reopen("motivo=obrigatorio\n");
        filtrar("11222333");
        QStringList offered;
        ModalDriver driver([&](QWidget* modal) {
            auto* dialog = qobject_cast<TfrmMotivo*>(modal);
            QVERIFY(dialog);
            QCOMPARE(dialog->cbMotivo->currentText(), QString());
            for (int i = 0; i < dialog->cbMotivo->count(); ++i)
                offered << dialog->cbMotivo->itemText(i);
            ModalDriver::Key(modal, Qt::Key_Down);
            ModalDriver::Key(modal, Qt::Key_Down);
            ModalDriver::Key(modal, Qt::Key_Return);
        });
        QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        QVERIFY(driver.Ran());
        QCOMPARE(offered, (QStringList{"Liberado pelo gerente", "Suspenso pelo financeiro"}));
        QCOMPARE(MixedRoot::lastLogRow().value(0), QString("S"));
        QCOMPARE(TestDb::scalar("SELECT motivo FROM liberacoes_log ORDER BY id DESC LIMIT 1").toString(),
                 QString("Suspenso pelo financeiro"));

        ModalDriver none([](QWidget* modal) { ModalDriver::Key(modal, Qt::Key_Escape); });
        focus(form->edtCodigo);
        QTest::keyClick(form->edtCodigo, Qt::Key_Z, Qt::ControlModifier);
        QTest::qWait(50);
        QVERIFY(!none.Ran());
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(rootFlags(), QString(kMix));
    }

    // Asked for a reason where the audit table cannot keep one: refused before the operator types,
    // with what the DBA must run, and nothing written.
    void reasonWithoutItsColumnIsRefusedBeforeAsking()
    {
        TestDb::exec("ALTER TABLE liberacoes_log DROP COLUMN motivo");
        reopen("motivo=opcional\n");
        filtrar("11222333");
        ModalDriver driver([](QWidget* modal) { ModalDriver::Key(modal, Qt::Key_Escape); });
        QTest::mouseClick(form->btnLiberar, Qt::LeftButton);
        QTest::qWait(50);
        QVERIFY(!driver.Ran());
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.value(0).contains("audit.sql") && errors.value(0).contains("Nada foi alterado"),
                 qPrintable(errors.value(0)));
        QCOMPARE(rootFlags(), QString(kMix));
        QCOMPARE(logRows(), 0);
    }
};

QTEST_MAIN(TestHistory)
#include "test_history.moc"
