#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QWidget;

// Acts on the next modal window as a user would, while the test itself calls exec()/ShowModal()
// and then checks the result it returns:
//
//     ModalDriver driver([](QWidget* modal) { ModalDriver::Key(modal, Qt::Key_Escape); });
//     QCOMPARE(form.ShowModal(), int(mrCancel));
//     QVERIFY(driver.Ran());
//
// Create it before showing the window; the action runs once, with the modal window on screen
// and active. A window that the action leaves open is closed by force and the test fails, so
// a test never hangs on a modal loop.
class ModalDriver : public QObject
{
    Q_OBJECT
public:
    explicit ModalDriver(std::function<void(QWidget* modal)> action, QObject* parent = nullptr);
    ~ModalDriver() override;

    // Whether the action has run (false when no modal window was shown).
    bool Ran() const { return m_ran; }

    // A key press and release sent where the keyboard sends it: the focused control of the
    // modal window, or the window itself when none of its controls has the focus.
    static void Key(QWidget* modal, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // A left mouse click in the middle of a control (a disabled control ignores it, as for a user).
    static void Click(QWidget* control);
    // Lets the events already posted run (a modal result closes the window after the current
    // event) and tells whether the window is still shown.
    static bool IsOpen(QWidget* modal);
    // The objectName of the control that has the keyboard focus in the window ("" for none).
    static QString FocusName(QWidget* modal);

private:
    void poll();

    std::function<void(QWidget*)> m_action;
    QTimer m_timer;
    bool m_ran = false;
};
