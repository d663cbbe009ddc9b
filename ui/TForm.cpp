#include "TForm.h"

#include "ErrorBox.h"
#include "Exception.h"
#include "Fonts.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QPushButton>
#include <QApplication>
#include <QCloseEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTimer>

#include <utility>

int VirtualKeyOf(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Backspace:
        return VK_BACK;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Escape:
        return VK_ESCAPE;
    case Qt::Key_Space:
        return VK_SPACE;
    case Qt::Key_Left:
        return VK_LEFT;
    case Qt::Key_Up:
        return VK_UP;
    case Qt::Key_Right:
        return VK_RIGHT;
    case Qt::Key_Down:
        return VK_DOWN;
    case Qt::Key_Delete:
        return VK_DELETE;
    case Qt::Key_PageUp:
        return 33;
    case Qt::Key_PageDown:
        return 34;
    case Qt::Key_End:
        return 35;
    case Qt::Key_Home:
        return 36;
    case Qt::Key_Insert:
        return 45;
    case Qt::Key_Shift:
        return 16;
    case Qt::Key_Control:
        return 17;
    case Qt::Key_Alt:
        return 18;
    default:
        break;
    }
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return 0x70 + (qtKey - Qt::Key_F1);
    if ((qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) || (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z))
        return qtKey;
    return 0;
}

QChar KeyCharOf(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text)
{
    if ((modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier) && qtKey >= Qt::Key_A
        && qtKey <= Qt::Key_Z)
        return QChar(qtKey - Qt::Key_A + 1);
    switch (qtKey) {
    case Qt::Key_Backspace:
        return QChar(8);
    case Qt::Key_Tab:
        return QChar(9);
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QChar(13);
    case Qt::Key_Escape:
        return QChar(27);
    default:
        break;
    }
    if (text.isEmpty())
        return QChar();
    const QChar c = text.at(0);
    if (c == QChar(127))
        return QChar();
    return c;
}

bool IsControlVisible(const QWidget* control)
{
    if (const TForm* form = qobject_cast<const TForm*>(control); form && form->IsShowing())
        return true;
    if (control->isWindow())
        return control->isVisible();
    return !(control->testAttribute(Qt::WA_WState_ExplicitShowHide) && control->testAttribute(Qt::WA_WState_Hidden));
}

bool IsControlEnabled(const QWidget* control)
{
    return !control->testAttribute(Qt::WA_ForceDisabled);
}

bool IsValidComponentName(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        const bool letter = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                            || c == QLatin1Char('_');
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!(letter || (i > 0 && digit)))
            return false;
    }
    return true;
}

void SetComponentName(QObject* component, const QString& name)
{
    if (!name.isEmpty() && !IsValidComponentName(name))
        throw EComponentError(QStringLiteral("'%1' não é um nome de componente válido.").arg(name));
    component->setObjectName(name);
}

TForm::TForm(QWidget* owner)
    : QDialog(owner)
{
    setFont(TahomaFont());
    qApp->installEventFilter(this);
}

TForm::~TForm()
{
    qApp->removeEventFilter(this);
}

void TForm::SetModalResult(int result)
{
    m_modalResult = result;
    if (result != mrNone && m_inModal && !m_checkPending) {
        // Decided once the current event is handled, as the modal loop does, so the focused
        // control's own handling of the same key still runs first.
        m_checkPending = true;
        QTimer::singleShot(0, this, [this] {
            m_checkPending = false;
            checkModalResult();
        });
    }
}

void TForm::checkModalResult()
{
    if (!m_inModal || m_modalResult == mrNone)
        return;
    try {
        bool canClose = true;
        FormCloseQuery(canClose);
        if (!canClose) {
            m_modalResult = mrNone;
            return;
        }
        FormClose();
    } catch (...) {
        m_modalResult = mrNone;
        ErrorBox::ShowCurrentException();
        return;
    }
    m_inModal = false;
    done(m_modalResult);
}

int TForm::ShowModal()
{
    m_modalResult = mrNone;
    m_showing = true;
    try {
        FormShow();
    } catch (...) {
        m_showing = false;
        throw;
    }
    m_showing = false;
    m_inModal = true;
    m_shownByUs = true;
    QDialog::exec();
    m_shownByUs = false;
    m_inModal = false;
    return m_modalResult;
}

void TForm::Show()
{
    m_showing = true;
    try {
        FormShow();
    } catch (...) {
        m_showing = false;
        throw;
    }
    m_showing = false;
    m_shownByUs = true;
    show();
    m_shownByUs = false;
}

void TForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_shownByUs && !event->spontaneous())
        Guarded([this] { FormShow(); });
}

void TForm::closeEvent(QCloseEvent* event)
{
    if (m_inModal) {
        // The close box asks for Cancel; FormCloseQuery decides as for every other way out.
        event->ignore();
        SetModalResult(mrCancel);
        return;
    }
    bool canClose = true;
    try {
        FormCloseQuery(canClose);
        if (canClose)
            FormClose();
    } catch (...) {
        ErrorBox::ShowCurrentException();
        canClose = false;
    }
    if (canClose)
        event->accept();
    else
        event->ignore();
}

void TForm::keyPressEvent(QKeyEvent* event)
{
    // Enter and Esc are routed by the forms' own handlers, never by the dialog's defaults.
    QWidget::keyPressEvent(event);
}

