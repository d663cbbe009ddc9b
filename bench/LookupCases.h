#pragma once

#include "Cases.h"
#include "TApplication.h"

#include <QJsonObject>

#include <functional>

// The benchmark's application object: tells a case when a widget has just been painted and when
// an input event posted by the benchmark has been handled, so a case measures what an operator
// waits for (from the click to the rows on screen), not what one call costs.
class BenchApplication : public TApplication
{
public:
    using TApplication::TApplication;
    bool notify(QObject* receiver, QEvent* event) override;

    // Milliseconds on the monotonic clock, which every thread and process on the machine shares.
    static double now();

    std::function<void(QObject* receiver)> AfterPaint;
    // An input event posted by the benchmark at postedAt has been handled.
    std::function<void(double postedAt)> AfterInput;
};

// The lookup list as the pickers open it: a click on ". . .", the caller's opening, the dialog's
// showing, rows streaming in from the event loop. Run by tarvelo_bench_gui.
namespace LookupCases {

// Click to the first screen of rows painted, and to the whole result in memory; memory above the
// connected, idle process. One run per process.
QJsonObject open(const CaseContext& context);
// Keys, wheel turns and clicks posted at random moments while the rows stream in, as the window
// system would deliver them: how long each waits to be handled and to show on screen.
QJsonObject input(const CaseContext& context);
// A broad type-ahead search ("word" argument) in the open list: from the search's start to its first
// screen and to its whole result, alternating with the raw loop reading the same statement. With
// "atOnce=1" the rest is read at once after the first slice, as a measure of what slicing costs. The
// painting peer (QSqlQueryModel in a QTableView, the same statement) takes its turn too.
QJsonObject search(const CaseContext& context);
// QSqlQueryModel over QMYSQL in a QTableView: from setting the query to the first screen painted,
// and to every row fetched. The list's filter is the "filtro" argument (all customers without it).
QJsonObject qtSqlView(const CaseContext& context);

} // namespace LookupCases
