// The benchmark's cases that need the release window: Filtrar and Liberar through TForm1
// itself, painting and scrolling its grid, and start-up. Started by tarvelo_bench with --child.
#include "Cases.h"
#include "ChildProcess.h"
#include "LookupCases.h"
#include "Comandos.h"
#include "Liberacao.h"
#include "Measure.h"
#include "RawClient.h"
#include "Statements.h"
#include "TApplication.h"
#include "TDBGridEx.h"
#include "TZConnection.h"
#include "TZQuery.h"
#include "UfrmMensagemTime.h"
#include "Unit1.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QTableView>
#include <QVBoxLayout>

#include <chrono>
#include <csignal>
#include <stdexcept>

namespace {

using Measure::Stopwatch;

// Milliseconds on the monotonic clock, which every process on the machine shares.
double monotonicMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Waits (handling events) until a widget has been painted at least once more.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
    bool waitForPaint(int timeoutMs = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_painted && timer.elapsed() < timeoutMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const bool painted = m_painted;
        m_painted = false;
        return painted;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            m_painted = true;
        return false;
    }

private:
    bool m_painted = false;
};

std::unique_ptr<TForm1> makeForm(const CaseContext& context)
{
    auto form = std::make_unique<TForm1>();
    form->ZConnection->SetSettings(context.settings);
    return form;
}

QJsonArray toJson(const std::vector<double>& values)
{
    QJsonArray out;
    for (double v : values)
        out.append(v);
    return out;
}

BenchApplication& app()
{
    return *static_cast<BenchApplication*>(QCoreApplication::instance());
}

