/*
 * Shows a query's rows in a table view and keeps the view's current row and the query's active
 * record in step in both directions. Signals from the query and the model lead to followDataSet,
 * which moves the view; currentChanged sends the operator's moves back through SetRecNo, and
 * m_following keeps the first from setting off the second. Cells are painted by drawCell, which
 * the delegate calls, with the shared canvas open for that one cell. A failure there waits in
 * m_paintError until paintEvent hands it to reportPaintError.
 */
#include "TDBGrid.h"

#include "ErrorBox.h"
#include "Fonts.h"
#include "TDataSetModel.h"
#include "TField.h"
#include "TZQuery.h"

#include <QAbstractItemDelegate>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>

#include <algorithm>
#include <utility>

namespace {

constexpr int kIndicatorWidth = 11;
constexpr TColor kGridLineColor = 0xC0C0C0; // silver, the classic line between data cells
// Neither dgRowSelect nor dgAlwaysShowSelection is set, so a new grid highlights a single cell,
// and only while it has the focus.
constexpr TDBGridOptions kDefaultOptions = dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs
                                           | dgConfirmDelete | dgCancelOnExit | dgTitleClick | dgTitleHotTrack;

QColor systemColor(const QWidget* widget, TColor color)
{
    return ColorToQColor(color, widget->palette());
}

// A fixed cell in the classic look: button face with a raised (or, pressed, sunken) bevel.
void drawFixedCell(QPainter* painter, const QWidget* widget, const QRect& rect, bool sunken)
{
    painter->fillRect(rect, systemColor(widget, clBtnFace));
    const QColor light = widget->palette().color(QPalette::Light);
    const QColor dark = widget->palette().color(QPalette::Dark);
    painter->setPen(sunken ? dark : light);
    painter->drawLine(rect.topLeft(), rect.topRight());
    painter->drawLine(rect.topLeft(), rect.bottomLeft());
    // Drawn after the top and left edges, so the shared corners at top right and bottom left take
    // this second colour.
    painter->setPen(sunken ? light : dark);
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    painter->drawLine(rect.topRight(), rect.bottomRight());
}

} // namespace

// Routes every data cell of the view to the grid's painting sequence.
class TDBGridCellPainter : public QAbstractItemDelegate
{
public:
    explicit TDBGridCellPainter(TDBGrid* grid)
        : QAbstractItemDelegate(grid)
        , m_grid(grid)
    {
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        m_grid->drawCell(painter, option, index);
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        // Both sides are the grid's row height, so measuring a cell reads no record.
        return QSize(m_grid->DefaultRowHeight(), m_grid->DefaultRowHeight());
    }

private:
    TDBGrid* m_grid;
};

// Column titles: classic fixed cells with hot tracking; a click reaches the grid once the header
// has finished its own handling of the release.
class TDBGridTitles : public QHeaderView
{
public:
    explicit TDBGridTitles(TDBGrid* grid)
        : QHeaderView(Qt::Horizontal, grid)
        , m_grid(grid)
    {
        setMouseTracking(true);
        setHighlightSections(false);
        setSectionsMovable(false);
        setStretchLastSection(false);
        setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // sectionClicked arrives from inside the base class's release handling; the section is
        // only noted here, and mouseReleaseEvent passes it on afterwards.
        connect(this, &QHeaderView::sectionClicked, this, [this](int section) { m_clicked = section; });
    }

