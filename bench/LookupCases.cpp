/*
 * Times the customer list as an operator meets it: opening it by a click, using it while rows
 * still arrive, and searching in it. BenchApplication::notify reports paintings and stamped input
 * after they were handled, and PickerRun turns the paintings into times per phase from inside the
 * dialog's modal loop. InputPoster supplies input from a second thread; everything else here runs
 * on the GUI thread. The hooks are shared through the one application object and capture locals,
 * so each user clears them before those locals go. A raw client and a QSqlQueryModel view serve as
 * peers.
 */
#include "LookupCases.h"

#include "ErrorBox.h"
#include "Measure.h"
#include "RawClient.h"
#include "Statements.h"
#include "TDBGridEx.h"
#include "TDataSetModel.h"
#include "TGlyphButton.h"
#include "TZConnection.h"
#include "TZQuery.h"
#include "UlstAuxiliar.h"
#include "Unit1.h"

#include <QElapsedTimer>
#include <QInputDevice>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQueryModel>
#include <QTableView>
#include <QTimer>
#include <QWheelEvent>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace {

// An input event that knows when the benchmark posted it.
struct TimedInput
{
    // Makes the type polymorphic and lets an event be destroyed through it; notify() finds this
    // side of an event by dynamic_cast from QEvent.
    virtual ~TimedInput() = default;
    // In milliseconds of BenchApplication::now(); 0 until the posting thread stamps it.
    double postedAt = 0;
};

// The matching key and button releases stay plain Qt events, so one press gives one measurement.
class TimedKey : public QKeyEvent, public TimedInput
{
public:
    using QKeyEvent::QKeyEvent;
};

class TimedWheel : public QWheelEvent, public TimedInput
{
public:
    using QWheelEvent::QWheelEvent;
};

class TimedMouse : public QMouseEvent, public TimedInput
{
public:
    using QMouseEvent::QMouseEvent;
};

using Cases::toJson;

// The cast is unchecked: the cases need a BenchApplication as the program's application object.
BenchApplication& app()
{
    return *static_cast<BenchApplication*>(QCoreApplication::instance());
}

// Posts keys (Down), wheel turns and clicks on a row to the grid from a thread of its own, at
// random moments, as the window system delivers input whatever the program is doing. The events
// are made beforehand on the GUI thread; the thread only stamps and posts them.
class InputPoster
{
public:
    explicit InputPoster(TDBGrid* grid)
    {
        QWidget* viewport = grid->viewport();
        const int row = grid->DefaultRowHeight();
        const QPointingDevice* mouse = QPointingDevice::primaryPointingDevice();
        // Keys, wheel turns and clicks take turns, 100 of each. At 15 to 45 ms apart the supply
        // lasts about nine seconds; after that the thread ends by itself.
        for (int i = 0; i < 300; ++i) {
            Batch batch;
            switch (i % 3) {
            case 0:
                batch.push_back({grid, new TimedKey(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier)});
                batch.push_back({grid, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier)});
                break;
            case 1: {
                const QPointF at(40, 3 * row);
                // The wheel alternates by one notch, down and then up, so the list doesn't simply
                // run to its end.
                const QPoint delta(0, (i / 3) % 2 ? 120 : -120);
                batch.push_back({viewport, new TimedWheel(at, viewport->mapToGlobal(at), QPoint(), delta, Qt::NoButton,
                                                          Qt::NoModifier, Qt::NoScrollPhase, false,
                                                          Qt::MouseEventNotSynthesized, mouse)});
                break;
            }
            default: {
                // Aims at the middle of one of five row heights, skipping the topmost. With rows
                // 20 high, i = 2 clicks at y = 30, i = 14 at y = 110, and i = 17 is back at 30.
                const QPointF at(40, (1 + (i / 3) % 5) * row + row / 2);
                const QPointF global = viewport->mapToGlobal(at);
                batch.push_back({viewport, new TimedMouse(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                                          Qt::LeftButton, Qt::NoModifier, mouse)});
                batch.push_back({viewport, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton,
                                                           Qt::NoButton, Qt::NoModifier, mouse)});
                break;
            }
            }
            m_batches.push_back(std::move(batch));
        }
        // Started last, once the batches are complete, because the thread takes from them at once.
        m_thread = std::thread([this] { run(); });
    }

    ~InputPoster()
    {
        stop();
        // Only batches never posted are left here. Posted events belong to Qt's queue and must not
        // be deleted again.
        for (Batch& batch : m_batches)
            for (auto& [receiver, event] : batch)
                delete event;
    }

    // Stops posting; events already posted are still delivered.
    void stop()
    {
        // May be called more than once, as the destructor does after an explicit stop: the join
        // happens only the first time. It can wait for the thread's current pause, up to 45 ms.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    // Counts batches, not events: a key press with its release is one.
    int posted() const { return m_posted; }

private:
    using Batch = std::vector<std::pair<QObject*, QEvent*>>;

    void run()
    {
        // The fixed seed gives each run the same sequence of pauses, so runs stay comparable.
        std::mt19937 random(20261216);
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::microseconds(15000 + random() % 30000));
            Batch batch;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Checked again after the pause, so a stop requested meanwhile posts nothing more.
                if (m_stop || m_batches.empty())
                    return;
                batch = std::move(m_batches.front());
                m_batches.pop_front();
            }
            // One stamp for the whole batch, taken before posting, so the time spent in the event
            // queue counts as waiting.
            const double now = BenchApplication::now();
            for (auto& [receiver, event] : batch) {
                if (auto* timed = dynamic_cast<TimedInput*>(event))
                    timed->postedAt = now;
                // Hands the event over to Qt, which deletes it after delivery. The receiver must
                // still exist at this moment, so the poster is stopped before the dialog closes.
                QCoreApplication::postEvent(receiver, event);
            }
            ++m_posted;
        }
    }

    std::deque<Batch> m_batches;
    std::mutex m_mutex;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_posted{0};
    std::thread m_thread;
};

