#pragma once

#include <QDialog>
#include <QHash>
#include <QPointer>

#include <functional>

class QInputMethodEvent;

enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };

// Key codes as the forms' handlers know them (virtual-key numbers).
enum TVirtualKey {
    VK_BACK = 8,
    VK_TAB = 9,
    VK_RETURN = 13,
    VK_ESCAPE = 27,
    VK_SPACE = 32,
    VK_LEFT = 37,
    VK_UP = 38,
    VK_RIGHT = 39,
    VK_DOWN = 40,
    VK_DELETE = 46,
    VK_F4 = 0x73,
    VK_F8 = 0x77,
};

// Virtual-key number of a key event (0 when it has none).
int VirtualKeyOf(int qtKey);
// The character a key press types, Windows style: Ctrl+letter gives its control code (Ctrl+C = 3).
QChar KeyCharOf(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text);

// A control's own visibility and enabled flags, not those inherited from its parents:
// a control of a window that is being shown counts as visible before it is on screen.
bool IsControlVisible(const QWidget* control);
bool IsControlEnabled(const QWidget* control);

// Valid component names start with a letter or "_" and hold only letters, digits and "_".
bool IsValidComponentName(const QString& name);
// Names a component, raising the invalid-name error for a bad name.
void SetComponentName(QObject* component, const QString& name);

// The base of every window of the program.
// - Key preview: every key reaches FormKeyDown before the focused control; a handler
//   consumes a key by setting it to 0. Enter on a focused button clicks it first.
// - Modal results: setting one while shown modally asks to close (FormCloseQuery decides,
//   after the current event has been handled); the close box asks for mrCancel.
// - Owned components are found by name (a control's objectName is its component name).
class TForm : public QDialog
{
    Q_OBJECT
public:
    explicit TForm(QWidget* owner = nullptr);
    ~TForm() override;

    bool KeyPreview = true;

    int ModalResult() const { return m_modalResult; }
    void SetModalResult(int result);
    // Shows modally; raises what FormShow raised (the window is then not shown).
    int ShowModal();
    int exec() override { return ShowModal(); }
    // Shows modelessly (the main window).
    void Show();
    bool IsShowing() const { return m_showing; }

    QObject* FindComponent(const QString& name) const;
    QWidget* ActiveControl() const;

    // Per-control key handlers, run after FormKeyDown: key down (virtual key) and key press (character).
    // Every character that reaches a control typed goes through its key press handler, also one
    // composed from a dead key or committed by an input method.
    void SetOnKeyDown(QWidget* control, std::function<void(int& key, Qt::KeyboardModifiers shift)> handler);
    void SetOnKeyPress(QWidget* control, std::function<void(QChar& key)> handler);


protected:
    virtual void FormShow() {}
    virtual void FormKeyDown(int& key, Qt::KeyboardModifiers shift)
    {
        Q_UNUSED(key);
        Q_UNUSED(shift);
    }
    virtual void FormCloseQuery(bool& canClose) { Q_UNUSED(canClose); }
    virtual void FormClose() {}

    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void checkModalResult();
    bool handleKey(QWidget* target, int qtKey, Qt::KeyboardModifiers modifiers, const QString& text);
    bool filterComposedText(QWidget* target, QInputMethodEvent* event);
    // The characters of a typed text that the control's key press handler lets through.
    QString typedThrough(QWidget* target, const QString& text);
    void commitFiltered(QWidget* target, QInputMethodEvent* event);

    int m_modalResult = mrNone;
    bool m_inModal = false;
    bool m_showing = false;
    bool m_shownByUs = false;
    bool m_checkPending = false;
    const QEvent* m_lastKey = nullptr;
    const QEvent* m_filteredCommit = nullptr;
    QPointer<QWidget> m_lastTarget;
    QHash<QWidget*, std::function<void(int&, Qt::KeyboardModifiers)>> m_keyDown;
    QHash<QWidget*, std::function<void(QChar&)>> m_keyPress;
};
