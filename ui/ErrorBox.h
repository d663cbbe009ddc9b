#pragma once

#include "Exception.h"

#include <QString>

#include <exception>
#include <functional>

// The one place where a failure that leaves a handler reaches the operator: the standard
// error box. Tests install a recorder instead, so nothing blocks on a modal box.
namespace ErrorBox {

// What the box would have shown, and what the failure was when the database layer raised it.
struct Report
{
    QString message;
    bool database = false; // an EDatabaseError: kind and nativeCode say what went wrong
    EDatabaseError::Kind kind = EDatabaseError::Kind::Other;
    unsigned int nativeCode = 0;
};

void Show(const QString& message);
void ShowException(const std::exception& e);
void ShowCurrentException(); // inside a catch block
void SetRecorder(std::function<void(const QString& message)> recorder);
void SetRecorder(std::function<void(const Report& report)> recorder);

} // namespace ErrorBox

// Runs a handler; a failure goes to the error box and the window stays usable.
template <typename F>
void Guarded(F&& handler)
{
    try {
        handler();
    } catch (...) {
        ErrorBox::ShowCurrentException();
    }
}