// One click on ". . ." with the dialog driven from inside its modal loop, in phases: the click, then
// optionally more steps (a search). Each phase notes when its first screen of rows was painted and
// when its whole result was in memory, both counted from the phase's start.
class PickerRun : public QObject
{
public:
    // start is a moment on the clock, while first and complete are durations from it; -1 means not
    // reached yet.
    struct Phase
    {
        double start = -1;
        double first = -1;
        double complete = -1;
    };

    PickerRun(TForm1& form, std::vector<std::function<void(TlstAuxiliar*)>> steps = {})
        : m_form(form)
        , m_steps(std::move(steps))
    {
    }

    // Every painting of any widget while the dialog runs; then the first screen of the click's phase,
    // and the moment its whole result is in.
    std::function<void(QObject* receiver)> OnPaint;
    // Both are called for the click's phase only, not for the later steps.
    std::function<void(TlstAuxiliar*)> OnFirstScreen;
    std::function<void(TlstAuxiliar*)> OnComplete;

    std::vector<Phase> phases;
    int rows = 0;

    void run()
    {
        BenchApplication& application = app();
        // The caller's hook goes first, so it sees a painting before that painting can end the
        // phase.
        application.AfterPaint = [this](QObject* receiver) {
            if (OnPaint)
                OnPaint(receiver);
            painted(receiver);
        };
        // Fires inside the dialog's own event loop, since run() itself is blocked in the click.
        // Cancelling the dialog is what lets the click return, and the failure is then thrown from
        // here.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, this, [this] {
            m_failed = true;
            if (m_dialog)
                m_dialog->BtnCancel->Click();
        });
        watchdog.start(300000);
        phases.assign(1, Phase());
        phases[0].start = BenchApplication::now();
        m_form.btnClentes->click(); // returns once the dialog has closed
        application.AfterPaint = nullptr;
        // Also catches a dialog that closed before its last phase was complete.
        if (m_failed || phases.back().complete < 0)
            throw std::runtime_error("a lista não mostrou as linhas a tempo");
    }