// Handles events until the widget has finished a painting that began after `since` (on the
// monotonic clock), and gives the moment it finished.
double paintedAfter(QWidget* widget, double since, int timeoutMs = 10000)
{
    double done = -1;
    app().AfterPaint = [&](QObject* receiver) {
        if (receiver == widget && done < 0)
            done = BenchApplication::now();
    };
    QElapsedTimer timer;
    timer.start();
    while (done < 0 && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    app().AfterPaint = nullptr;
    if (done < 0)
        throw std::runtime_error("a grade não foi repintada");
    return done - since;
}

// What a Qt developer would write for the release window's filter, on a QMYSQL session set up as
// the program's: Filtrar's exchange sent as one request, its SELECT shown by a QSqlQueryModel in a
// QTableView as large as the window's grid, the last change on a line below it.
class QtSqlFilterWindow
{
public:
    QtSqlFilterWindow(const CaseContext& context, const QSize& gridSize)
        : m_db(Cases::openQtSql(context, true))
    {
        const QVariant handle = m_db.driver()->handle();
        if (qstrcmp(handle.typeName(), "MYSQL*") != 0 && qstrcmp(handle.typeName(), "st_mysql*") != 0)
            throw std::runtime_error("QMYSQL não deu a sessão do Connector/C");
        m_mysql = *static_cast<MYSQL* const*>(handle.constData());
        auto* layout = new QVBoxLayout(&m_window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(&m_view);
        layout->addWidget(&m_lastChange);
        m_view.setModel(&m_model);
        m_window.resize(gridSize.width(), gridSize.height() + m_lastChange.sizeHint().height());
        m_window.show();
        QCoreApplication::processEvents();
    }

    ~QtSqlFilterWindow()
    {
        m_view.setModel(nullptr);
        m_model.clear();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("bench"));
    }

    QWidget* viewport() const { return m_view.viewport(); }

    // The statements sent as one request; the SELECT is the second, the last change the third.
    int filter(const QList<QByteArray>& exchange)
    {
        QSqlQuery query(m_db);
        if (!query.exec(QString::fromUtf8(exchange.join(";\n"))) || !query.nextResult())
            throw std::runtime_error(("QMYSQL: " + query.lastError().text()).toStdString());
        m_model.setQuery(std::move(query));
        if (m_model.lastError().isValid())
            throw std::runtime_error(("QMYSQL: " + m_model.lastError().text()).toStdString());
        // The rest of the request, read on the same session: QSqlQuery moves to a next result only by
        // giving up the one the model shows, whose rows the client library already holds whole.
        QString last;
        while (mysql_next_result(m_mysql) == 0)
            if (MYSQL_RES* result = mysql_store_result(m_mysql)) {
                if (MYSQL_ROW row = mysql_fetch_row(result))
                    last = QString::fromUtf8(row[0] ? row[0] : "");
                mysql_free_result(result);
            }
        if (mysql_errno(m_mysql))
            throw std::runtime_error(std::string("QMYSQL: ") + mysql_error(m_mysql));
        m_lastChange.setText(last);
        return m_model.rowCount();
    }

private:
    QSqlDatabase m_db;
    MYSQL* m_mysql = nullptr;
    QWidget m_window;
    QTableView m_view;
    QLabel m_lastChange;
    QSqlQueryModel m_model;
};

// Filtrar through the window, from the click to the rows painted, against what a Qt developer would
// write for it (painted the same way) and the raw client library sending the same exchange (which
// paints nothing); the three take turns run by run.
QJsonObject filtrarForm(const CaseContext& context)
{
    const QString code = context.arg(QStringLiteral("code"));
    auto form = makeForm(context);
    form->resize(912, 445); // the window's design size
    form->Show();
    form->edtCodigo->setText(code);
    QCoreApplication::processEvents();
    // The peers run the benchmark's copy of the statement: it must still be the window's.
    form->Filtrar();
    if (form->zqClientes->SQL().Lines() != Statements::licenceFilter())
        throw std::runtime_error("o SELECT de Filtrar mudou; atualize bench/Statements.cpp");
    RawClient client;
    client.connect(context.settings, QByteArray(), true);
    const bool auditTable = Cases::hasAuditTable(client);
    const QList<QByteArray> exchange = Cases::filterExchange(client, code, auditTable);
    QtSqlFilterWindow qt(context, form->DBGridEx1->size());
    QWidget* grid = form->DBGridEx1->viewport();

    std::vector<double> ours, peer, qtMs;
    int rows = -1, peerRows = -1, qtRows = -1;
    for (int run = -1; run < context.runs; ++run) { // the first round warms up
        double start = BenchApplication::now();
        form->btnFiltrarClick();
        const double mine = paintedAfter(grid, start);
        rows = form->zqClientes->RecordCount();
        Stopwatch watch;
        peerRows = Cases::rawFilter(client, code);
        const double theirs = watch.ms();
        start = BenchApplication::now();
        qtRows = qt.filter(exchange);
        const double qtOne = paintedAfter(qt.viewport(), start);
        if (run < 0)
            continue;
        ours.push_back(mine);
        peer.push_back(theirs);
        qtMs.push_back(qtOne);
    }
    if (rows != peerRows || rows != qtRows)
        throw std::runtime_error(QStringLiteral("resultados diferentes: %1 linhas contra %2 do par cru e %3 do QtSql")
                                     .arg(rows)
                                     .arg(peerRows)
                                     .arg(qtRows)
                                     .toStdString());
    // Filtrar's share for the last change, read again on the session Filtrar left.
    std::vector<double> lastChangeMs;
    for (int run = 0; run < context.runs; ++run) {
        Measure::Stopwatch watch;
        Auditoria::LerUltimaAlteracao(*form->ZConnection,
                                      Comandos::SelecionarUltimaAlteracaoDoCodigo(*form->ZConnection, code));
        lastChangeMs.push_back(watch.ms());
    }
    QJsonObject out;
    out[QStringLiteral("ours")] = toJson(ours);
    out[QStringLiteral("peer")] = toJson(peer);
    out[QStringLiteral("qt")] = toJson(qtMs);
    out[QStringLiteral("rows")] = rows;
    out[QStringLiteral("lastChange")] = toJson(lastChangeMs);
    return out;
}

QJsonObject liberarForm(const CaseContext& context)
{
    auto form = makeForm(context);
    form->edtCodigo->setText(context.arg(QStringLiteral("code")));
    form->Filtrar(); // the release acts in the session of the last filter
    return Cases::releaseAgainstClient(
        context, [&](bool release) { Liberacao::Executar(*form->ZConnection, form->edtCodigo->text(), release); });
}

// A desk far from its server (the settings lead through the benchmark's delay link): what the
// operator waits for, from the click to the rows on screen, and what the buttons' transactions
// take to commit. Peer: the raw client library on a session it keeps, sending the same statements
// in the same exchanges (Filtrar's one; the change's two; the change and the filter after it).
QJsonObject far(const CaseContext& context)
{
    const QString code = context.arg(QStringLiteral("code"));
    auto form = makeForm(context);
    form->resize(912, 445);
    form->Show();
    QCoreApplication::processEvents();
    PaintWatch gridPaint(form->DBGridEx1->viewport());
    auto toScreen = [&](const std::function<void()>& click) {
        gridPaint.waitForPaint(0); // forget paints before the click
        Stopwatch watch;
        click();
        if (!gridPaint.waitForPaint())
            throw std::runtime_error("a grade não foi repintada");
        return watch.ms();
    };
    form->edtCodigo->setText(code);
    QJsonObject out;
    // The first of the run opens the session.
    out[QStringLiteral("firstFilter")] = toScreen([&] { form->btnFiltrarClick(); });
    if (form->zqClientes->IsEmpty())
        throw std::runtime_error("Filtrar não achou o cliente de prova");
    // Every run starts from the customer's licences all blocked, so each release changes them all.
    Liberacao::Executar(*form->ZConnection, code, false);
    std::vector<double> filter, commit, release, undoCommit, undo;
    for (int run = 0; run < context.runs; ++run) {
        filter.push_back(toScreen([&] { form->btnFiltrarClick(); }));
        // To committed: the button's transaction itself, and its undo.
        Stopwatch watch;
        Liberacao::Resultado change = Liberacao::Executar(*form->ZConnection, code, true);
        commit.push_back(watch.ms());
        watch.restart();
        Liberacao::Desfazer(*form->ZConnection, change);
        undoCommit.push_back(watch.ms());
        // To the new state on screen: the click, its transaction, the filter run after it, the paint.
        release.push_back(toScreen([&] { form->btnLiberarClick(); }));
        if (!form->PodeDesfazer())
            throw std::runtime_error("Liberar não deixou o que desfazer");
        undo.push_back(toScreen([&] { form->Desfazer(); }));
    }
    out[QStringLiteral("filter")] = toJson(filter);
    out[QStringLiteral("commit")] = toJson(commit);
    out[QStringLiteral("release")] = toJson(release);
    out[QStringLiteral("undoCommit")] = toJson(undoCommit);
    out[QStringLiteral("undo")] = toJson(undo);

    RawClient raw;
    raw.connect(context.settings, QByteArray(), true);
    const bool auditTable = Cases::hasAuditTable(raw);
    std::vector<double> rawFilter, rawCommit, rawScreen;
    for (int run = 0; run < context.runs; ++run) {
        Stopwatch watch;
        Cases::rawFilter(raw, code);
        rawFilter.push_back(watch.ms());
        // The button's transaction, then the filter that shows its outcome: three exchanges, as ours.
        watch.restart();
        Cases::rawRelease(raw, code, run % 2 == 0, auditTable);
        rawCommit.push_back(watch.ms());
        Cases::rawFilter(raw, code);
        rawScreen.push_back(watch.ms());
    }
    out[QStringLiteral("rawFilter")] = toJson(rawFilter);
    out[QStringLiteral("rawCommit")] = toJson(rawCommit);
    out[QStringLiteral("rawScreen")] = toJson(rawScreen);
    out[QStringLiteral("rows")] = form->zqClientes->RecordCount();
    return out;
}

// Paints the whole grid (titles, indicator, cells) into an image: one screen.
double paintOnce(TDBGrid* grid, QImage& image)
{
    Stopwatch watch;
    QPainter painter(&image);
    grid->render(&painter);
    painter.end();
    return watch.ms();
}

void pressKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QCoreApplication::sendEvent(widget, &release);
}