    QSize sizeHint() const override
    {
        const int lines = m_grid->Options().testFlag(dgRowLines) ? 1 : 0;
        // A title font 16 pixels high gives 21 with row lines on and 20 without.
        return QSize(length(), QFontMetrics(m_grid->TitleFont()).height() + 4 + lines);
    }

protected:
    QSize sectionSizeFromContents(int) const override { return QSize(0, sizeHint().height()); }

    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override
    {
        TField* field = m_grid->ColumnField(logicalIndex);
        // Sunken only while the pointer is over the title that was pressed; dragging off it raises
        // the bevel again, and coming back sinks it.
        const bool pressed = sectionsClickable() && logicalIndex == m_pressed && logicalIndex == m_hot;
        const bool hot = m_grid->Options().testFlag(dgTitleHotTrack) && logicalIndex == m_hot;
        painter->save();
        drawFixedCell(painter, this, rect, pressed);
        painter->setFont(m_grid->TitleFont());
        painter->setPen(hot ? palette().color(QPalette::Link) : systemColor(this, clBtnText));
        // The text moves one pixel right and down with a sunken bevel: its inset goes from 2 to 3.
        const QRect text = rect.adjusted(2 + (pressed ? 1 : 0), 2 + (pressed ? 1 : 0), -2, -1);
        painter->setClipRect(text);
        if (field)
            painter->drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, field->DisplayLabel());
        painter->restore();
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        // A click on a title gives the focus to the grid, provided the grid's policy accepts focus
        // by click.
        if (m_grid->focusPolicy() & Qt::ClickFocus)
            m_grid->setFocus(Qt::MouseFocusReason);
        m_pressed = logicalIndexAt(event->position().toPoint());
        QHeaderView::mousePressEvent(event);
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        QHeaderView::mouseMoveEvent(event);
        // With a button held but no title pressed here, the hot title is cleared, so a drag that
        // began elsewhere lights nothing.
        setHot(event->buttons() == Qt::NoButton || m_pressed >= 0 ? logicalIndexAt(event->position().toPoint()) : -1);
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Cleared first, so that only a sectionClicked raised by this very release counts; a
        // release that is no click leaves -1 and the grid hears nothing.
        m_clicked = -1;
        QHeaderView::mouseReleaseEvent(event);
        m_pressed = -1;
        viewport()->update();
        // The pressed title and the click are both reset before the grid is called, so a handler
        // that reopens the query or runs its own event loop finds the header at rest.
        const int clicked = std::exchange(m_clicked, -1);
        if (clicked >= 0)
            m_grid->titleClicked(clicked);
    }

    void leaveEvent(QEvent* event) override
    {
        QHeaderView::leaveEvent(event);
        setHot(-1);
    }

private:
    void setHot(int section)
    {
        // Repaints only when the hot title changes, not at each mouse move.
        if (section == m_hot)
            return;
        m_hot = section;
        viewport()->update();
    }

    TDBGrid* m_grid;
    int m_hot = -1;
    // Section where the button went down, kept until the release; -1 when there is none.
    int m_pressed = -1;
    // Written by the sectionClicked handler and consumed by mouseReleaseEvent within the same
    // release.
    int m_clicked = -1;
};

namespace {

// The row indicator: a narrow fixed column that marks the current record.
class IndicatorColumn : public QHeaderView
{
public:
    explicit IndicatorColumn(TDBGrid* grid)
        : QHeaderView(Qt::Vertical, grid)
        , m_grid(grid)
    {
        setSectionsClickable(false);
        setHighlightSections(false);
    }

    QSize sizeHint() const override { return QSize(kIndicatorWidth, m_grid->DefaultRowHeight()); }

protected:
    // Asked per section by Qt when sizing to contents; a constant keeps that away from the rows.
    QSize sectionSizeFromContents(int) const override { return sizeHint(); }

    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override
    {
        painter->save();
        drawFixedCell(painter, this, rect, false);
        // The mark goes by the view's current row, not by the query; followDataSet and
        // currentChanged keep the two equal.
        if (m_grid->currentIndex().isValid() && m_grid->currentIndex().row() == logicalIndex) {
            const int midY = rect.top() + rect.height() / 2;
            // In a cell 11 wide and 20 high at the origin, left is 7 / 2 = 3 and midY is 10: the
            // base runs from (3, 6) to (3, 14) and the tip is at (7, 10).
            const int left = rect.left() + (rect.width() - 4) / 2;
            const QPoint arrow[3] = {QPoint(left, midY - 4), QPoint(left + 4, midY), QPoint(left, midY + 4)};
            painter->setRenderHint(QPainter::Antialiasing, false);
            painter->setPen(Qt::NoPen);
            painter->setBrush(systemColor(this, clBtnText));
            painter->drawPolygon(arrow, 3);
        }
        painter->restore();
    }

private:
    TDBGrid* m_grid;
};

} // namespace

