/*
 * Paints a database grid over a query on the test server and judges the result by the pixels of a
 * grabbed image, by the grid's events and by the model between query and grid. initTestCase
 * prepares once what the tests share: the table grade, the application's palette and a recorder
 * that collects error reports in a list, which is emptied before each run of a test. Most tests
 * then build a Fixture, adjust its fields or options, show its window and take a shot, in which
 * CellRect finds a cell while backgroundOf and inkIn read its fill and its text. The model is also
 * tested without a grid, against a query that is closed, reopened, sorted and edited, and against
 * one whose rows are still arriving.
 */
#include "ErrorBox.h"
#include "Exception.h"
#include "TDBGridEx.h"
#include "TDataSetModel.h"
#include "TField.h"
#include "TZConnection.h"
#include "TZQuery.h"
#include "TestDb.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

// Two digits at most, so the names padded to n01..n40 sort as text in the same order as their ids.
// The sorting checks count on n40 coming first in descending order.
constexpr int RowCount = 40;

// System colours pinned to values that tell every role apart on screen.
const QColor WindowColor(255, 255, 255);
const QColor InfoColor(255, 255, 200);
const QColor HighlightColor(0, 0, 128);
const QColor HighlightTextColor(255, 255, 255);
// Differs from TextColor so that the colour of the text in a cell tells who wrote it: the grid's
// hook uses this one, the base grid's own drawing uses TextColor.
const QColor ButtonTextColor(160, 0, 0);
const QColor TextColor(0, 0, 0);
const QColor Green(0, 128, 0);

// What a test expects behind a cell. Window and Highlight are fixed colours, while Stripe depends
// on the record number, so Fixture::expected turns the value into a colour.
enum class Background { Window, Stripe, Highlight };

// What was painted inside a rectangle besides its background.
struct Ink
{
    int pixels = 0;
    // The two bounds start beyond any real column, so the first ink pixel sets both. With no ink
    // they keep these values and give no usable width: check pixels first.
    int minX = INT_MAX;
    int maxX = -1;
    QSet<QRgb> colours;
};

// Counts as ink whatever differs at all from the background, so it needs the exact fill colour and
// unsmoothed text. A rectangle partly outside the image is clipped, and one wholly outside yields
// no ink.
Ink inkIn(const QImage& image, const QRect& rect, const QColor& background)
{
    Ink ink;
    const QRect area = rect.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            // QColor::rgb() is opaque, so the pixel's alpha is forced to 255 before the two are
            // compared; otherwise an equal colour with another alpha would count as ink.
            const QRgb pixel = image.pixel(x, y) | 0xFF000000u;
            if (pixel == background.rgb())
                continue;
            ++ink.pixels;
            ink.minX = std::min(ink.minX, x);
            ink.maxX = std::max(ink.maxX, x);
            ink.colours.insert(pixel);
        }
    return ink;
}

// The cell's own background: its top-left corner, where text never reaches (text starts 2 px in).
QColor backgroundOf(const QImage& image, const QRect& rect)
{
    return image.pixelColor(rect.left() + 1, rect.top() + 1);
}

// Colours are compared as "#rrggbb" text: a failed comparison prints something readable, and alpha
// plays no part.
QString name(const QColor& colour)
{
    return colour.name();
}

// A window with an edit (to take the focus away) and the striped grid over a 40-row table.
struct Fixture
{
    // The order of the members matters: the query is destroyed before the connection it points to.
    TZConnection connection;
    TZQuery query;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // Edit and grid belong to the window as child widgets; both pointers dangle once the window is
    // reset.
    QLineEdit* edit;
    TDBGridEx* grid;

