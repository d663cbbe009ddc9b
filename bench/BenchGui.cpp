// The benchmark's cases that need the release window: Filtrar and Liberar through TForm1
// itself, painting and scrolling its grid, and start-up. Started by tarvelo_bench with --child.
#include "Cases.h"
#include "ChildProcess.h"
#include "Measure.h"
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
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>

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
    explicit PaintWatch(QWidget* widget)
    {
        widget->installEventFilter(this);
    }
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

QJsonObject filtrarForm(const CaseContext& context)
{
    const QString code = context.arg(QStringLiteral("code"));
    auto form = makeForm(context);
    form->edtCodigo->setText(code);
    return Cases::alternate(
        context.runs,
        [&] {
            form->Filtrar();
            return form->zqClientes->RecordCount();
        },
        [&] { return Cases::rawFilter(context, code); });
}

QJsonObject liberarForm(const CaseContext& context)
{
    auto form = makeForm(context);
    form->edtCodigo->setText(context.arg(QStringLiteral("code")));
    form->Filtrar(); // the release acts in the session of the last filter
    return Cases::releaseAgainstClient(context, [&](bool release) {
        form->Atualizar(release);
        form->ZConnection->Commit();
    });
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

struct PaintFigures
{
    std::vector<double> screen;
    std::vector<double> page;
    int rows = 0;
    int pages = 0;
};

// One screen painted several times, then page by page: from the top for `pages` pages and,
// when the result is longer, the last `pages` pages up to the bottom.
PaintFigures measureGrid(TForm1& form, int runs, int pages)
{
    TDBGridEx* grid = form.DBGridEx1;
    PaintFigures figures;
    figures.rows = form.zqClientes->RecordCount();
    QImage image(grid->size(), QImage::Format_ARGB32_Premultiplied);
    form.zqClientes->First();
    QCoreApplication::processEvents();
    paintOnce(grid, image); // fonts and caches
    for (int run = 0; run < runs; ++run)
        figures.screen.push_back(paintOnce(grid, image));

    grid->setFocus();
    auto pageDown = [&] {
        Stopwatch watch;
        pressKey(grid, Qt::Key_PageDown);
        QCoreApplication::processEvents();
        paintOnce(grid, image);
        figures.page.push_back(watch.ms());
        ++figures.pages;
    };
    const int rowsPerPage = std::max(1, grid->viewport()->height() / std::max(1, grid->DefaultRowHeight()));
    const int pagesInResult = (figures.rows + rowsPerPage - 1) / rowsPerPage;
    for (int run = 0; run < runs; ++run) {
        form.zqClientes->First();
        QCoreApplication::processEvents();
        if (pagesInResult <= 2 * pages) {
            for (int p = 0; p < pagesInResult; ++p)
                pageDown();
        } else {
            for (int p = 0; p < pages; ++p)
                pageDown();
            form.zqClientes->SetRecNo(figures.rows - pages * rowsPerPage);
            QCoreApplication::processEvents();
            for (int p = 0; p < pages; ++p)
                pageDown();
        }
    }
    return figures;
}

QJsonObject paint(const CaseContext& context)
{
    const int pages = context.arg(QStringLiteral("pages"), QStringLiteral("150")).toInt();
    auto form = makeForm(context);
    form->resize(912, 445); // the window's design size
    form->Show();
    QCoreApplication::processEvents();

    auto openWith = [&](const QString& condition) {
        form->ZConnection->Disconnect();
        form->ZConnection->Connect();
        form->zqClientes->SQL().SetText(form->BaseSQL());
        if (!condition.isEmpty())
            form->zqClientes->SQL().Add(condition);
        form->zqClientes->SQL().Add(QStringLiteral("GROUP BY l.idPessoa"));
        form->zqClientes->Open();
        QCoreApplication::processEvents();
    };
    openWith(QStringLiteral("WHERE l.idPessoa <= 100"));
    const PaintFigures small = measureGrid(*form, context.runs, pages);
    openWith(QString());
    const PaintFigures big = measureGrid(*form, context.runs, pages);

    // A title click on the big result: the sort, then the grid repainted in the new order.
    std::vector<double> sortMs, repaintMs;
    PaintWatch gridPaint(form->DBGridEx1->viewport());
    for (int run = 0; run < context.runs; ++run) {
        form->zqClientes->SetSortedFields(QString());
        form->zqClientes->Close();
        form->zqClientes->Open(); // a fresh result: nothing of an earlier sort kept
        QCoreApplication::processEvents();
        gridPaint.waitForPaint(200);
        Stopwatch watch;
        form->zqClientes->SetSortedFields(QStringLiteral("'razaoSocial'"));
        form->zqClientes->SetSortType(stDescending);
        form->zqClientes->First();
        sortMs.push_back(watch.ms());
        if (!gridPaint.waitForPaint())
            throw std::runtime_error("a grade não foi repintada depois de ordenar");
        repaintMs.push_back(watch.ms());
    }

    QJsonObject out;
    out[QStringLiteral("rows")] = big.rows;
    out[QStringLiteral("smallRows")] = small.rows;
    out[QStringLiteral("bigScreen")] = toJson(big.screen);
    out[QStringLiteral("smallScreen")] = toJson(small.screen);
    out[QStringLiteral("bigPage")] = toJson(big.page);
    out[QStringLiteral("smallPage")] = toJson(small.page);
    out[QStringLiteral("sortMs")] = toJson(sortMs);
    out[QStringLiteral("sortRepaintMs")] = toJson(repaintMs);
    out[QStringLiteral("scrollNote")] =
        QStringLiteral("%1 páginas do início e %1 do fim por execução (de %2 linhas); a pequena inteira")
            .arg(pages)
            .arg(big.rows);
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
        return ChildProcess::main(arguments, [&](const QString&, const CaseContext& context) {
            return startup(context, argc, argv);
        });
    TApplication application(argc, argv);
    return ChildProcess::main(arguments, [](const QString& name, const CaseContext& context) {
        if (name == QLatin1String("filtrar.form"))
            return filtrarForm(context);
        if (name == QLatin1String("liberar.form"))
            return liberarForm(context);
        if (name == QLatin1String("paint"))
            return paint(context);
        throw std::runtime_error(("caso desconhecido: " + name).toStdString());
    });
}