TDBGrid::TDBGrid(QWidget* owner)
    : QTableView(owner)
    , m_model(new TDataSetModel(this))
    , m_options(kDefaultOptions)
{
    // Set before the title header exists, because that header measures itself with this font.
    m_titleFont = TahomaFont(13);
    setHorizontalHeader(new TDBGridTitles(this));
    setVerticalHeader(new IndicatorColumn(this));
    setModel(m_model);
    setItemDelegate(new TDBGridCellPainter(this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setShowGrid(false); // lines are drawn per cell, so rows and columns can have them separately
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerItem);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    // A minimum of 1 lets the computed row heights and column widths stand, where the style's own
    // minimum could be larger.
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setMinimumSectionSize(1);
    // Connected after setModel, so the view has already handled the reset, and dropped its current
    // index, when followDataSet runs.
    connect(m_model, &QAbstractItemModel::modelReset, this, &TDBGrid::followDataSet);
    connect(m_model, &TDataSetModel::rowsReplaced, this, &TDBGrid::followDataSet);
    SetColor(clWindow);
    applyOptions();
}

TDBGrid::~TDBGrid() = default;

void TDBGrid::SetDataSet(TZQuery* query)
{
    if (query == m_query)
        return;
    // Removes every connection from the old query to this grid, the lambdas included, since they
    // have the grid as their context object.
    if (m_query)
        disconnect(m_query, nullptr, this, nullptr);
    m_query = query;
    // The model hears the query first, so the grid below always sees the new shape.
    m_model->SetDataSet(query);
    m_paintErrorReported = false;
    if (m_query) {
        connect(m_query, &TZQuery::Opened, this, [this] { m_paintErrorReported = false; });
        connect(m_query, &TZQuery::Opened, this, &TDBGrid::layoutColumns);
        connect(m_query, &TZQuery::FieldsChanged, this, &TDBGrid::layoutColumns);
        connect(m_query, &TZQuery::CurrentChanged, this, &TDBGrid::followDataSet);
        // Rows that stream in fail, if at all, from the event loop: the operator hears of it here,
        // once that event is over.
        connect(
            m_query, &TZQuery::FetchFailed, this, [](const QString& message) { ErrorBox::Show(message); },
            Qt::QueuedConnection);
    }
    // The query may be open already, in which case no Opened signal is due; widths and current row
    // are set here.
    layoutColumns();
    followDataSet();
}

void TDBGrid::SetColor(TColor color)
{
    m_color = color;
    QPalette pal = viewport()->palette();
    // Base fills the part of the viewport without cells; the cells take m_color through the canvas
    // brush in drawCell.
    pal.setColor(QPalette::Base, systemColor(this, color));
    viewport()->setPalette(pal);
    viewport()->update();
}

void TDBGrid::SetOptions(TDBGridOptions options)
{
    options &= ~TDBGridOptions(dgEditing | dgAlwaysShowEditor); // read-only, one current cell
    if (options == m_options)
        return;
    m_options = options;
    applyOptions();
}

void TDBGrid::SetPersistentColumns(bool on)
{
    m_persistentColumns = on;
    viewport()->update();
}

void TDBGrid::SetTitleFont(const QFont& font)
{
    m_titleFont = font;
    // Title height and column widths both depend on this font, so the whole layout is redone.
    applyOptions();
}

// Turns the options and both fonts into view settings. It runs from the constructor, SetOptions,
// SetTitleFont and a font change, so it sets each property outright and can be repeated.
void TDBGrid::applyOptions()
{
    horizontalHeader()->setVisible(m_options.testFlag(dgTitles));
    verticalHeader()->setVisible(m_options.testFlag(dgIndicator));
    horizontalHeader()->setSectionResizeMode(m_options.testFlag(dgColumnResize) ? QHeaderView::Interactive
                                                                                : QHeaderView::Fixed);
    horizontalHeader()->setSectionsClickable(m_options.testFlag(dgTitleClick));
    setTabKeyNavigation(m_options.testFlag(dgTabs));
    setSelectionBehavior(m_options.testFlag(dgRowSelect) ? QAbstractItemView::SelectRows
                                                         : QAbstractItemView::SelectItems);
    // Shift and Ctrl with the arrows or a click mark whole rows besides the current one.
    setSelectionMode(m_options.testFlag(dgMultiSelect) && m_options.testFlag(dgRowSelect)
                         ? QAbstractItemView::ExtendedSelection
                         : QAbstractItemView::SingleSelection);
    const int lines = m_options.testFlag(dgRowLines) ? 1 : 0;
    // A font 16 pixels high gives 20 with row lines and 19 without; drawCell keeps the extra pixel
    // out of the cell and draws the line in it.
    m_rowHeight = QFontMetrics(font()).height() + 3 + lines;
    verticalHeader()->setDefaultSectionSize(m_rowHeight);
    horizontalHeader()->updateGeometry();
    layoutColumns();
    // Places the headers anew, as their size depends on the title font and on dgRowLines.
    updateGeometries();
    viewport()->update();
}

// Gives each column the wider of its field's display width, counted in digits, and its title. It
// runs again on Opened, FieldsChanged and applyOptions, so a width dragged by the operator lasts
// only until then.
void TDBGrid::layoutColumns()
{
    const int zero = QFontMetrics(font()).horizontalAdvance(QLatin1Char('0'));
    const QFontMetrics titles(m_titleFont);
    const int line = m_options.testFlag(dgColLines) ? 1 : 0;
    for (int c = 0; c < m_model->columnCount(); ++c) {
        TField* field = m_model->FieldOfColumn(c);
        if (!field)
            continue;
        // A DisplayWidth of 10 with a digit 7 pixels wide gives 74; a title of 90 pixels raises
        // that to 94, and the column line makes the section 95.
        int width = field->DisplayWidth() * zero + 4;
        if (m_options.testFlag(dgTitles))
            width = std::max(width, titles.horizontalAdvance(field->DisplayLabel()) + 4);
        setColumnWidth(c, width + line);
    }
}

int TDBGrid::ColumnCount() const
{
    return m_model->columnCount();
}

TField* TDBGrid::ColumnField(int dataCol) const
{
    return m_model->FieldOfColumn(dataCol);
}

int TDBGrid::ColWidth(int dataCol) const
{
    // Takes off the line that layoutColumns added: a section 95 wide reports 94.
    return columnWidth(dataCol) - (m_options.testFlag(dgColLines) ? 1 : 0);
}

QRect TDBGrid::CellRect(int row, int dataCol) const
{
    // A row or column outside the model gives an invalid index and so an empty rectangle, returned
    // before any line pixel is taken off.
    QRect rect = visualRect(m_model->index(row, dataCol));
    if (rect.isEmpty())
        return rect;
    if (m_options.testFlag(dgColLines))
        rect.setRight(rect.right() - 1);
    if (m_options.testFlag(dgRowLines))
        rect.setBottom(rect.bottom() - 1);
    return rect;
}

// Moves the view to the query's active record, keeping the operator's column. It returns early
// when the view is already there, so the several signals that lead here for one change cost
// little.
void TDBGrid::followDataSet()
{
    // Done before the early returns, so the indicator is repainted even when the query has just
    // been closed.
    verticalHeader()->viewport()->update();
    if (!m_query || !m_query->Active())
        return;
    // A record the views have not been told of yet (it arrived since the last announcement).
    if (m_query->ActiveIndex() >= m_model->rowCount())
        m_model->AnnounceRows();
    if (m_model->rowCount() == 0 || m_model->columnCount() == 0)
        return;
    const int row = m_query->ActiveIndex();
    if (row < 0 || row >= m_model->rowCount())
        return;
    // The check for zero columns above keeps the clamp's range valid. With column 5 remembered and
    // 3 columns left the result is 2, which currentChanged then stores as the new column.
    const int column = std::clamp(m_column, 0, m_model->columnCount() - 1);
    const QModelIndex current = currentIndex();
    if (current.isValid() && current.row() == row && current.column() == column)
        return;
    const QModelIndex target = m_model->index(row, column);
    // setCurrentIndex calls currentChanged before it returns; while this flag is up, that method
    // leaves the query alone. The rollback resets the flag on an exception too.
    QScopedValueRollback<bool> following(m_following, true);
    // ClearAndSelect also drops rows marked with Shift or Ctrl; they survive only when the view
    // was already in place and the function has returned above.
    QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::ClearAndSelect;
    if (m_options.testFlag(dgRowSelect))
        flags |= QItemSelectionModel::Rows;
    selectionModel()->setCurrentIndex(target, flags);
    scrollTo(target);
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    // The highlight and the indicator follow the current row; only the visible part repaints.
    viewport()->update();
    verticalHeader()->viewport()->update();
    if (!current.isValid())
        return;
    // Stored while following as well, so the column is still known after a reset has cleared the
    // current index.
    m_column = current.column();
    // Model rows count from 0 and record numbers from 1: row 4 asks for record 5. A row that is
    // already the active record is not sent again.
    if (!m_following && m_query && m_query->Active() && current.row() != m_query->ActiveIndex())
        m_query->SetRecNo(current.row() + 1);
}

QModelIndex TDBGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    // While rows still arrive, a move past those at hand reads up to its target first, and Ctrl+End
    // goes to the real last row.
    if (m_query && m_query->Active() && m_query->RowsPending()) {
        // Without a current index row() is -1, which counts as row 0 here.
        const int row = std::max(0, currentIndex().row());
        // The inner max guards the division, the outer one makes a page at least one row. A
        // viewport of 200 with rows of 20 gives 10, so Page Down from row 5 asks for 16 rows,
        // enough to reach row 15.
        const int page = std::max(1, viewport()->height() / std::max(1, m_rowHeight));
        Guarded([&] {
            if (action == MoveEnd && (modifiers & Qt::ControlModifier))
                m_query->FetchAll();
            else if (action == MoveDown)
                m_query->FetchRows(row + 2);
            else if (action == MovePageDown)
                m_query->FetchRows(row + page + 1);
        });
        // The base class moves only among rows the model has announced, so the new ones must be
        // announced before it works out the target.
        m_model->AnnounceRows();
    }
    return QTableView::moveCursor(action, modifiers);
}

