#pragma once

#include "ErrorBox.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class TForm1;

// What the tests of the release window share: a window made anew for each test, and the messages
// the error box would have shown, recorded instead. A test class derives from it beside QObject:
// recordErrors() from initTestCase, openWindow() from init once the test's data is loaded,
// closeWindow() from cleanup.
struct ReleaseWindowFixture
{
    ReleaseWindowFixture();
    ~ReleaseWindowFixture();

    std::unique_ptr<TForm1> form;
    QStringList errors;
    QList<ErrorBox::Report> reports;

    void recordErrors();
    // The window shown and exposed (the test fails otherwise), with no error recorded yet.
    void openWindow();
    void closeWindow();
    // Types a code into the window and clicks "Filtrar", as an operator does.
    void filtrar(const QString& codigo);
};