// Steps one grid down by pages: from the top for `pages` pages, then (when the result is longer)
// from `pages` pages before the end to the bottom, then from the top again.
class PageScroller
{
public:
    PageScroller(TForm1& form, int pages)
        : m_form(form)
        , m_grid(form.DBGridEx1)
        , m_image(m_grid->size(), QImage::Format_ARGB32_Premultiplied)
        , m_pages(pages)
    {
        m_rows = form.zqClientes->RecordCount();
        m_rowsPerPage = std::max(1, m_grid->viewport()->height() / std::max(1, m_grid->DefaultRowHeight()));
        m_pagesInResult = (m_rows + m_rowsPerPage - 1) / m_rowsPerPage;
        m_form.zqClientes->First();
        QCoreApplication::processEvents();
        paintOnce(m_grid, m_image); // fonts and caches
    }

    double screen() { return paintOnce(m_grid, m_image); }

    double step()
    {
        if (m_step == 0) {
            m_form.zqClientes->First();
            QCoreApplication::processEvents();
        } else if (m_step == m_pages && m_pagesInResult > 2 * m_pages) {
            m_form.zqClientes->SetRecNo(m_rows - m_pages * m_rowsPerPage);
            QCoreApplication::processEvents();
        }
        const int cycle = m_pagesInResult > 2 * m_pages ? 2 * m_pages : m_pagesInResult;
        m_step = (m_step + 1) % std::max(1, cycle);
        m_grid->setFocus();
        Stopwatch watch;
        pressKey(m_grid, Qt::Key_PageDown);
        QCoreApplication::processEvents();
        paintOnce(m_grid, m_image);
        return watch.ms();
    }

private:
    TForm1& m_form;
    TDBGridEx* m_grid;
    QImage m_image;
    int m_pages;
    int m_rows = 0;
    int m_rowsPerPage = 1;
    int m_pagesInResult = 0;
    int m_step = 0;
};