std::vector<int> TDBGrid::SelectedRows() const
{
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.push_back(index.row());
    // The selection model promises no order by position, which callers of this method rely on.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TDBGrid::titleClicked(int section)
{
    if (!m_options.testFlag(dgTitleClick) || !OnTitleClick)
        return;
    if (TField* field = m_model->FieldOfColumn(section))
        OnTitleClick(field);
}

void TDBGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTableView::mouseDoubleClickEvent(event);
    // Runs after the base handling and without looking at the position, so a double click beside
    // the rows calls the handler too.
    if (event->button() == Qt::LeftButton && OnDblClick)
        OnDblClick();
}

void TDBGrid::focusInEvent(QFocusEvent* event)
{
    QTableView::focusInEvent(event);
    viewport()->update(); // the selection shows only while focused
}

void TDBGrid::focusOutEvent(QFocusEvent* event)
{
    QTableView::focusOutEvent(event);
    viewport()->update();
}

void TDBGrid::changeEvent(QEvent* event)
{
    QTableView::changeEvent(event);
    // Row height and column widths are measured with the grid's font; a palette or enabled change
    // alters only colours and needs just a repaint.
    if (event->type() == QEvent::FontChange)
        applyOptions();
    else if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange)
        viewport()->update();
}

// Rows other than the current one count as selected only under extended selection. In the current
// row, dgRowSelect selects every cell and otherwise just the current cell is selected; gdFocused
// goes to the current cell alone.
TGridDrawState TDBGrid::cellState(const QModelIndex& index) const
{
    TGridDrawState state;
    const QModelIndex current = currentIndex();
    if (!current.isValid() || current.row() != index.row()) {
        if (selectionMode() == QAbstractItemView::ExtendedSelection
            && selectionModel()->isRowSelected(index.row(), QModelIndex()))
            state |= gdSelected | gdRowSelected;
        return state;
    }
    const bool currentCell = current.column() == index.column();
    if (m_options.testFlag(dgRowSelect))
        state |= gdSelected | gdRowSelected;
    else if (currentCell)
        state |= gdSelected;
    if (currentCell && hasFocus())
        state |= gdFocused;
    return state;
}

