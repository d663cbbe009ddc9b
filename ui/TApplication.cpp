#include "TApplication.h"

#include "ErrorBox.h"
#include "Fonts.h"
#include "TZConnection.h"

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Tarvelo"));
    RegisterTahoma();
    InstallWaitCursor();
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ErrorBox::ShowCurrentException();
        return false;
    }
}

void InstallWaitCursor()
{
    TZConnection::BusyHook = [](bool busy) {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            return;
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    };
}
