#pragma once

#include "Colors.h"
#include "TCanvas.h"
#include "TGridDrawState.h"

#include <QPointer>
#include <QTableView>

#include <exception>
#include <functional>
#include <vector>

class TDataSetModel;
class TField;
class TZQuery;
enum class TAlignment;

enum TDBGridOption {
    dgEditing = 0x0001,
    dgAlwaysShowEditor = 0x0002,
    dgTitles = 0x0004,
    dgIndicator = 0x0008,
    dgColumnResize = 0x0010,
    dgColLines = 0x0020,
    dgRowLines = 0x0040,
    dgTabs = 0x0080,
    dgRowSelect = 0x0100,
    dgAlwaysShowSelection = 0x0200,
    dgConfirmDelete = 0x0400,
    dgCancelOnExit = 0x0800,
    dgMultiSelect = 0x1000,
    dgTitleClick = 0x2000,
    dgTitleHotTrack = 0x4000,
};
Q_DECLARE_FLAGS(TDBGridOptions, TDBGridOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TDBGridOptions)

// The data-aware grid: shows the visible fields of a query, one row per record, and keeps the
// query's current record and the grid's current row together. It is always read-only.
//
// Every data cell is painted by one fixed sequence (drawCell) through the grid's Canvas, so that
// descendants (DrawDataCell) and the form (OnDrawColumnCell) can paint over the default drawing
// with the painted row as the query's active record.
class TDBGrid : public QTableView
{
    Q_OBJECT
public:
    explicit TDBGrid(QWidget* owner = nullptr);
    ~TDBGrid() override;

    // The data source: the query whose rows the grid shows.
    TZQuery* DataSet() const { return m_query; }
    void SetDataSet(TZQuery* query);
    TDataSetModel* DataModel() const { return m_model; }

    // Background of the cells and of the empty part of the grid.
    TColor Color() const { return m_color; }
    void SetColor(TColor color);

    TDBGridOptions Options() const { return m_options; }
    void SetOptions(TDBGridOptions options);

    bool DefaultDrawing() const { return m_defaultDrawing; }
    void SetDefaultDrawing(bool on) { m_defaultDrawing = on; }

    // True once the grid has a column list of its own instead of one column per visible field;
    // such a grid skips DrawDataCell.
    bool PersistentColumns() const { return m_persistentColumns; }
    void SetPersistentColumns(bool on);

    QFont TitleFont() const { return m_titleFont; }
    void SetTitleFont(const QFont& font);

    // The canvas of the cell being painted; drawing on it outside a paint pass fails.
    TCanvas* Canvas() { return &m_canvas; }

    // Data columns (0-based, the indicator not counted).
    int ColumnCount() const;
    TField* ColumnField(int dataCol) const;
    // Width of a data column without its grid line.
    int ColWidth(int dataCol) const;
    int DefaultRowHeight() const { return m_rowHeight; }
    // A data cell's rectangle in viewport coordinates, grid lines excluded (empty when not shown).
    QRect CellRect(int row, int dataCol) const;
    // The rows marked (positions in the shown order, ascending): with dgMultiSelect and dgRowSelect
    // those the operator marked with Shift or Ctrl, otherwise the current row alone.
    std::vector<int> SelectedRows() const;

    // Typed characters never move the grid to a matching row.
    void keyboardSearch(const QString&) override {}

    // Writes a cell's display text with the field's alignment over the current brush and font colour.
    void DefaultDrawColumnCell(const QRect& rect, int dataCol, TField* column, TGridDrawState state);

    std::function<void(TDBGrid* sender, const QRect& rect, int dataCol, TField* column, TGridDrawState state)>
        OnDrawColumnCell;
    std::function<void(TDBGrid* sender, const QRect& rect, TField* field, TGridDrawState state)> OnDrawDataCell;
    std::function<void(TField* column)> OnTitleClick;
    std::function<void()> OnDblClick;

protected:
    // Called for each data cell of a grid with default columns, after the default drawing.
    virtual void DrawDataCell(const QRect& rect, TField* field, TGridDrawState state);

    void paintEvent(QPaintEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class TDBGridCellPainter;
    friend class TDBGridTitles;

    void drawCell(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index);
    void writeText(const QRect& rect, const QString& text, TAlignment alignment);
    TGridDrawState cellState(const QModelIndex& index) const;
    void applyOptions();
    void layoutColumns();
    void followDataSet();
    void titleClicked(int section);
    void reportPaintError();

    QPointer<TZQuery> m_query;
    TDataSetModel* m_model;
    TCanvas m_canvas;
    TColor m_color = clWindow;
    TDBGridOptions m_options;
    bool m_defaultDrawing = true;
    bool m_persistentColumns = false;
    QFont m_titleFont;
    int m_rowHeight = 0;
    int m_column = 0;          // current data column, kept across reopenings
    bool m_following = false;  // moving the grid to the query's record, not the other way round
    std::exception_ptr m_paintError;   // the first failure of the current paint pass
    bool m_paintErrorReported = false; // since the query was last opened
};
