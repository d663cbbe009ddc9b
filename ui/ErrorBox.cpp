#include "ErrorBox.h"

#include "Exception.h"

#include <QApplication>
#include <QMessageBox>

namespace {
std::function<void(const QString&)>& recorder()
{
    static std::function<void(const QString&)> r;
    return r;
}
} // namespace

namespace ErrorBox {

void SetRecorder(std::function<void(const QString&)> r)
{
    recorder() = std::move(r);
}

void Show(const QString& message)
{
    if (recorder()) {
        recorder()(message);
        return;
    }
    // The database layer writes CR as its line break; the box wants LF.
    QString text = message;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QMessageBox::critical(QApplication::activeWindow(), QStringLiteral("Tarvelo"), text);
}

void ShowException(const std::exception& e)
{
    Show(exceptionMessage(e));
}

void ShowCurrentException()
{
    try {
        throw;
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        Show(QStringLiteral("Erro desconhecido."));
    }
}

} // namespace ErrorBox