    Fixture()
    {
        connection.SetSettings(TestDb::settings());
        query.SetConnection(&connection);
        // The order of these definitions is the order of the grid's columns, and the tests address
        // them by number: 0 id, 1 nome, 2 valor, 3 obs.
        query.AddFieldDef({"id", "id", ftInteger, "ID", 4});
        query.AddFieldDef({"nome", "nome", ftWideString, "Nome", 12, 20});
        query.AddFieldDef({"valor", "valor", ftFloat, "Valor", 10});
        query.AddFieldDef({"obs", "obs", ftMemo, "Obs", 10});
        query.SQL().SetText("SELECT id, nome, valor, obs FROM grade ORDER BY id");

        auto* layout = new QVBoxLayout(window.get());
        edit = new QLineEdit(window.get());
        grid = new TDBGridEx(window.get());
        layout->addWidget(edit);
        layout->addWidget(grid);
        // Unsmoothed text: every text pixel is exactly the pen's colour.
        QFont font = grid->font();
        // A size in pixels keeps the text independent of the screen's resolution, which the width
        // limits in the tests rely on.
        font.setPixelSize(13);
        font.setStyleStrategy(QFont::NoAntialias);
        grid->setFont(font);
        // Far too low for 40 rows, so the grid has something to scroll; the scrolling tests need
        // that.
        window->resize(520, 300);
        // The grid is given a query that is already open. Changes to the fields made by a test
        // after this point must therefore reach a grid that is already attached.
        query.Open();
        grid->SetDataSet(&query);
    }

    ~Fixture()
    {
        window.reset(); // the grid goes before its query
    }

    // False when the window does not become active in time. Callers must check it, since keyboard
    // focus, and with it the highlight, depends on an active window.
    bool show()
    {
        window->show();
        window->activateWindow();
        return QTest::qWaitForWindowActive(window.get());
    }

    // Grabs the viewport alone, without titles or scroll bars, so the rectangles from CellRect
    // apply to the image as they are. The grab paints the grid there and then, running its hooks
    // before it returns.
    QImage shot() const { return grid->viewport()->grab().toImage(); }

    // recNo counts from 1, unlike the grid's rows: row 0 is record 1, odd, hence InfoColor; row 1
    // is record 2, hence WindowColor.
    QColor expected(Background background, int recNo) const
    {
        switch (background) {
        case Background::Highlight:
            return HighlightColor;
        case Background::Stripe:
            return recNo % 2 ? InfoColor : WindowColor;
        default:
            return WindowColor;
        }
    }
};

} // namespace

// Lets a Background travel through QTest::addColumn and QFETCH. It has to stand outside the
// unnamed namespace and before the first use.
Q_DECLARE_METATYPE(Background)

