#include "ModalDriver.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>
#include <QtTest>

ModalDriver::ModalDriver(std::function<void(QWidget*)> action, QObject* parent)
    : QObject(parent)
    , m_action(std::move(action))
{
    // Runs only inside the modal loop that the test is about to start.
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &ModalDriver::poll);
    m_timer.start();
}

ModalDriver::~ModalDriver()
{
    m_timer.stop();
}

void ModalDriver::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    m_timer.stop();
    // A user acts on a window that has come up and taken the keyboard.
    if (!QTest::qWaitForWindowActive(modal))
        qWarning("ModalDriver: the modal window did not become active; acting on it anyway");
    // A window shown just before may still receive its own, late activation and take the
    // keyboard back: let that settle, and bring the modal window forward again if it did.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QTest::qWait(20);
        if (QApplication::activeWindow() == modal)
            break;
        modal->activateWindow();
        (void)QTest::qWaitForWindowActive(modal);
    }
    QPointer<QWidget> guard(modal);
    m_ran = true;
    m_action(modal);
    if (guard && IsOpen(guard)) {
        if (auto* dialog = qobject_cast<QDialog*>(guard.data()))
            dialog->done(0);
        else
            guard->hide();
        QTest::qFail("the modal window was left open by the test's actions", __FILE__, __LINE__);
    }
}

void ModalDriver::Key(QWidget* modal, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QWidget* target = QApplication::focusWidget();
    if (!target || target->window() != modal)
        target = modal;
    QTest::keyClick(target, key, modifiers);
}

void ModalDriver::Click(QWidget* control)
{
    QTest::mouseClick(control, Qt::LeftButton);
}

bool ModalDriver::IsOpen(QWidget* modal)
{
    QCoreApplication::processEvents();
    return modal && modal->isVisible();
}

QString ModalDriver::FocusName(QWidget* modal)
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus->window() != modal)
        return QString();
    return focus->objectName();
}