void TDBGrid::writeText(const QRect& rect, const QString& text, TAlignment alignment)
{
    // For a text of 40 pixels in a rectangle 100 wide at x 0, left is 2, or 57 when right-aligned,
    // or 30 when centred. A right-aligned text of 120 pixels starts at -23 and loses its beginning
    // to the clip in TextRect.
    int left = rect.left() + 2;
    if (alignment == TAlignment::taRightJustify)
        left = rect.left() + rect.width() - m_canvas.TextWidth(text) - 3;
    else if (alignment == TAlignment::taCenter)
        left = rect.left() + rect.width() / 2 - m_canvas.TextWidth(text) / 2;
    m_canvas.FillRect(rect);
    m_canvas.TextRect(rect, left, rect.top() + 2, text);
}

void TDBGrid::DefaultDrawColumnCell(const QRect& rect, int, TField* column, TGridDrawState)
{
    // A null column yields empty text, so the cell is just filled with the brush colour.
    const QString text = column ? column->DisplayText() : QString();
    writeText(rect, text, column ? column->Alignment() : TAlignment::taLeftJustify);
}

void TDBGrid::DrawDataCell(const QRect& rect, TField* field, TGridDrawState state)
{
    if (OnDrawDataCell)
        OnDrawDataCell(this, rect, field, state);
}

