/*
 * Keeps one window at a time: the recorder, installed once, appends to lists that openWindow()
 * empties before it builds the next window.
 */
#include "ReleaseWindowFixture.h"

#include "Unit1.h"
#include "WindowHelpers.h"

#include <QtTest>

// Defined here, where TForm1 is a complete type: unique_ptr cannot delete an incomplete one.
ReleaseWindowFixture::ReleaseWindowFixture() = default;
ReleaseWindowFixture::~ReleaseWindowFixture() = default;

void ReleaseWindowFixture::recordErrors()
{
    ErrorBox::SetRecorder([this](const ErrorBox::Report& report) {
        errors << report.message;
        reports << report;
    });
}

void ReleaseWindowFixture::openWindow()
{
    errors.clear();
    reports.clear();
    form = std::make_unique<TForm1>();
    form->Show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
}

void ReleaseWindowFixture::closeWindow()
{
    form.reset();
}

void ReleaseWindowFixture::filtrar(const QString& codigo)
{
    WindowHelpers::Filtrar(form.get(), codigo);
}
