/*
 * Brings messages and exceptions into one Report and sends it either to the installed recorder or
 * to a modal box. Both public Show functions and the current-exception path end in the same
 * internal show.
 */
#include "ErrorBox.h"

#include "Exception.h"

#include <QApplication>
#include <QMessageBox>

namespace {
std::function<void(const ErrorBox::Report&)>& recorder()
{
    static std::function<void(const ErrorBox::Report&)> r;
    return r;
}

void show(const ErrorBox::Report& report)
{
    if (recorder()) {
        recorder()(report);
        return;
    }
    // The database layer writes CR as its line break; the box wants LF.
    QString text = report.message;
    // CR LF goes first; otherwise the pair would become two line breaks.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QMessageBox::critical(QApplication::activeWindow(), QStringLiteral("Tarvelo"), text);
}

} // namespace

namespace ErrorBox {

void SetRecorder(std::function<void(const QString&)> r)
{
    // An empty function must not be wrapped: the lambda would count as an installed recorder, and
    // calling it would throw.
    if (r)
        recorder() = [r = std::move(r)](const Report& report) { r(report.message); };
    else
        recorder() = nullptr;
}

void SetRecorder(std::function<void(const Report&)> r)
{
    recorder() = std::move(r);
}

void Show(const QString& message)
{
    show(Report{message});
}

void ShowException(const std::exception& e)
{
    Report report{exceptionMessage(e)};
    if (auto* db = dynamic_cast<const EDatabaseError*>(&e)) {
        report.database = true;
        report.kind = db->kind();
        report.nativeCode = db->nativeCode();
    }
    show(report);
}

void ShowCurrentException()
{
    try {
        // Rethrows the exception being handled to sort it by type; with none in flight this would
        // end the program.
        throw;
    } catch (const EAbort&) {
        // The operator cancelled: nothing to say.
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        Show(QStringLiteral("Erro desconhecido."));
    }
}

} // namespace ErrorBox
