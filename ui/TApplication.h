#pragma once

#include <QApplication>
#include <QPointer>

// The application object: any failure that escapes an event handler ends here and is shown
// in the error box instead of ending the program. Also shows a wait cursor while the
// database works and makes the forms' font available.
class TApplication : public QApplication
{
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // The main window: closing it ends the program, and dialogs without an owner centre over it.
    static QPointer<QWidget> MainForm;
};

// The wait cursor while any database call blocks (installed by TApplication; tests may call it).
void InstallWaitCursor();