// The release window's grid over a 100-row result and over the whole licence query (one row per
// customer), in two windows side by side; every measurement alternates between them, so the
// machine's changing load weighs on both alike.
QJsonObject paint(const CaseContext& context)
{
    const int pages = context.arg(QStringLiteral("pages"), QStringLiteral("150")).toInt();
    auto openWindow = [&](const QString& condition) {
        auto form = makeForm(context);
        form->resize(912, 445); // the window's design size
        form->Show();
        form->ZConnection->Connect();
        form->zqClientes->SQL().SetText(form->BaseSQL());
        if (!condition.isEmpty())
            form->zqClientes->SQL().Add(condition);
        form->zqClientes->SQL().Add(QStringLiteral("GROUP BY l.idPessoa"));
        form->zqClientes->Open();
        QCoreApplication::processEvents();
        return form;
    };
    auto small = openWindow(QStringLiteral("WHERE l.idPessoa <= 100"));
    auto big = openWindow(QString());
    PageScroller smallGrid(*small, pages);
    PageScroller bigGrid(*big, pages);

    std::vector<double> smallScreen, bigScreen, smallPage, bigPage;
    for (int i = 0; i < 5 * context.runs; ++i) {
        smallScreen.push_back(smallGrid.screen());
        bigScreen.push_back(bigGrid.screen());
    }
    for (int i = 0; i < 2 * pages * context.runs; ++i) {
        smallPage.push_back(smallGrid.step());
        bigPage.push_back(bigGrid.step());
    }

    // A title click on the big result: the sort, then the grid repainted in the new order.
    std::vector<double> sortMs, repaintMs;
    PaintWatch gridPaint(big->DBGridEx1->viewport());
    for (int run = 0; run < context.runs; ++run) {
        big->zqClientes->SetSortedFields(QString());
        big->zqClientes->Close();
        big->zqClientes->Open(); // a fresh result: nothing of an earlier sort kept
        big->zqClientes->FetchAll();
        QCoreApplication::processEvents();
        gridPaint.waitForPaint(200);
        Stopwatch watch;
        big->zqClientes->SetSortedFields(QStringLiteral("'razaoSocial'"));
        big->zqClientes->SetSortType(stDescending);
        big->zqClientes->First();
        sortMs.push_back(watch.ms());
        if (!gridPaint.waitForPaint())
            throw std::runtime_error("a grade não foi repintada depois de ordenar");
        repaintMs.push_back(watch.ms());
    }

    // The repaint after a title click against a page step, measured alike and in turns: from the end
    // of the sort, or from the key, to the end of the grid's painting. Clicks alternate the direction,
    // as a second click does; the page step goes from the top the sort left.
    std::vector<double> clickRepaint, pageRepaint;
    const int turns = std::max(context.runs, 101);
    QElapsedTimer turnsTime;
    turnsTime.start();
    QWidget* viewport = big->DBGridEx1->viewport();
    big->DBGridEx1->setFocus();
    for (int turn = -1; turn < turns; ++turn) { // the first turn warms up
        // Sorting a million rows takes long: past three minutes, fewer turns than asked (21 at least).
        if (turn >= 21 && turnsTime.elapsed() > 180000)
            break;
        QCoreApplication::processEvents();
        big->zqClientes->SetSortedFields(QStringLiteral("'razaoSocial'"));
        big->zqClientes->SetSortType(turn % 2 ? stAscending : stDescending);
        big->zqClientes->First();
        const double sorted = BenchApplication::now();
        const double repaint = paintedAfter(viewport, sorted);
        QCoreApplication::processEvents();
        const double pressed = BenchApplication::now();
        pressKey(big->DBGridEx1, Qt::Key_PageDown);
        const double page = paintedAfter(viewport, pressed);
        if (turn < 0)
            continue;
        clickRepaint.push_back(repaint);
        pageRepaint.push_back(page);
    }

    QJsonObject out;
    out[QStringLiteral("clickRepaint")] = toJson(clickRepaint);
    out[QStringLiteral("pageRepaint")] = toJson(pageRepaint);
    out[QStringLiteral("rows")] = big->zqClientes->RecordCount();
    out[QStringLiteral("smallRows")] = small->zqClientes->RecordCount();
    out[QStringLiteral("bigScreen")] = toJson(bigScreen);
    out[QStringLiteral("smallScreen")] = toJson(smallScreen);
    out[QStringLiteral("bigPage")] = toJson(bigPage);
    out[QStringLiteral("smallPage")] = toJson(smallPage);
    out[QStringLiteral("sortMs")] = toJson(sortMs);
    out[QStringLiteral("sortRepaintMs")] = toJson(repaintMs);
    out[QStringLiteral("scrollNote")]
        = QStringLiteral("%1 páginas do início e %1 até o fim, %2 vezes, alternando com a grade pequena")
              .arg(pages)
              .arg(context.runs);
    return out;
}