void TDBGrid::drawCell(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    TField* field = m_model->FieldOfColumn(index.column());
    if (!field || index.row() >= m_model->rowCount())
        return;
    const int lineRight = m_options.testFlag(dgColLines) ? 1 : 0;
    const int lineBottom = m_options.testFlag(dgRowLines) ? 1 : 0;
    // The view's rectangle includes the line pixels: 100 by 20 with both lines on leaves 99 by 19
    // for the cell.
    const QRect rect = option.rect.adjusted(0, 0, -lineRight, -lineBottom);
    const TGridDrawState state = cellState(index);

    painter->save();
    m_canvas.Begin(painter, palette());
    try {
        // Lives to the end of the try block, so the text and the drawing handlers below all work
        // within it; an exception ends it before the catch clause runs.
        TDataSetModel::RecordScope activeRecord(m_query, index.row());
        // Font, font colour and brush are set afresh for each cell, since a handler may have
        // changed them for the previous one. Assigning the QFont keeps the old colour, hence the
        // separate line for it.
        m_canvas.Font = font();
        m_canvas.Font.Color = clWindowText;
        m_canvas.Brush.Color = m_color;
        const QString text = field->DisplayText();
        // With default drawing off the brush stays at the grid's colour, and a handler learns of
        // the selection from state alone.
        const bool highlight = state.testFlag(gdSelected)
                               && (hasFocus() || m_options.testFlag(dgAlwaysShowSelection)) && m_defaultDrawing;
        if (highlight) {
            m_canvas.Brush.Color = clHighlight;
            m_canvas.Font.Color = clHighlightText;
        }
        // Comes after the highlight, so a disabled grid shows grey text in selected cells too.
        if (!isEnabled())
            m_canvas.Font.Color = clGrayText;
        if (m_defaultDrawing)
            writeText(rect, text, field->Alignment());
        // The descendant's drawing goes over the default text, and the form's handler comes last
        // and so paints over both.
        if (!m_persistentColumns)
            DrawDataCell(rect, field, state);
        if (OnDrawColumnCell)
            OnDrawColumnCell(this, rect, index.column(), field, state);
    } catch (...) {
        // Unwinding through Qt's painting is not safe: finish the pass, report the first error after it.
        if (!m_paintError)
            m_paintError = std::current_exception();
    }
    // Reached after a failure as well: the canvas refuses drawing again and the painter returns to
    // the state the view left it in.
    m_canvas.End();
    painter->restore();

    // Drawn after the restore, so no clip or pen left by a handler touches the lines, and outside
    // the try block, so a cell that failed still gets them.
    if (lineRight || lineBottom) {
        painter->save();
        painter->setPen(ColorToQColor(kGridLineColor));
        if (lineRight)
            painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        if (lineBottom)
            painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->restore();
    }
}

void TDBGrid::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    reportPaintError();
}

void TDBGrid::reportPaintError()
{
    // Emptied even when the report is then suppressed, so a failure is not carried over into the
    // next paint pass.
    std::exception_ptr error = std::exchange(m_paintError, nullptr);
    if (!error || m_paintErrorReported)
        return;
    // A cell that cannot be painted fails again at every repaint: the operator hears of it once
    // for each opening of the query. The box is shown from the event loop, never from inside the
    // paint pass, and the failure goes no further than the box.
    m_paintErrorReported = true;
    // With the grid as context the queued call is dropped if the grid is destroyed first. The
    // lambda's copy of the pointer keeps the exception alive until then.
    QMetaObject::invokeMethod(
        this,
        [error] {
            try {
                // Thrown again so that ShowCurrentException, called in the catch clause, has a
                // current exception to show.
                std::rethrow_exception(error);
            } catch (...) {
                ErrorBox::ShowCurrentException();
            }
        },
        Qt::QueuedConnection);
}