private:
    void painted(QObject* receiver)
    {
        auto* dialog = qobject_cast<TlstAuxiliar*>(QApplication::activeModalWidget());
        // Paintings of other widgets say nothing about the rows; only the list's own viewport
        // counts.
        if (!dialog || receiver != dialog->DBGrid1->viewport())
            return;
        // The dialog is created during the click, so its first painting is the earliest chance to
        // listen for the end of the fetch.
        if (!m_dialog) {
            m_dialog = dialog;
            connect(dialog->zrqAuxiliar, &TZQuery::FetchCompleted, this, [this] { completed(); });
        }
        Phase& phase = phases.back();
        // An empty grid may be painted before rows arrive; that doesn't count as a first screen.
        if (phase.first < 0 && dialog->DBGrid1->DataModel()->rowCount() > 0) {
            phase.first = BenchApplication::now() - phase.start;
            if (phases.size() == 1 && OnFirstScreen)
                OnFirstScreen(dialog);
            // A result read whole within the opening's first slice announces no completion.
            if (!dialog->zrqAuxiliar->RowsPending())
                completed();
        }
    }

    void completed()
    {
        // A result complete before its first screen counts as complete on that screen.
        Phase& phase = phases.back();
        // Guards against both orders of events. If the fetch ends before any rows were painted,
        // the call is ignored and painted() calls again on the first screen; once the phase is
        // complete, further calls change nothing.
        if (phase.complete >= 0 || phase.first < 0)
            return;
        phase.complete = BenchApplication::now() - phase.start;
        // The next step once this event is over, as an operator's next action would come.
        QTimer::singleShot(0, this, [this] { next(); });
    }

    void next()
    {
        TlstAuxiliar* dialog = m_dialog;
        if (phases.size() == 1 && OnComplete)
            OnComplete(dialog);
        // One phase belongs to the click, so phase count minus one is the next step. With a single
        // step, the first call finds 1 - 1 = 0 and runs it; the second finds 2 - 1 = 1, records
        // the rows and closes the dialog.
        const std::size_t step = phases.size() - 1;
        if (step < m_steps.size()) {
            // The new phase is in place before the step runs, because paintings or a completed
            // fetch during the step must be booked on it.
            phases.push_back(Phase());
            phases.back().start = BenchApplication::now();
            m_steps[step](dialog);
            return;
        }
        rows = dialog->zrqAuxiliar->RecordCount();
        dialog->BtnCancel->Click();
    }

    TForm1& m_form;
    std::vector<std::function<void(TlstAuxiliar*)>> m_steps;
    QPointer<TlstAuxiliar> m_dialog;
    bool m_failed = false;
};

std::unique_ptr<TForm1> makeForm(const CaseContext& context)
{
    auto form = std::make_unique<TForm1>();
    form->ZConnection->SetSettings(context.settings);
    form->resize(912, 445);
    form->Show();
    // The operator has the program open: the session is there before the click.
    form->ZConnection->Connect();
    // Lets the window finish showing and painting, so that work doesn't fall into the measured
    // click.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return form;
}

void failOnErrorBox()
{
    // An error box would wait for an answer nobody gives. The message goes to stderr and the
    // process ends with code 3; _Exit runs no destructors, so the flush comes first.
    ErrorBox::SetRecorder([](const QString& message) {
        std::fprintf(stderr, "caixa de erro: %s\n", qPrintable(message));
        std::fflush(stderr);
        std::_Exit(3);
    });
}

// QSqlQueryModel over QMYSQL in a QTableView, as a Qt developer would show a list: from setting the
// query to the first screen painted, and to every row fetched.
struct ViewRun
{
    double first = -1;
    double complete = -1;
    int rows = 0;
};

ViewRun showInView(const QSqlDatabase& db, const QString& sql)
{
    QTableView view;
    view.resize(1024, 700);
    view.show();
    // The empty view is shown and settled beforehand, so only the query and its rows are timed,
    // not the opening of a window.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 100)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QSqlQueryModel model;
    double start = 0, firstAt = -1;
    // Set before the query starts. It captures locals of this function and is therefore cleared
    // before returning.
    app().AfterPaint = [&](QObject* receiver) {
        if (receiver == view.viewport() && firstAt < 0 && model.rowCount() > 0)
            firstAt = BenchApplication::now();
    };
    start = BenchApplication::now();
    model.setQuery(sql, db);
    if (model.lastError().isValid())
        throw std::runtime_error(("QMYSQL: " + model.lastError().text()).toStdString());
    view.setModel(&model);
    QElapsedTimer wait;
    wait.start();
    while (firstAt < 0 && wait.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    app().AfterPaint = nullptr;
    while (model.canFetchMore())
        model.fetchMore();
    ViewRun run;
    // Includes the wait for the first painting, as well as any rows the model had still to fetch.
    run.complete = BenchApplication::now() - start;
    run.first = firstAt - start;
    run.rows = model.rowCount();
    // The model is destroyed before the view, being declared later, so the view lets go of it
    // first.
    view.setModel(nullptr);
    return run;
}

} // namespace

