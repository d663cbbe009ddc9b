/*
 * Runs the message window TfrmMensagemTime through modal showings and checks its buttons,
 * captions, focus, size and result. A test sets up a form, creates a ModalDriver with a lambda,
 * and calls ShowModal, which blocks while the lambda looks at the window and closes it. The driver
 * has to exist before ShowModal, because its polling timer fires inside that modal loop. Countdown
 * ticks are made by calling TimerFecharTimer directly, so a row of five seconds need not wait for
 * them. Table-driven tests take their kinds, intervals and expected results from the matching
 * _data slot.
 */
#include "ErrorBox.h"
#include "ModalDriver.h"
#include "TGlyphButton.h"
#include "UfrmMensagemTime.h"

#include <QFrame>
#include <QLabel>
#include <QTimer>
#include <QWindow>
#include <QtTest>

namespace {

// The enabled buttons of the panel the kind shows, in tab order.
QString enabledButtons(const TfrmMensagemTime& form)
{
    QStringList names;
    // The fixed order makes the result comparable as one string: a question with both buttons free
    // gives "BtnCancel BtnOk", never the reverse.
    for (TGlyphButton* button : {form.BtnSair, form.BtnCancel, form.BtnOk}) {
        // isVisibleTo ignores whether the form itself is shown, so buttons of the hidden panel are
        // left out while those of the chosen one count. It takes a non-const widget, hence the
        // cast.
        if (button->isVisibleTo(const_cast<TfrmMensagemTime*>(&form)) && button->isEnabled())
            names << button->objectName();
    }
    // An empty string means that everything is locked, which the tables write as "".
    return names.join(QLatin1Char(' '));
}

QString counting(const char* caption, quint32 seconds)
{
    // The first arg fills %1 and the second fills %2: counting("Ok", 5) gives "Ok (5s)".
    return QStringLiteral("%1 (%2s)").arg(QLatin1String(caption)).arg(seconds);
}

// Presses keys or clicks buttons as listed: "Enter", "Esc", "Tab" or a button's name.
void act(TfrmMensagemTime& form, QWidget* modal, const QString& steps)
{
    // Steps run in order, and a key goes to whatever has the focus at that moment, so "Tab Enter"
    // presses the button that Tab has reached. An empty list does nothing.
    for (const QString& step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // A step that is not one of the three keys is taken as an object name, so it must match a
        // child of the form. Clicking a disabled button is a valid step: rows use it to show that
        // a lock holds.
        if (step == QLatin1String("Enter"))
            ModalDriver::Key(modal, Qt::Key_Return);
        else if (step == QLatin1String("Esc"))
            ModalDriver::Key(modal, Qt::Key_Escape);
        else if (step == QLatin1String("Tab"))
            ModalDriver::Key(modal, Qt::Key_Tab);
        else
            ModalDriver::Click(form.findChild<QWidget*>(step));
    }
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, and init and cleanup run around each row, so one row's errors don't count against
// the next.
class TestMensagem : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Set once for the whole run. The lambda holds this, so the recorder depends on the test
        // object staying alive.
        ErrorBox::SetRecorder([this](const QString& message) { m_errors << message; });
    }
    void init() { m_errors.clear(); }
    // A message recorded during a test fails it here even when its own comparisons passed, and the
    // messages become the failure text, one per line.
    void cleanup() { QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n')))); }

    void countdown_data();
    void countdown();
    void keys_data();
    void keys();
    void focusStartsAfreshAtEveryShowing();
    void intervaloZeroKeepsWhatTheLastShowingLeft();
    void countdownLeftRunningByAnEarlierShowing();
    void newCountdownStartsWithoutTheEarlierLocks();
    void intervaloLoweredDuringTheCountdown_data();
    void intervaloLoweredDuringTheCountdown();
    void sizing();
    void closeRequestRefused_data();
    void closeRequestRefused();

private:
    // Filled by the recorder, emptied by init and checked by cleanup.
    QStringList m_errors;
};

// Each kind with and without a countdown: the showing, every tick, and the end of the countdown.
void TestMensagem::countdown_data()
{
    QTest::addColumn<int>("tipo");
    QTest::addColumn<quint32>("intervalo");
    QTest::addColumn<bool>("bloquear");
    // Written the way enabledButtons returns them; the same value is expected after each tick but
    // the last.
    QTest::addColumn<QString>("enabled");    // at the showing
    QTest::addColumn<QString>("focus");      // at the showing
    QTest::addColumn<bool>("openAtEnd");     // after the last tick
    QTest::addColumn<QString>("focusAtEnd"); // when it stays open; then Enter is pressed
    QTest::addColumn<int>("result");
    // The typed parameters matter: Qt Test wants each streamed value to have exactly its column's
    // type, and a plain 0 would be an int where the column holds a quint32.
    auto row = [](const char* name, TTipoMensagem tipo, quint32 intervalo, bool bloquear, const char* enabled,
                  const char* focus, bool openAtEnd, const char* focusAtEnd, int result) {
        QTest::newRow(name) << int(tipo) << intervalo << bloquear << QString(enabled) << QString(focus) << openAtEnd
                            << QString(focusAtEnd) << result;
    };
    const char* both = "BtnCancel BtnOk";

    row("aviso", tmAviso, 0, false, "BtnSair", "BtnSair", true, "BtnSair", mrCancel);
    // A counting warning locks its one button, so nothing has the focus. The end of the countdown
    // frees "Sair" but leaves the window open.
    row("aviso 5s", tmAviso, 5, false, "", "", true, "BtnSair", mrCancel);
    row("aviso 1s", tmAviso, 1, false, "", "", true, "BtnSair", mrCancel);
    row("pergunta", tmPergunta, 0, false, both, "BtnCancel", true, "BtnCancel", mrCancel);
    // BloquearTudo has no effect without a countdown: both buttons stay enabled.
    row("pergunta, BloquearTudo, 0s", tmPergunta, 0, true, both, "BtnCancel", true, "BtnCancel", mrCancel);
    // Here the countdown locks "Ok" alone. Its end moves the focus from "Cancelar" to "Ok", so the
    // final Enter gives mrOk, where the row without a countdown gives mrCancel.
    row("pergunta 5s", tmPergunta, 5, false, "BtnCancel", "BtnCancel", true, "BtnOk", mrOk);
    row("pergunta 5s, BloquearTudo", tmPergunta, 5, true, "", "", true, "BtnOk", mrOk);
    row("pergunta 1s", tmPergunta, 1, false, "BtnCancel", "BtnCancel", true, "BtnOk", mrOk);
    row("pergunta automatica", tmPerguntaAutomatico, 0, false, both, "BtnOk", true, "BtnOk", mrOk);
    // The automatic question closes itself at the last tick with mrOk, so there is no focus left
    // to compare.
    row("pergunta automatica 5s", tmPerguntaAutomatico, 5, false, both, "BtnOk", false, "", mrOk);
    // BloquearTudo locks "Cancelar" here and leaves "Ok" free, so the user can hurry the answer
    // but not refuse it.
    row("pergunta automatica 5s, BloquearTudo", tmPerguntaAutomatico, 5, true, "BtnOk", "BtnOk", false, "", mrOk);
    row("pergunta automatica 1s", tmPerguntaAutomatico, 1, false, both, "BtnOk", false, "", mrOk);
    row("aviso automatico", tmAvisoAutomatico, 0, false, "BtnSair", "BtnSair", true, "BtnSair", mrCancel);
    // The automatic warning closes itself with mrCancel, the same result its button gives, and the
    // next row shows that BloquearTudo doesn't lock that button.
    row("aviso automatico 3s", tmAvisoAutomatico, 3, false, "BtnSair", "BtnSair", false, "", mrCancel);
    row("aviso automatico 3s, BloquearTudo", tmAvisoAutomatico, 3, true, "BtnSair", "BtnSair", false, "", mrCancel);
}

void TestMensagem::countdown()
{
    QFETCH(int, tipo);
    QFETCH(quint32, intervalo);
    QFETCH(bool, bloquear);
    QFETCH(QString, enabled);
    QFETCH(QString, focus);
    QFETCH(bool, openAtEnd);
    QFETCH(QString, focusAtEnd);
    QFETCH(int, result);

    TfrmMensagemTime form;
    form.SetTipo(TTipoMensagem(tipo));
    form.SetMensagem(QStringLiteral("Deseja continuar?"));
    form.SetIntervalo(intervalo);
    form.SetBloquearTudo(bloquear);
    // Both warning kinds use the panel with "Sair"; both question kinds use the one with
    // "Cancelar" and "Ok".
    const bool aviso = tipo == tmAviso || tipo == tmAvisoAutomatico;

    // The lambda runs within ShowModal below, while the locals it refers to still exist. A failed
    // QCOMPARE returns from the lambda alone; ModalDriver then closes the window left open, so
    // ShowModal still comes back.
    ModalDriver driver([&](QWidget* modal) {
        QCOMPARE(form.panelMensagem->isVisible(), aviso);
        QCOMPARE(form.imgAviso->isVisible(), aviso);
        QCOMPARE(form.panelPergunta->isVisible(), !aviso);
        QCOMPARE(form.imgPergunta->isVisible(), !aviso);
        QCOMPARE(enabledButtons(form), enabled);
        QCOMPARE(ModalDriver::FocusName(modal), focus);
        QCOMPARE(form.TimerFechar->isActive(), intervalo > 0);
        // Both captions are compared for each kind, so the countdown has to write to the button on
        // the hidden panel too.
        QCOMPARE(form.BtnOk->text(), intervalo ? counting("Ok", intervalo) : QStringLiteral("Ok"));
        QCOMPARE(form.BtnSair->text(), intervalo ? counting("Sair", intervalo) : QStringLiteral("Sair"));

        // For 5 seconds left runs 4, 3, 2, 1; for 1 second the body is skipped. For 0 the unsigned
        // subtraction wraps to a huge number, and the test of intervalo is what keeps the loop
        // from starting.
        for (quint32 left = intervalo - 1; intervalo && left > 0; --left) {
            form.TimerFecharTimer();
            QCOMPARE(form.BtnSair->text(), counting("Sair", left));
            QCOMPARE(form.BtnOk->text(), counting("Ok", left));
            QCOMPARE(enabledButtons(form), enabled);
            QVERIFY(ModalDriver::IsOpen(modal));
        }
        if (intervalo) {
            // The tick that would show 0 seconds ends the countdown instead, so "(0s)" never
            // appears in the expected captions.
            form.TimerFecharTimer();
            QVERIFY(!form.TimerFechar->isActive());
            QCOMPARE(ModalDriver::IsOpen(modal), openAtEnd);
            if (!openAtEnd)
                return;
            // The end lifts the locks whether or not BloquearTudo was set.
            QCOMPARE(enabledButtons(form), aviso ? QStringLiteral("BtnSair") : QStringLiteral("BtnCancel BtnOk"));
            QCOMPARE(form.BtnSair->text(), QStringLiteral("Sair"));
            QCOMPARE(form.BtnOk->text(), QStringLiteral("Ok"));
        }
        // Without a countdown nothing has moved the focus since the showing, so those rows give
        // the same name in both focus columns.
        QCOMPARE(ModalDriver::FocusName(modal), focusAtEnd);
        ModalDriver::Key(modal, Qt::Key_Return);
    });
    QCOMPARE(form.ShowModal(), result);
    // Shows that the lambda was reached. Otherwise a ShowModal that returned at once with the
    // expected result would pass with nothing checked.
    QVERIFY(driver.Ran());
    QVERIFY(!form.isVisible());
}

// Enter, Esc and clicks before the end of the countdown. A window they leave open is then
// taken to the end of its countdown and, if still open, left with Esc.
void TestMensagem::keys_data()
{
    QTest::addColumn<int>("tipo");
    QTest::addColumn<quint32>("intervalo");
    QTest::addColumn<bool>("bloquear");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("closes"); // through the steps alone
    // For rows that stay open, this is the result of the final tick or of the closing Esc, not of
    // the steps.
    QTest::addColumn<int>("result");
    auto row = [](const char* name, TTipoMensagem tipo, quint32 intervalo, bool bloquear, const char* steps,
                  bool closes, int result) {
        QTest::newRow(name) << int(tipo) << intervalo << bloquear << QString(steps) << closes << result;
    };

    row("aviso: Enter", tmAviso, 0, false, "Enter", true, mrCancel);
    row("aviso: Esc", tmAviso, 0, false, "Esc", true, mrCancel);
    // Enter, Esc and a click on the locked button must each leave the window open. After five
    // ticks "Sair" is free again and Esc gives mrCancel.
    row("aviso 5s: Enter", tmAviso, 5, false, "Enter", false, mrCancel);
    row("aviso 5s: Esc", tmAviso, 5, false, "Esc", false, mrCancel);
    row("aviso 5s: click Sair", tmAviso, 5, false, "BtnSair", false, mrCancel);

    row("pergunta: Enter on Cancelar", tmPergunta, 0, false, "Enter", true, mrCancel);
    row("pergunta: Tab to Ok, Enter", tmPergunta, 0, false, "Tab Enter", true, mrOk);
    row("pergunta: Esc", tmPergunta, 0, false, "Esc", true, mrCancel);
    // Esc means "Cancelar" even when the focus is on "Ok".
    row("pergunta: Tab to Ok, Esc", tmPergunta, 0, false, "Tab Esc", true, mrCancel);
    row("pergunta: click Ok", tmPergunta, 0, false, "BtnOk", true, mrOk);
    row("pergunta 5s: Enter on Cancelar", tmPergunta, 5, false, "Enter", true, mrCancel);
    row("pergunta 5s: Esc", tmPergunta, 5, false, "Esc", true, mrCancel);
    // The click on the locked "Ok" must not be remembered: the window is later left with Esc, and
    // the result is mrCancel.
    row("pergunta 5s: click Ok", tmPergunta, 5, false, "BtnOk", false, mrCancel);
    row("pergunta 5s, BloquearTudo: Enter", tmPergunta, 5, true, "Enter", false, mrCancel);
    row("pergunta 5s, BloquearTudo: Esc", tmPergunta, 5, true, "Esc", false, mrCancel);
    row("pergunta 5s, BloquearTudo: click Cancelar", tmPergunta, 5, true, "BtnCancel", false, mrCancel);

    row("pergunta automatica 5s: Enter", tmPerguntaAutomatico, 5, false, "Enter", true, mrOk);
    row("pergunta automatica 5s: Esc", tmPerguntaAutomatico, 5, false, "Esc", true, mrCancel);
    row("pergunta automatica 5s: click Cancelar", tmPerguntaAutomatico, 5, false, "BtnCancel", true, mrCancel);
    // With "Cancelar" locked Esc is refused, and the five ticks that follow answer with mrOk.
    row("pergunta automatica 5s, BloquearTudo: Esc", tmPerguntaAutomatico, 5, true, "Esc", false, mrOk);

    row("aviso automatico 3s: Enter", tmAvisoAutomatico, 3, false, "Enter", true, mrCancel);
    row("aviso automatico 3s: Esc", tmAvisoAutomatico, 3, false, "Esc", true, mrCancel);
}

void TestMensagem::keys()
{
    QFETCH(int, tipo);
    QFETCH(quint32, intervalo);
    QFETCH(bool, bloquear);
    QFETCH(QString, steps);
    QFETCH(bool, closes);
    QFETCH(int, result);

    TfrmMensagemTime form;
    form.SetTipo(TTipoMensagem(tipo));
    form.SetMensagem(QStringLiteral("Mensagem"));
    form.SetIntervalo(intervalo);
    form.SetBloquearTudo(bloquear);

    ModalDriver driver([&](QWidget* modal) {
        act(form, modal, steps);
        QCOMPARE(!ModalDriver::IsOpen(modal), closes);
        if (closes)
            return;
        // The steps make no ticks themselves, so the full number is needed to reach the end.
        for (quint32 i = 0; i < intervalo; ++i)
            form.TimerFecharTimer();
        // An automatic kind has closed itself by now and gets no Esc, which keeps its own result.
        if (ModalDriver::IsOpen(modal))
            ModalDriver::Key(modal, Qt::Key_Escape);
    });
    QCOMPARE(form.ShowModal(), result);
    QVERIFY(driver.Ran());
    // "Sair" stops the countdown; "Ok" and "Cancelar" leave it running with the window hidden.
    if (closes && intervalo)
        QCOMPARE(form.TimerFechar->isActive(), tipo != tmAvisoAutomatico);
}

// The shared instance is shown again and again: a question starts on "Cancelar" even when the
// last one was answered from "Ok".
void TestMensagem::focusStartsAfreshAtEveryShowing()
{
    TfrmMensagemTime form;
    form.SetTipo(tmPergunta);
    form.SetMensagem(QStringLiteral("Continuar?"));
    {
        // Tab moves from "Cancelar" to "Ok", so this showing ends with the focus away from where
        // the next one has to start.
        ModalDriver driver([&](QWidget* modal) { act(form, modal, QStringLiteral("Tab Enter")); });
        QCOMPARE(form.ShowModal(), int(mrOk));
    }
    ModalDriver driver([](QWidget* modal) {
        QCOMPARE(ModalDriver::FocusName(modal), QStringLiteral("BtnCancel"));
        ModalDriver::Key(modal, Qt::Key_Return);
    });
    QCOMPARE(form.ShowModal(), int(mrCancel));
}

// Without a countdown a showing leaves the buttons as the last countdown left them.
void TestMensagem::intervaloZeroKeepsWhatTheLastShowingLeft()
{
    TfrmMensagemTime form;
    form.SetTipo(tmPerguntaAutomatico);
    form.SetMensagem(QStringLiteral("Gravar?"));
    form.SetIntervalo(2);
    form.SetBloquearTudo(true);
    {
        // The first tick writes "Ok (1s)"; the second closes the window without restoring the
        // caption or freeing "Cancelar". The next showing finds both as they are.
        ModalDriver driver([&](QWidget*) {
            form.TimerFecharTimer();
            form.TimerFecharTimer();
        });
        QCOMPARE(form.ShowModal(), int(mrOk));
    }

    form.SetIntervalo(0);
    form.SetBloquearTudo(false);
    ModalDriver driver([&](QWidget* modal) {
        // The timer already stopped when the first showing closed itself, so there is no countdown
        // for this showing to stop, and nothing resets the buttons.
        QVERIFY(!form.TimerFechar->isActive());
        QCOMPARE(form.BtnOk->text(), QStringLiteral("Ok (1s)"));
        QCOMPARE(enabledButtons(form), QStringLiteral("BtnOk"));
        ModalDriver::Key(modal, Qt::Key_Escape); // "Cancelar" is still locked
        QVERIFY(ModalDriver::IsOpen(modal));
        ModalDriver::Key(modal, Qt::Key_Return);
    });
    QCOMPARE(form.ShowModal(), int(mrOk));
}

// A showing closed through "Cancelar" leaves its countdown running; a later showing without a
// countdown stops it, so that one never answers by itself nor keeps the earlier locks.
void TestMensagem::countdownLeftRunningByAnEarlierShowing()
{
    TfrmMensagemTime form;
    form.SetTipo(tmPergunta);
    form.SetMensagem(QStringLiteral("Excluir?"));
    form.SetIntervalo(5);
    {
        ModalDriver driver([](QWidget* modal) { ModalDriver::Key(modal, Qt::Key_Escape); });
        QCOMPARE(form.ShowModal(), int(mrCancel));
    }
    // Unlike the test above, the timer is still active when the next showing begins. Stopping it
    // there is what brings back the captions and frees "Ok".
    QVERIFY(form.TimerFechar->isActive());
    form.TimerFecharTimer(); // the hidden window keeps counting
    QCOMPARE(form.BtnOk->text(), QStringLiteral("Ok (4s)"));

    form.SetTipo(tmPerguntaAutomatico);
    form.SetIntervalo(0);
    ModalDriver driver([&](QWidget* modal) {
        QVERIFY(!form.TimerFechar->isActive());
        QCOMPARE(enabledButtons(form), QStringLiteral("BtnCancel BtnOk"));
        QCOMPARE(form.BtnOk->text(), QStringLiteral("Ok"));
        QCOMPARE(form.BtnSair->text(), QStringLiteral("Sair"));
        // The focus follows the new kind, an automatic question, and not the "Cancelar" of the
        // earlier one.
        QCOMPARE(ModalDriver::FocusName(modal), QStringLiteral("BtnOk"));
        ModalDriver::Key(modal, Qt::Key_Escape);
    });
    QCOMPARE(form.ShowModal(), int(mrCancel));
}

// A question's countdown closed with "Cancelar" still runs hidden with "Ok" locked; an automatic
// question shown next with a countdown (and everything else locked) must still answer by itself.
void TestMensagem::newCountdownStartsWithoutTheEarlierLocks()
{
    TfrmMensagemTime form;
    form.SetTipo(tmPergunta);
    form.SetMensagem(QStringLiteral("Excluir?"));
    form.SetIntervalo(5);
    {
        ModalDriver driver([](QWidget* modal) { ModalDriver::Key(modal, Qt::Key_Escape); });
        QCOMPARE(form.ShowModal(), int(mrCancel));
    }
    // Confirms the starting point: without this lock left over, the rest of the test would prove
    // nothing.
    QVERIFY(!form.BtnOk->isEnabled());

    form.SetTipo(tmPerguntaAutomatico);
    form.SetIntervalo(2);
    form.SetBloquearTudo(true);
    ModalDriver driver([&](QWidget*) {
        QCOMPARE(enabledButtons(form), QStringLiteral("BtnOk"));
        // The count starts again from the new interval of 2 seconds, not from what remained of the
        // earlier 5.
        QCOMPARE(form.BtnOk->text(), QStringLiteral("Ok (2s)"));
        form.TimerFecharTimer();
        QCOMPARE(form.BtnOk->text(), QStringLiteral("Ok (1s)"));
        // No key is pressed in this showing, so mrOk can come from the countdown alone.
        form.TimerFecharTimer();
    });
    QCOMPARE(form.ShowModal(), int(mrOk));
}

// Intervalo set to 0 (or below the seconds already counted) while the countdown runs: the
// next tick ends the countdown as if it had reached its end.
void TestMensagem::intervaloLoweredDuringTheCountdown_data()
{
    QTest::addColumn<int>("tipo");
    // Seconds counted before the interval is lowered.
    QTest::addColumn<int>("ticksBefore");
    QTest::addColumn<quint32>("loweredTo");
    QTest::addColumn<bool>("openAtEnd");
    QTest::addColumn<QString>("focusAtEnd");
    QTest::addColumn<int>("result"); // then Enter, when still open

    QTest::newRow("aviso, to 0") << int(tmAviso) << 1 << 0u << true << "BtnSair" << int(mrCancel);
    QTest::newRow("pergunta, to 0") << int(tmPergunta) << 1 << 0u << true << "BtnOk" << int(mrOk);
    QTest::newRow("pergunta automatica, to 0") << int(tmPerguntaAutomatico) << 1 << 0u << false << "" << int(mrOk);
    QTest::newRow("aviso automatico, to 0") << int(tmAvisoAutomatico) << 1 << 0u << false << "" << int(mrCancel);
    QTest::newRow("aviso, to 0 before the first tick") << int(tmAviso) << 0 << 0u << true << "BtnSair" << int(mrCancel);
    // Three seconds are already counted when the interval becomes 3, so the next tick is the
    // fourth and past the limit. It still has to end the countdown.
    QTest::newRow("aviso, to 3 after 3 ticks") << int(tmAviso) << 3 << 3u << true << "BtnSair" << int(mrCancel);
}

void TestMensagem::intervaloLoweredDuringTheCountdown()
{
    QFETCH(int, tipo);
    QFETCH(int, ticksBefore);
    QFETCH(quint32, loweredTo);
    QFETCH(bool, openAtEnd);
    QFETCH(QString, focusAtEnd);
    QFETCH(int, result);

    TfrmMensagemTime form;
    form.SetTipo(TTipoMensagem(tipo));
    form.SetMensagem(QStringLiteral("Aguarde"));
    // Longer than the ticks of the rows, which make three at most, so the countdown is still
    // running when it is lowered.
    form.SetIntervalo(10);
    ModalDriver driver([&](QWidget* modal) {
        for (int i = 0; i < ticksBefore; ++i)
            form.TimerFecharTimer();
        form.SetIntervalo(loweredTo);
        form.TimerFecharTimer();
        QVERIFY(!form.TimerFechar->isActive());
        QCOMPARE(ModalDriver::IsOpen(modal), openAtEnd);
        if (!openAtEnd)
            return;
        QCOMPARE(form.BtnSair->text(), QStringLiteral("Sair"));
        QCOMPARE(form.BtnOk->text(), QStringLiteral("Ok"));
        QCOMPARE(ModalDriver::FocusName(modal), focusAtEnd);
        ModalDriver::Key(modal, Qt::Key_Return);
    });
    QCOMPARE(form.ShowModal(), result);
    QVERIFY(driver.Ran());
}

// The window takes the size of its message at every showing, never below 200 x 140 outside,
// centred over the main window; the buttons keep to the bottom right.
void TestMensagem::sizing()
{
    QWidget main;
    main.setGeometry(100, 80, 700, 500);
    main.show();
    main.activateWindow();
    // The window must be up and placed before its frame can be compared with the centre of the
    // form.
    QVERIFY(QTest::qWaitForWindowActive(&main));

    TfrmMensagemTime form;
    form.SetTipo(tmPergunta);
    // Expected sizes come from the label's own font, so they hold whichever font the system
    // supplies.
    const QFontMetrics metrics(form.lMensagem->font());
    const QString longLine = QStringLiteral("Segunda linha, bem mais comprida que a primeira, para alargar a janela");

    // Wider than the minimum, not higher: only the width follows the label.
    form.SetMensagem(QStringLiteral("Primeira linha\n") + longLine);
    ModalDriver twoLines([&](QWidget* modal) {
        const QRect label = form.lMensagem->geometry();
        QCOMPARE(label.topLeft(), QPoint(70, 5));
        QVERIFY(label.width() >= metrics.horizontalAdvance(longLine));
        QVERIFY(label.height() >= 2 * metrics.height());
        // Between two and three line heights: the long line has widened the window and was not
        // wrapped onto a third line.
        QVERIFY(label.height() < 3 * metrics.height());
        // The label starts 70 pixels in and leaves 4 at its right, so a label 400 wide gives a
        // form 474 wide. This is the inner width, while the minimum is measured with the frame.
        QCOMPARE(form.width(), label.width() + 74);
        QCOMPARE(modal->frameGeometry().height(), 140);
        QCOMPARE(form.panelPergunta->geometry(), QRect(0, form.height() - 39, form.width(), 39));
        // QRect::right() is one less than the true edge, hence the + 1. "Ok" ends 10 pixels from
        // the border and "Cancelar" 103 further left.
        QCOMPARE(form.BtnOk->geometry().right() + 1, form.width() - 10);
        QCOMPARE(form.BtnCancel->geometry().right() + 1, form.width() - 113);
        // Halving odd sizes can shift a centre by a pixel each way, so a distance of 2 is
        // accepted.
        QVERIFY((modal->frameGeometry().center() - main.frameGeometry().center()).manhattanLength() <= 2);
        ModalDriver::Key(modal, Qt::Key_Escape);
    });
    QCOMPARE(form.ShowModal(), int(mrCancel));

    // Higher than the minimum, not wider.
    // Eight lines: more than the minimum holds with any font of the forms' size.
    form.SetMensagem(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8"));
    // The driver of the showing before is still alive, but it stopped its timer when it acted, so
    // it doesn't touch this window.
    ModalDriver sixLines([&](QWidget* modal) {
        const QRect label = form.lMensagem->geometry();
        QVERIFY(label.height() >= 8 * metrics.height());
        // The 50 pixels are 5 above the label and 45 below it, 39 of them taken by the button
        // panel.
        QCOMPARE(form.height(), label.height() + 50);
        QCOMPARE(modal->frameGeometry().width(), 200);
        ModalDriver::Key(modal, Qt::Key_Escape);
    });
    QCOMPARE(form.ShowModal(), int(mrCancel));

    form.SetTipo(tmAviso);
    form.SetMensagem(QStringLiteral("Ok?"));
    ModalDriver shortMessage([&](QWidget* modal) {
        // Both minimums apply at once, so the window also has to shrink back after the larger
        // messages. The warning's panel is 40 high, one more than the question's.
        QCOMPARE(modal->frameGeometry().size(), QSize(200, 140));
        QCOMPARE(form.panelMensagem->geometry(), QRect(0, form.height() - 40, form.width(), 40));
        QCOMPARE(form.BtnSair->geometry().right() + 1, form.width() - 10);
        QVERIFY((modal->frameGeometry().center() - main.frameGeometry().center()).manhattanLength() <= 2);
        ModalDriver::Key(modal, Qt::Key_Escape);
    });
    QCOMPARE(form.ShowModal(), int(mrCancel));
}

// The window manager's close request (Alt+F4, a close command) leaves the window open, and
// claims nothing on the rest of the desktop.
void TestMensagem::closeRequestRefused_data()
{
    QTest::addColumn<int>("tipo");
    QTest::addColumn<quint32>("intervalo");
    QTest::addColumn<int>("result"); // after the request, through Esc (and the end when locked)

    QTest::newRow("pergunta") << int(tmPergunta) << 0u << int(mrCancel);
    // Esc works here after two ticks have freed "Sair"; the question above makes no ticks and
    // takes Esc at once.
    QTest::newRow("aviso 2s, locked") << int(tmAviso) << 2u << int(mrCancel);
}

void TestMensagem::closeRequestRefused()
{
    QFETCH(int, tipo);
    QFETCH(quint32, intervalo);
    QFETCH(int, result);

    TfrmMensagemTime form;
    form.SetTipo(TTipoMensagem(tipo));
    form.SetMensagem(QStringLiteral("Aguarde"));
    form.SetIntervalo(intervalo);
    QVERIFY(!(form.windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint)));
    ModalDriver driver([&](QWidget* modal) {
        // Asks twice, through the native window and then through the widget. Both calls return
        // false when the close event is refused.
        QVERIFY(!modal->windowHandle()->close());
        QVERIFY(!modal->close());
        QVERIFY(ModalDriver::IsOpen(modal));
        // A refused request must leave no result behind either, since the showing goes on.
        QCOMPARE(form.ModalResult(), int(mrNone));
        for (quint32 i = 0; i < intervalo; ++i)
            form.TimerFecharTimer();
        ModalDriver::Key(modal, Qt::Key_Escape);
    });
    QCOMPARE(form.ShowModal(), result);
}

// Creates the QApplication and runs the slots. The .moc include below is needed because a Q_OBJECT
// class is defined in this .cpp file.
QTEST_MAIN(TestMensagem)
#include "test_mensagem.moc"