class TestGrid : public QObject
{
    Q_OBJECT
    QList<ErrorBox::Report> reports;

private slots:
    void initTestCase()
    {
        // Reports land in the list, where the tests count them and read their kind and code.
        ErrorBox::SetRecorder([this](const ErrorBox::Report& report) { reports << report; });
        TestDb::create(false);
        TestDb::exec("CREATE TABLE grade (id INT NOT NULL PRIMARY KEY, nome VARCHAR(20) NOT NULL, "
                     "valor DECIMAL(10,2) NOT NULL, obs TEXT NULL)");
        // Record 3, for instance, becomes (3, 'n03', 4.5, 'i'). The memo's single narrow letter is
        // what the memo test tells apart from a wide edit text.
        QStringList values;
        for (int id = 1; id <= RowCount; ++id)
            values << QStringLiteral("(%1, 'n%2', %3, 'i')").arg(id).arg(id, 2, 10, QLatin1Char('0')).arg(id * 1.5);
        TestDb::exec("INSERT INTO grade VALUES " + values.join(", "));

        QPalette palette = QApplication::palette();
        // Both groups get the same colours, so a window that loses activation still paints with
        // the pinned values.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::Base, WindowColor);
            palette.setColor(group, QPalette::ToolTipBase, InfoColor);
            palette.setColor(group, QPalette::Highlight, HighlightColor);
            palette.setColor(group, QPalette::HighlightedText, HighlightTextColor);
            palette.setColor(group, QPalette::ButtonText, ButtonTextColor);
            palette.setColor(group, QPalette::Text, TextColor);
        }
        // Set for the whole application before any Fixture exists, so the grids are created with
        // it.
        QApplication::setPalette(palette);
    }

    void stripesFollowTheRecordNumber_data()
    {
        QTest::addColumn<int>("firstRow");
        QTest::newRow("top") << 0;
        // The first visible record is then 8, which is even and must be white. Stripes counted
        // from the top of the screen would colour it, so this row tells the two apart.
        QTest::newRow("scrolled by an odd count") << 7;
        QTest::newRow("scrolled by an even count") << 12;
    }

    void stripesFollowTheRecordNumber()
    {
        QFETCH(int, firstRow);
        Fixture f;
        QVERIFY(f.show());
        f.grid->verticalScrollBar()->setValue(firstRow);
        // Confirms that the scroll bar counts rows, not pixels; the row numbers below are
        // meaningless otherwise.
        QCOMPARE(f.grid->rowAt(0), firstRow);
        const QImage image = f.shot();
        const int lastRow = f.grid->rowAt(f.grid->viewport()->height() - 1);
        // Fails if too few rows are visible, and also if the rows end above the bottom edge, where
        // rowAt gives -1.
        QVERIFY(lastRow > firstRow + 3);
        for (int row = firstRow; row <= lastRow; ++row) {
            // Column 1 is never the current cell here, as the current one stays in column 0, so a
            // stripe is expected throughout.
            const QRect rect = f.grid->CellRect(row, 1);
            // The last row may be cut off by the bottom edge; a partial cell is not judged.
            if (rect.bottom() >= image.height())
                break;
            const int recNo = row + 1;
            const QColor stripe = f.expected(Background::Stripe, recNo);
            QCOMPARE(name(backgroundOf(image, rect)), name(stripe));
            const Ink ink = inkIn(image, rect, stripe);
            QVERIFY2(ink.pixels > 0, qPrintable(QString("record %1 shows no text").arg(recNo)));
            // Exactly one colour: a grid line, a highlight or smoothed text inside the cell would
            // add another and fail the test.
            QCOMPARE(ink.colours, QSet<QRgb>({ButtonTextColor.rgb()}));
        }
    }

    // The current cell is record 3, column 0; its neighbour is column 1 of the same row.
    void currentCellKeepsTheBaseGridsBrush_data()
    {
        QTest::addColumn<bool>("rowSelect");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<bool>("alwaysShowSelection");
        QTest::addColumn<Background>("current");
        QTest::addColumn<Background>("neighbour");
        QTest::newRow("focused cell") << false << true << false << Background::Highlight << Background::Stripe;
        QTest::newRow("focused row") << true << true << false << Background::Highlight << Background::Highlight;
        QTest::newRow("unfocused cell") << false << false << false << Background::Window << Background::Stripe;
        QTest::newRow("unfocused row") << true << false << false << Background::Window << Background::Window;
        QTest::newRow("always shows selection") << false << false << true << Background::Highlight
                                                << Background::Stripe;
    }

    void currentCellKeepsTheBaseGridsBrush()
    {
        QFETCH(bool, rowSelect);
        QFETCH(bool, focused);
        QFETCH(bool, alwaysShowSelection);
        QFETCH(Background, current);
        QFETCH(Background, neighbour);
        Fixture f;
        // Starts from the grid's own options and changes two of them, so the others stay as they
        // are by default.
        TDBGridOptions options = f.grid->Options();
        options.setFlag(dgRowSelect, rowSelect);
        options.setFlag(dgAlwaysShowSelection, alwaysShowSelection);
        f.grid->SetOptions(options);
        QVERIFY(f.show());
        if (focused)
            f.grid->setFocus();
        else
            f.edit->setFocus();
        // A focus change arrives through events, so it is awaited. Painting earlier could show the
        // previous state of the selection.
        QTRY_COMPARE(f.grid->hasFocus(), focused);
        // An odd record, whose stripe is InfoColor. On an even one Stripe and Window would both be
        // white and the unfocused cases would prove nothing.
        f.query.SetRecNo(3);
        QCOMPARE(f.grid->currentIndex().row(), 2);

        const QImage image = f.shot();
        const QRect currentRect = f.grid->CellRect(2, 0);
        const QRect neighbourRect = f.grid->CellRect(2, 1);
        QCOMPARE(name(backgroundOf(image, currentRect)), name(f.expected(current, 3)));
        QCOMPARE(name(backgroundOf(image, neighbourRect)), name(f.expected(neighbour, 3)));
        const Ink ink = inkIn(image, currentRect, f.expected(current, 3));
        QVERIFY(ink.pixels > 0);
        // Even on the highlight the text is ButtonTextColor, not HighlightTextColor: the cell
        // keeps the base grid's brush but gets the hook's text colour.
        QCOMPARE(ink.colours, QSet<QRgb>({ButtonTextColor.rgb()}));
    }

    // "nome" shows nothing for display and a wide text for editing; "valor" is a right-aligned number.
    void hookRepaintsOnlyDefaultColumns_data()
    {
        QTest::addColumn<bool>("persistentColumns");
        QTest::newRow("default columns: striped, edit text, left-aligned") << false;
        QTest::newRow("persistent column list: the base grid's own drawing") << true;
    }

    void hookRepaintsOnlyDefaultColumns()
    {
        QFETCH(bool, persistentColumns);
        Fixture f;
        // With an empty display text, ink in this column can come only from drawing the edit text,
        // which is how the test recognises the hook.
        f.query.FieldByName("nome").OnGetText = [](const TField&, bool displayText) {
            return displayText ? QString() : QStringLiteral("WWWW");
        };
        f.grid->SetPersistentColumns(persistentColumns);
        QVERIFY(f.show());
        f.edit->setFocus();
        const QImage image = f.shot();

        // Record 5 is odd, so a stripe would be visible, and it is not the current record, so no
        // selection colour interferes.
        const QRect nome = f.grid->CellRect(4, 1); // record 5
        const QRect valor = f.grid->CellRect(4, 2);
        const QColor background = persistentColumns ? WindowColor : InfoColor;
        QCOMPARE(name(backgroundOf(image, nome)), name(background));
        QCOMPARE(name(backgroundOf(image, valor)), name(background));

        const Ink nomeInk = inkIn(image, nome, background);
        QCOMPARE(nomeInk.pixels > 0, !persistentColumns);

        // The value is 7.5, far narrower than its ten-character column, so text at the left edge
        // and text at the right edge cannot be confused.
        const Ink valorInk = inkIn(image, valor, background);
        QVERIFY(valorInk.pixels > 0);
        QCOMPARE(valorInk.colours, QSet<QRgb>({(persistentColumns ? TextColor : ButtonTextColor).rgb()}));
        if (persistentColumns)
            QVERIFY2(valorInk.maxX >= valor.right() - 6, "a number sits at the right edge");
        else
            QVERIFY2(valorInk.minX <= valor.left() + 4, "the hook writes every text from the left");
    }

    // Edit text "WWWWWW", value "i": the hook's edit text survives only where it does not refill.
    void memoFieldsShowTheirValueClipped_data()
    {
        QTest::addColumn<bool>("selected");
        QTest::newRow("not selected: refilled, value only") << false;
        QTest::newRow("selected: edit text and value over each other") << true;
    }

    void memoFieldsShowTheirValueClipped()
    {
        QFETCH(bool, selected);
        Fixture f;
        f.query.FieldByName("obs").OnGetText = [](const TField&, bool displayText) {
            return displayText ? QStringLiteral("(MEMO)") : QStringLiteral("WWWWWW");
        };
        QVERIFY(f.show());
        f.grid->setFocus();
        QTRY_VERIFY(f.grid->hasFocus());
        f.query.SetRecNo(2);
        // Both choices stay in row 1, so the record remains 2 and just the current column differs.
        // Record 2 is even: its unselected background is white.
        f.grid->setCurrentIndex(f.grid->model()->index(1, selected ? 3 : 0));
        const QRect cell = f.grid->CellRect(1, 3);
        const QImage image = f.shot();
        const QColor background = selected ? HighlightColor : WindowColor;
        QCOMPARE(name(backgroundOf(image, cell)), name(background));
        const Ink ink = inkIn(image, cell, background);
        QVERIFY(ink.pixels > 0);
        // The limits leave a wide gap: a lone "i" covers a few pixels, six W's well over 30. A
        // width above 30 thus means that the edit text is still there under the value.
        const int textWidth = ink.maxX - ink.minX + 1;
        if (selected)
            QVERIFY2(textWidth > 30, qPrintable(QString("width %1").arg(textWidth)));
        else
            QVERIFY2(textWidth < 8, qPrintable(QString("width %1").arg(textWidth)));
    }

    // Runs before each data row as well as each plain test, so the counts of reports below start
    // from zero.
    void init() { reports.clear(); }

    void hookFailuresCostOnlyTheirCell()
    {
        Fixture f;
        TField& nome = f.query.FieldByName("nome");
        // Fails for the edit text alone. The base grid reads the display text, which still works,
        // so there is no failure of its own to report.
        nome.OnGetText = [](const TField& field, bool displayText) -> QString {
            if (!displayText)
                throw Exception("sem texto de edição");
            return field.AsString();
        };
        QVERIFY(f.show());
        f.edit->setFocus();
        const QImage image = f.shot();
        // The hook filled the cell with its stripe, then failed on the edit text.
        const QRect failed = f.grid->CellRect(0, 1);
        QCOMPARE(name(backgroundOf(image, failed)), name(InfoColor));
        QCOMPARE(inkIn(image, failed, InfoColor).pixels, 0);
        // Looks at the next column in the failing row and in those below it: one failed cell must
        // not stop the rest of the painting.
        for (int row = 0; row < 4; ++row) {
            const QRect other = f.grid->CellRect(row, 2);
            const QColor stripe = f.expected(Background::Stripe, row + 1);
            QCOMPARE(name(backgroundOf(image, other)), name(stripe));
            QVERIFY(inkIn(image, other, stripe).pixels > 0);
        }
        // Delivers the calls queued for the grid now. A report posted during the paint would be in
        // the list before it is checked to be empty.
        QCoreApplication::sendPostedEvents(f.grid, QEvent::MetaCall);
        QVERIFY2(reports.isEmpty(), "the hook's failures are dropped without a word");
        nome.OnGetText = nullptr;
    }

    // The base grid's own reading of the display text is not the hook's: that failure reaches the
    // error box after the paint, from the event loop, once for each opening of the query however
    // often the grid repaints, and never as an exception through Qt's event dispatch.
    void paintFailureReportedOncePerOpening()
    {
        Fixture f;
        TField& nome = f.query.FieldByName("nome");
        // Throws for both texts, so the base grid's reading fails as well as the hook's, and that
        // is the failure to be reported.
        nome.OnGetText = [](const TField&, bool) -> QString {
            throw EDatabaseError("sem texto", EDatabaseError::Kind::ConnectionLost, 2013);
        };
        QVERIFY(f.show());
        // Each pass paints the other cells all the same.
        const auto repaintSeveralTimes = [&] {
            bool painted = true;
            // Going down and back changes the visible rows, so the failing column is painted again
            // in each pass.
            for (int row : {0, 5, 0}) {
                f.grid->verticalScrollBar()->setValue(row);
                const QImage image = f.shot();
                const QRect other = f.grid->CellRect(row, 2);
                // A single pass without text in the neighbouring cell makes the result false for
                // good, while the remaining passes still paint and deliver their queued calls.
                painted = painted && inkIn(image, other, f.expected(Background::Stripe, row + 1)).pixels > 0;
                QCoreApplication::sendPostedEvents(f.grid, QEvent::MetaCall);
            }
            return painted;
        };
        QVERIFY(repaintSeveralTimes());
        QTRY_COMPARE(reports.size(), 1);
        QVERIFY(reports.first().database);
        QCOMPARE(kindName(reports.first().kind), kindName(EDatabaseError::Kind::ConnectionLost));
        QCOMPARE(reports.first().nativeCode, 2013u);
        QVERIFY(repaintSeveralTimes());
        // No waiting is needed here: each pass has already delivered its queued calls, so a second
        // report would be in the list.
        QCOMPARE(reports.size(), 1);

        f.query.Close();
        // Reopening allows one more report. The handler stays on the field through it, as the
        // field was declared rather than created by the opening.
        f.query.Open();
        QVERIFY(repaintSeveralTimes());
        QTRY_COMPARE(reports.size(), 2);
        QVERIFY(repaintSeveralTimes());
        QCOMPARE(reports.size(), 2);
        nome.OnGetText = nullptr;
    }

    // What the form's own cell drawing relies on: the hook has run, and the canvas holds its colours.
    void columnCellEventFollowsTheHook()
    {
        Fixture f;
        struct Seen
        {
            int recNo;
            TColor brush;
            TColor font;
        };
        QList<Seen> seen;
        f.grid->OnDrawColumnCell = [&](TDBGrid* sender, const QRect& rect, int dataCol, TField* column,
                                       TGridDrawState state) {
            // The colours are noted on entry, before this handler changes the canvas, so they are
            // what the hook left behind.
            TCanvas* canvas = sender->Canvas();
            if (dataCol == 1)
                seen.append({f.query.RecNo(), canvas->Brush.Color, canvas->Font.Color});
            // Reads the query in the middle of a paint, so the query must stand on the record
            // being drawn. The check after the shot makes sure that it is back on its own record.
            if (f.query.FieldByName("id").AsInteger() % 3 == 0) {
                canvas->Font.Color = clGreen;
                // Fills with the brush the hook left, so the stripe survives, and wipes the hook's
                // text. Without it ButtonTextColor could remain beside the green and the check for
                // a single text colour would fail.
                canvas->FillRect(rect);
                sender->DefaultDrawColumnCell(rect, dataCol, column, state);
            }
        };
        QVERIFY(f.show());
        f.edit->setFocus();
        const int savedRecNo = f.query.RecNo();
        const QImage image = f.shot();
        QCOMPARE(f.query.RecNo(), savedRecNo);
        // A lower limit, not an exact count: showing the window may already have painted rows
        // before the shot.
        QVERIFY(seen.size() >= 6);
        for (const Seen& cell : seen) {
            QCOMPARE(cell.font, clBtnText);
            // The brush of the current record's row is not checked; its font colour is.
            if (cell.recNo != savedRecNo)
                QCOMPARE(cell.brush, cell.recNo % 2 ? clInfoBk : clWindow);
        }

        for (int row = 0; row < 6; ++row) {
            const int recNo = row + 1;
            const QRect rect = f.grid->CellRect(row, 2);
            const QColor stripe = f.expected(Background::Stripe, recNo);
            QCOMPARE(name(backgroundOf(image, rect)), name(stripe));
            const QColor text = recNo % 3 == 0 ? Green : ButtonTextColor;
            QCOMPARE(inkIn(image, rect, stripe).colours, QSet<QRgb>({text.rgb()}));
        }
    }

    void zebraColourShowsAtTheNextPainting()
    {
        Fixture f;
        QVERIFY(f.show());
        f.edit->setFocus();
        QCOMPARE(f.grid->CorZebrado(), clInfoBk);
        // Record 1 is odd, so its cell takes the zebra colour.
        const QRect rect = f.grid->CellRect(0, 1);
        f.grid->SetCorZebrado(RGBColor(200, 230, 255));
        QCOMPARE(name(backgroundOf(f.shot(), rect)), name(QColor(200, 230, 255)));
    }

    void modelFollowsTheQuery()
    {
        Fixture f;
        f.query.Close();
        TDataSetModel model;
        // Watches the model from before it has a data set, and turns any inconsistent signal or
        // index into a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.SetDataSet(&f.query);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.columnCount(), 0);

        f.query.Open();
        QCOMPARE(model.rowCount(), RowCount);
        QCOMPARE(model.columnCount(), 4);
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QString("Nome"));
        f.query.SetRecNo(5);
        // Model rows count from 0: row 9 is the tenth record, while the query itself stands on the
        // fifth.
        QCOMPARE(model.index(9, 1).data().toString(), QString("n10"));
        QCOMPARE(model.index(0, 3).data().toString(), QString("(MEMO)"));
        QCOMPARE(model.index(0, 2).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
                 Qt::AlignRight);
        QCOMPARE(f.query.RecNo(), 5); // reading a cell leaves the current record alone

        f.query.SetSortedFields("nome");
        f.query.SetSortType(stDescending);
        QCOMPARE(model.index(0, 1).data().toString(), QString("n40"));

        // Hiding the first column shifts the others left: from here on "nome" is column 0, no
        // longer 1.
        f.query.FieldByName("id").SetVisible(false);
        QCOMPARE(model.columnCount(), 3);
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QString("Nome"));

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        f.query.SetRecNo(3); // n38
        f.query.Edit();
        f.query.FieldByName("nome").SetValue("alterado");
        f.query.Post();
        QCOMPARE(changed.size(), 1);
        // Row 2 although "alterado" would sort after the n's in descending order: posting changes
        // the row in place and does not sort again.
        QCOMPARE(model.index(2, 0).data().toString(), QString("alterado"));

        f.query.Close();
        QCOMPARE(model.rowCount(), 0);
        // Declared fields outlive a close: the titles stay, only the rows go.
        QCOMPARE(model.columnCount(), f.query.HasPersistentFields() ? 3 : 0);
        QVERIFY(!model.index(0, 0).isValid());
        f.query.Open();
        QCOMPARE(model.rowCount(), RowCount);
    }

    // Rows that stream in after the opening reach the views as insertions at the end (checked by
    // Qt's model tester), never as a reset, and all of them arrive.
    void modelGrowsWithStreamedRows()
    {
        TZConnection connection;
        connection.SetSettings(TestDb::settings());
        TZQuery query;
        query.SetConnection(&connection);
        // Every 100th row waits 10 ms on the server: the list arrives over half a second.
        query.SQL().SetText("SELECT seq AS id, CONCAT('n', seq) AS nome FROM seq_1_to_5000 "
                            "WHERE seq % 100 <> 0 OR SLEEP(0.01) = 0");
        TDataSetModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.SetDataSet(&query);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        query.Open();
        // If everything had arrived with the opening, the rest of the test would prove nothing
        // about growth.
        QVERIFY2(query.RowsPending(), "the rows must still be arriving");
        QCOMPARE(model.rowCount(), query.FetchedCount());
        // The opening may reset the model, so its resets are the baseline; none may be added while
        // rows stream in.
        const int resetsAtOpening = resets.count();
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        // Waits with the event loop running, which lets the remaining rows come in, for up to a
        // minute.
        QTRY_VERIFY_WITH_TIMEOUT(!query.RowsPending(), 60000);
        QCOMPARE(model.rowCount(), 5000);
        QCOMPARE(resets.count(), resetsAtOpening);
        QVERIFY(!inserted.isEmpty());
        QCOMPARE(model.index(4999, 1).data().toString(), QString("n5000"));
    }

    void columnWidths_data()
    {
        QTest::addColumn<int>("displayWidth");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("titleDecides");
        QTest::newRow("display width") << 20 << "Nome" << false;
        QTest::newRow("long title") << 2 << "Uma legenda bem comprida" << true;
    }

    void columnWidths()
    {
        QFETCH(int, displayWidth);
        QFETCH(QString, label);
        QFETCH(bool, titleDecides);
        Fixture f;
        TField& nome = f.query.FieldByName("nome");
        nome.SetDisplayLabel(label);
        nome.SetDisplayWidth(displayWidth);
        // The expected width is room for that many zeros plus 4 pixels. If a zero were 7 pixels
        // wide, a display width of 20 would give 144 and one of 2 would give 18, less than the
        // long title needs.
        const int byWidth = displayWidth * QFontMetrics(f.grid->font()).horizontalAdvance('0') + 4;
        const int byTitle = QFontMetrics(f.grid->TitleFont()).horizontalAdvance(label) + 4;
        // Guards the test data: it confirms that each row really exercises the side of the maximum
        // it is named for.
        QCOMPARE(byTitle > byWidth, titleDecides);
        QCOMPARE(f.grid->ColWidth(1), std::max(byWidth, byTitle));
        QCOMPARE(f.grid->TitleFont().family(), QString("Tahoma"));
        QCOMPARE(f.grid->TitleFont().pixelSize(), 13);
    }

    void currentRecordAndCurrentCellMoveTogether()
    {
        Fixture f;
        QVERIFY(f.show());
        f.grid->setFocus();
        QTRY_VERIFY(f.grid->hasFocus());
        QCOMPARE(f.grid->currentIndex(), f.grid->model()->index(0, 0));

        f.query.SetRecNo(30);
        QCOMPARE(f.grid->currentIndex().row(), 29);
        // Row 29 starts out below the visible part, so the grid must have scrolled to it.
        QVERIFY(f.grid->viewport()->rect().contains(f.grid->visualRect(f.grid->currentIndex()).center()));

        QTest::keyClick(f.grid, Qt::Key_Down);
        QCOMPARE(f.query.RecNo(), 31);
        QTest::keyClicks(f.grid, "n0"); // typing does not look for a row
        QCOMPARE(f.query.RecNo(), 31);
        QTest::keyClick(f.grid, Qt::Key_Tab);
        QCOMPARE(f.grid->currentIndex().column(), 1);
        QCOMPARE(f.query.RecNo(), 31);

        // A new order keeps the record and the column; so does a reopening, on whatever record it starts.
        f.query.SetSortedFields("id");
        f.query.SetSortType(stDescending);
        // In descending order id 31 stands at row 40 - 31 = 9, so the current cell follows its
        // record to the new place.
        QCOMPARE(f.grid->currentIndex(), f.grid->model()->index(RowCount - 31, 1));
        f.query.Close();
        f.query.Open();
        // A reopening may start on another record, so the row is taken from the query; column 1
        // must have survived.
        QCOMPARE(f.grid->currentIndex(), f.grid->model()->index(f.query.RecNo() - 1, 1));
    }

    void titleClickAndDoubleClick()
    {
        Fixture f;
        QVERIFY(f.show());
        // Focus starts in the edit, so the later check shows that the click on a title brought it
        // to the grid.
        f.edit->setFocus();
        TField* clicked = nullptr;
        int doubleClicks = 0;
        f.grid->OnTitleClick = [&](TField* column) { clicked = column; };
        f.grid->OnDblClick = [&] { ++doubleClicks; };
        f.query.SetRecNo(4);

        QHeaderView* titles = f.grid->horizontalHeader();
        // The middle of the title, away from the edges where a header may take a press as the
        // start of a resize.
        const QPoint title(titles->sectionViewportPosition(2) + titles->sectionSize(2) / 2, titles->height() / 2);
        QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, title);
        QCOMPARE(clicked, &f.query.FieldByName("valor"));
        QCOMPARE(f.query.RecNo(), 4); // a title click does not move the record
        QVERIFY(f.grid->hasFocus());

        const QPoint cell = f.grid->CellRect(6, 1).center();
        QTest::mouseDClick(f.grid->viewport(), Qt::LeftButton, {}, cell);
        QCOMPARE(doubleClicks, 1);
        // Row 6 is record 7: unlike a click on a title, a double click on a cell moves the record
        // there.
        QCOMPARE(f.query.RecNo(), 7);

        // Cleared first, so that a null pointer after the next click means the event did not fire.
        clicked = nullptr;
        f.grid->SetOptions(f.grid->Options() & ~TDBGridOptions(dgTitleClick));
        QTest::mouseClick(titles->viewport(), Qt::LeftButton, {}, title);
        QCOMPARE(clicked, nullptr);
    }
};

// Creates a QApplication before the tests run, which widgets and the palette require.
QTEST_MAIN(TestGrid)
#include "test_grid.moc"