// The hooks run after the base class has delivered the event, so a painting is reported when done
// and an input when its handler has returned. Events without a stamp, such as the keys search()
// sends, pass unreported.
bool BenchApplication::notify(QObject* receiver, QEvent* event)
{
    const QEvent::Type type = event->type();
    const bool handled = TApplication::notify(receiver, event);
    if (type == QEvent::Paint) {
        if (AfterPaint)
            AfterPaint(receiver);
    } else if (type == QEvent::KeyPress || type == QEvent::Wheel || type == QEvent::MouseButtonPress) {
        if (auto* timed = dynamic_cast<TimedInput*>(event); timed && AfterInput)
            AfterInput(timed->postedAt);
    }
    return handled;
}

double BenchApplication::now()
{
    // Steady, so clock adjustments can't distort a difference, and comparable between the posting
    // thread and the GUI thread. The value means nothing on its own.
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace LookupCases {

QJsonObject open(const CaseContext& context)
{
    failOnErrorBox();
    auto form = makeForm(context);
    QJsonObject out;
    out[QStringLiteral("idleKb")] = double(Measure::residentKb());
    // The peak is reset after the form is up and read when the whole result is in, while the
    // dialog is still open, so it covers the list and not the start of the program.
    Measure::resetPeak();
    PickerRun run(*form);
    double peakKb = 0;
    run.OnComplete = [&](TlstAuxiliar*) { peakKb = double(Measure::peakKb()); };
    run.run();
    out[QStringLiteral("peakKb")] = peakKb;
    out[QStringLiteral("firstMs")] = run.phases[0].first;
    out[QStringLiteral("ms")] = QJsonArray{run.phases[0].complete};
    out[QStringLiteral("rows")] = run.rows;
    return out;
}

QJsonObject input(const CaseContext& context)
{
    failOnErrorBox();
    auto form = makeForm(context);
    std::vector<double> handled, shown, complete;
    int posted = 0;
    for (int r = 0; r < context.runs; ++r) {
        std::unique_ptr<InputPoster> poster;
        // Posting times of inputs already handled but not yet followed by a painting of the list.
        // The input hook adds to it and the paint hook empties it, both on the GUI thread.
        std::vector<double> waiting;
        QWidget* viewport = nullptr;
        PickerRun run(*form);
        run.OnFirstScreen = [&](TlstAuxiliar* dialog) {
            viewport = dialog->DBGrid1->viewport();
            dialog->DBGrid1->setFocus();
            app().AfterInput = [&](double postedAt) {
                handled.push_back(BenchApplication::now() - postedAt);
                waiting.push_back(postedAt);
            };
            // Input starts only with the first screen, so it competes with the fetching of the
            // remaining rows.
            poster = std::make_unique<InputPoster>(dialog->DBGrid1);
        };
        run.OnComplete = [&](TlstAuxiliar*) {
            if (poster) {
                poster->stop();
                posted += poster->posted();
            }
            // What was posted before the end is still answered, on screen, after it.
            QElapsedTimer drain;
            drain.start();
            // Limited to half a second, because an input that changes nothing on screen may bring
            // no painting.
            while (!waiting.empty() && drain.elapsed() < 500)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        };
        // The answer shows with the next painting of the list after the event was handled.
        run.OnPaint = [&](QObject* receiver) {
            if (receiver != viewport || waiting.empty())
                return;
            const double now = BenchApplication::now();
            // One painting answers all the inputs waiting for it: posted at 10, 12 and 15 ms and
            // painted at 20, they give 10, 8 and 5.
            for (double postedAt : waiting)
                shown.push_back(now - postedAt);
            waiting.clear();
        };
        run.run();
        // The hook refers to this round's locals, so it goes before they do.
        app().AfterInput = nullptr;
        poster.reset();
        complete.push_back(run.phases[0].complete);
    }
    QJsonObject out;
    out[QStringLiteral("handled")] = toJson(handled);
    out[QStringLiteral("shown")] = toJson(shown);
    out[QStringLiteral("complete")] = toJson(complete);
    out[QStringLiteral("posted")] = posted;
    return out;
}

QJsonObject search(const CaseContext& context)
{
    failOnErrorBox();
    const QString word = context.arg(QStringLiteral("word"));
    auto form = makeForm(context);
    RawClient client;
    client.connect(context.settings, QByteArray(), true);
    const QByteArray sql = Statements::withLiteral(Statements::customerList(), QStringLiteral("Filtro"),
                                                   QLatin1Char('%') + word + QLatin1Char('%'));
    // The painting peer: the same statement shown by QSqlQueryModel in a QTableView.
    QSqlDatabase db = Cases::openQtSql(context);
    std::vector<double> first, complete, raw, viewFirst, viewComplete;
    int rows = 0, rawRows = 0, viewRows = 0;
    // Runs once more than asked, because round 0 is dropped. Each round measures all three sides
    // in turn, so a change in the server's load tends to touch them alike.
    for (int r = 0; r <= context.runs; ++r) {
        // The operator types the word into the list; the search starts when the pause is over.
        PickerRun run(*form, {[&](TlstAuxiliar* dialog) {
                          dialog->DBGrid1->setFocus();
                          for (const QChar c : word) {
                              QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
                              QCoreApplication::sendEvent(dialog->DBGrid1, &press);
                          }
                          // Without this check a lost key would time a search for another word.
                          if (dialog->edtConsulta->text() != word)
                              throw std::runtime_error("a busca digitada não chegou à lista");
                          // Calls the timer's handler directly, so the typing pause isn't part of
                          // the time.
                          Guarded([dialog] { dialog->Timer1Timer(); });
                          // For comparison only: the rest read at once, nothing painted until it is in.
                          if (context.arg(QStringLiteral("atOnce")) == QLatin1String("1"))
                              dialog->zrqAuxiliar->FetchAll();
                      }});
        run.run();
        Measure::Stopwatch watch;
        rawRows = int(client.fetchAsStrings(sql));
        const double rawMs = watch.ms();
        const ViewRun view = showInView(db, QString::fromUtf8(sql));
        viewRows = view.rows;
        if (r == 0)
            continue; // warm-up
        // Phase 1 is the search; phase 0, the opening of the list, isn't reported here.
        first.push_back(run.phases[1].first);
        complete.push_back(run.phases[1].complete);
        rows = run.rows;
        raw.push_back(rawMs);
        viewFirst.push_back(view.first);
        viewComplete.push_back(view.complete);
    }
    // Qt wants no handle left on a connection when it is removed, so this copy is emptied first.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
    // Times are only comparable over the same result, so differing row counts in the last round
    // discard the whole case.
    if (rows != rawRows || rows != viewRows)
        throw std::runtime_error(QStringLiteral("resultados diferentes: %1 linhas contra %2 do laço cru e %3 do QtSql")
                                     .arg(rows)
                                     .arg(rawRows)
                                     .arg(viewRows)
                                     .toStdString());
    QJsonObject out;
    out[QStringLiteral("first")] = toJson(first);
    out[QStringLiteral("complete")] = toJson(complete);
    out[QStringLiteral("raw")] = toJson(raw);
    out[QStringLiteral("viewFirst")] = toJson(viewFirst);
    out[QStringLiteral("viewComplete")] = toJson(viewComplete);
    out[QStringLiteral("rows")] = rows;
    return out;
}

QJsonObject qtSqlView(const CaseContext& context)
{
    QSqlDatabase db = Cases::openQtSql(context);
    // The filter is used as given, with the caller's own percent signs, whereas search() puts them
    // around its word.
    const QString sql =
        QString::fromUtf8(Statements::withLiteral(Statements::customerList(), QStringLiteral("Filtro"),
                                                  context.arg(QStringLiteral("filtro"), QStringLiteral("%%"))));
    std::vector<double> first, complete;
    int rows = 0;
    for (int r = 0; r < context.runs; ++r) {
        const ViewRun run = showInView(db, sql);
        first.push_back(run.first);
        complete.push_back(run.complete);
        rows = run.rows;
    }
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
    QJsonObject out;
    out[QStringLiteral("first")] = toJson(first);
    out[QStringLiteral("complete")] = toJson(complete);
    out[QStringLiteral("rows")] = rows;
    return out;
}

} // namespace LookupCases