// As main() does, up to the window shown, then a filter of a demo code painted.
QJsonObject startup(const CaseContext& context, int argc, char** argv)
{
    const double start = monotonicMs();
    std::signal(SIGPIPE, SIG_IGN);
    TApplication application(argc, argv);
    Form1 = new TForm1;
    Form1->ZConnection->SetSettings(context.settings);
    frmMensagemTime = new TfrmMensagemTime(nullptr);
    PaintWatch windowPaint(Form1);
    PaintWatch gridPaint(Form1->DBGridEx1->viewport());
    Form1->Show();
    if (!windowPaint.waitForPaint())
        throw std::runtime_error("a janela não foi pintada");
    const double shown = monotonicMs();
    Form1->edtCodigo->setText(context.arg(QStringLiteral("code")));
    Form1->btnFiltrarClick();
    if (!gridPaint.waitForPaint())
        throw std::runtime_error("a grade não foi pintada depois de Filtrar");
    const double filled = monotonicMs();
    const int rows = Form1->zqClientes->RecordCount();
    delete frmMensagemTime;
    frmMensagemTime = nullptr;
    delete Form1;
    Form1 = nullptr;
    QJsonObject out;
    out[QStringLiteral("mainAt")] = start;
    out[QStringLiteral("shownAt")] = shown;
    out[QStringLiteral("filledAt")] = filled;
    out[QStringLiteral("rows")] = rows;
    return out;
}

} // namespace

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Start-up builds its own application object, exactly as the program's main() does.
    if (arguments.contains(QStringLiteral("startup")))
        return ChildProcess::main(
            arguments, [&](const QString&, const CaseContext& context) { return startup(context, argc, argv); });
    BenchApplication application(argc, argv);
    return ChildProcess::main(arguments, [](const QString& name, const CaseContext& context) {
        if (name == QLatin1String("lookup.open"))
            return LookupCases::open(context);
        if (name == QLatin1String("lookup.input"))
            return LookupCases::input(context);
        if (name == QLatin1String("lookup.search"))
            return LookupCases::search(context);
        if (name == QLatin1String("qtsql.view"))
            return LookupCases::qtSqlView(context);
        if (name == QLatin1String("filtrar.form"))
            return filtrarForm(context);
        if (name == QLatin1String("liberar.form"))
            return liberarForm(context);
        if (name == QLatin1String("far"))
            return far(context);
        if (name == QLatin1String("paint"))
            return paint(context);
        throw std::runtime_error(("caso desconhecido: " + name).toStdString());
    });
}
