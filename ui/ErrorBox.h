#pragma once

#include <QString>

#include <exception>
#include <functional>

// The one place where a failure that leaves a handler reaches the operator: the standard
// error box. Tests install a recorder instead, so nothing blocks on a modal box.
namespace ErrorBox {

void Show(const QString& message);
void ShowException(const std::exception& e);
void ShowCurrentException(); // inside a catch block
void SetRecorder(std::function<void(const QString& message)> recorder);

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