QObject* TForm::FindComponent(const QString& name) const
{
    if (name.isEmpty())
        return nullptr;
    // Owned components: everything built on this window, not what other windows own.
    QList<const QObject*> pending{this};
    while (!pending.isEmpty()) {
        const QObject* current = pending.takeFirst();
        for (QObject* child : current->children()) {
            if (child->objectName().compare(name, Qt::CaseInsensitive) == 0)
                return child;
            if (child->isWidgetType() && static_cast<QWidget*>(child)->isWindow())
                continue;
            pending.append(child);
        }
    }
    return nullptr;
}

QWidget* TForm::ActiveControl() const
{
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus->window() == this)
        return focus;
    return focusWidget();
}

void TForm::SetOnKeyDown(QWidget* control, std::function<void(int&, Qt::KeyboardModifiers)> handler)
{
    m_keyDown.insert(control, std::move(handler));
}

void TForm::SetOnKeyPress(QWidget* control, std::function<void(QChar&)> handler)
{
    m_keyPress.insert(control, std::move(handler));
}

bool TForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::InputMethod && watched->isWidgetType()
        && static_cast<QWidget*>(watched)->window() == this)
        return filterComposedText(static_cast<QWidget*>(watched), static_cast<QInputMethodEvent*>(event));
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    QWidget* target = static_cast<QWidget*>(watched);
    if (target->window() != this)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // A key is offered to the focus widget first and then, while ignored, to its parents:
    // handle each press once, at its first receiver.
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus->window() == this) {
        if (target != focus)
            return false;
    } else if (key == m_lastKey && m_lastTarget && target->isAncestorOf(m_lastTarget)) {
        return false;
    }
    m_lastKey = key;
    m_lastTarget = target;
    bool consumed = false;
    Guarded([&] { consumed = handleKey(target, key->key(), key->modifiers(), key->text()); });
    return consumed;
}

QString TForm::typedThrough(QWidget* target, const QString& text)
{
    auto handler = m_keyPress.find(target);
    if (handler == m_keyPress.end() || !handler.value())
        return text;
    QString kept;
    for (const QChar typed : text) {
        QChar c = typed;
        handler.value()(c);
        if (!c.isNull())
            kept += typed;
    }
    return kept;
}

void TForm::commitFiltered(QWidget* target, QInputMethodEvent* event)
{
    // Already through the handler: it must not see these characters a second time.
    const QEvent* saved = std::exchange(m_filteredCommit, event);
    QCoreApplication::sendEvent(target, event);
    m_filteredCommit = saved;
}

bool TForm::filterComposedText(QWidget* target, QInputMethodEvent* event)
{
    // A dead key followed by a letter, or an input method, commits its text without a key press:
    // each character still goes through the control's key press handler, as a typed one would.
    if (event->commitString().isEmpty() || event == m_filteredCommit)
        return false;
    bool consumed = false;
    Guarded([&] {
        const QString kept = typedThrough(target, event->commitString());
        if (kept == event->commitString())
            return;
        consumed = true;
        // What passes is committed in its place; the composition ends either way.
        QInputMethodEvent filtered;
        filtered.setCommitString(kept, event->replacementStart(), event->replacementLength());
        commitFiltered(target, &filtered);
    });
    return consumed;
}

bool TForm::handleKey(QWidget* target, int qtKey, Qt::KeyboardModifiers modifiers, const QString& text)
{
    const bool plainEnter = (qtKey == Qt::Key_Return || qtKey == Qt::Key_Enter)
                            && !(modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
    // Dialog keys first: Enter on a focused button clicks that button and goes no further.
    if (plainEnter) {
        // Push buttons only: a check box leaves Enter to the window (OK in a dialog).
        if (auto* button = qobject_cast<QPushButton*>(target)) {
            if (button->isEnabled()) {
                if (!QMetaObject::invokeMethod(button, "Click"))
                    button->click();
            }
            return true;
        }
    }

    int vk = VirtualKeyOf(qtKey);
    if (vk && KeyPreview) {
        FormKeyDown(vk, modifiers);
        if (vk == 0)
            return true;
    }
    if (vk) {
        auto handler = m_keyDown.find(target);
        if (handler != m_keyDown.end() && handler.value()) {
            handler.value()(vk, modifiers);
            if (vk == 0)
                return true;
        }
    }
    QChar c = KeyCharOf(qtKey, modifiers, text);
    // Tab moves the focus between controls; only a grid that takes Tab for itself sees it typed.
    const bool tab = (qtKey == Qt::Key_Tab || qtKey == Qt::Key_Backtab)
                     && !(modifiers & (Qt::ControlModifier | Qt::AltModifier));
    if (tab && !qobject_cast<QAbstractItemView*>(target))
        c = QChar();
    if (!c.isNull()) {
        auto handler = m_keyPress.find(target);
        if (handler != m_keyPress.end() && handler.value()) {
            if (text.size() > 1 && c == text.at(0)) {
                // One key that types several characters (a failed composition, some layouts):
                // each goes through the handler, and only what passes reaches the control.
                const QString kept = typedThrough(target, text);
                if (kept == text)
                    return false;
                if (!kept.isEmpty()) {
                    QInputMethodEvent insert;
                    insert.setCommitString(kept);
                    commitFiltered(target, &insert);
                }
                return true;
            }
            handler.value()(c);
            if (c.isNull())
                return true;
        }
    }
    return false;
}
