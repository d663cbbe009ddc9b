#include "TApplication.h"

#include "BusyScope.h"
#include "ErrorBox.h"
#include "Fonts.h"
#include "TZConnection.h"

#include <QThread>

QPointer<QWidget> TApplication::MainForm;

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

namespace {

// The wait cursor while the program waits for the database.
class WaitCursor : public BusyIndicator
{
public:
    void Busy(bool busy) override
    {
        QCoreApplication* app = QCoreApplication::instance();
        // The cursor belongs to the GUI thread; a connection used elsewhere leaves it alone.
        if (!qobject_cast<QApplication*>(app) || QThread::currentThread() != app->thread())
            return;
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    }
};

} // namespace

void InstallWaitCursor()
{
    static WaitCursor cursor;
    BusyScope::SetIndicator(&cursor);
}
