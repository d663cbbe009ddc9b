#pragma once

#include "Bookmarks.h"
#include "ResultColumns.h"
#include "ResultStream.h"
#include "RowStore.h"
#include "RowWriter.h"
#include "SortKeys.h"
#include "TField.h"
#include "TStrings.h"

#include <QObject>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class TZConnection;

enum TSortType { stAscending = 0, stDescending = 1 };
enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsCalcFields };

// One named value bound to every place where ":Name" stands in the SQL text.
struct TParam
{
    QString Name;
    QVariant Value;
    void SetValue(const QVariant& value) { Value = value; }
    void SetAsString(const QString& value) { Value = value; }
};

// A dataset bound to a connection. Opening runs the SQL with its parameters bound, fetches rows
// into compact storage, computes the calculated fields once per row and applies the in-memory sort.
//
// A large result streams in: opening reads the first slice of rows (enough for a screen), and the
// rest arrives in short slices from the event loop, each announced by RowsAppended. Whatever needs
// every row (the record count, the last row, a sort, a bookmark or record number of a row not yet
// read, any other statement on the connection) reads the rest at once. Closing drops the rest. A
// failure in a later slice closes the query and is announced by FetchFailed.
class TZQuery : public QObject
{
    Q_OBJECT
public:
    explicit TZQuery(QObject* owner = nullptr);
    ~TZQuery() override;

    TZConnection* Connection() const { return m_connection; }
    void SetConnection(TZConnection* connection);

    // Changing the text closes an open query.
    TStrings& SQL() { return m_sql; }
    const TStrings& SQL() const { return m_sql; }

    TParam& ParamByName(const QString& name);
    const std::vector<TParam>& Params() const { return m_params; }

    void Open();
    void Close();
    bool Active() const { return m_active; }
    // Runs a statement that yields no rows; returns the number of rows it changed.
    quint64 ExecSQL();
    quint64 RowsAffected() const { return m_rowsAffected; }

    // Navigation, in the current order. Eof is true only after Last, a Next that found no further
    // row, or on an empty result, so `while (!Eof()) { ...; Next(); }` visits every row, as the
    // program's loops are written; Bof mirrors it at the start (First, a failed Prior, every opening).
    void First();
    void Last();
    void Next();
    void Prior();
    bool Eof() const;
    bool Bof() const;
    bool IsEmpty() const;
    int RecordCount() const;   // error on a closed query; reads every row
    int RecNo() const;         // 1-based position of the current row; 0 without rows
    void SetRecNo(int recNo);

    // Rows of the result still on their way, and those held so far.
    bool RowsPending() const { return m_stream.pending(); }
    int FetchedCount() const { return m_rows.rowCount(); }
    // Reads the rest of the result now.
    void FetchAll();
    // Reads until `rows` rows are held or the result ends; true when it holds that many.
    bool FetchRows(int rows) { return ensureRows(rows); }

    // Fields.
    const std::vector<std::unique_ptr<TField>>& Fields() const { return m_fields; }
    int FieldCount() const { return int(m_fields.size()); }
    TField& FieldByIndex(int index) const;
    TField& FieldByName(const QString& name) const;
    TField* FindField(const QString& name) const;
    // Persistent fields: when declared, the query's fields are exactly these, bound at opening.
    TField& AddFieldDef(const TFieldDef& def);
    bool HasPersistentFields() const { return m_persistent; }

    // In-memory sort by one field; a quoted name ('Razão Social') is accepted as handed.
    // Another field resets the order to ascending; a field the result lacks is an error and
    // leaves the previous sort in place.
    QString SortedFields() const { return m_sortedFields; }
    void SetSortedFields(const QString& fields);
    TSortType SortType() const { return m_sortType; }
    void SetSortType(TSortType type);

    // Bookmarks name the row itself, not its place in the current order: a sort keeps them, and after
    // a reopening they find the row with the same values, or else the same primary key. A row that
    // has neither in the new result is no longer held.
    QByteArray GetBookmark() const;
    void GotoBookmark(const QByteArray& bookmark);
    bool BookmarkValid(const QByteArray& bookmark) const;

    // Editing one row, written back by its primary key (or inserted); a table without one has the
    // row found by the values it was read with. Posting an edit of a row that is no longer in the
    // table is an error, not a silent no-op.
    TDataSetState State() const { return m_state; }
    void Edit();
    void Append();
    void Post();
    void Cancel();

    std::function<void(TZQuery&)> OnCalcFields;
    std::function<void(TZQuery&)> AfterOpen;

    // The grid paints each row by making it current for a moment, without telling anyone.
    int ActiveIndex() const { return m_index; }
    void SetActiveIndexSilently(int index) { m_index = index; }
    void ConnectionDestroyed();

signals:
    void Opened();
    void Closed();
    void Reordered();
    void CurrentChanged();
    void FieldsChanged();
    void RowChanged(int index);
    // Rows first..last (positions) arrived after the opening; FetchCompleted follows the last of them.
    void RowsAppended(int first, int last);
    void FetchCompleted();
    // A later slice failed: the query is closed, and the message is for the operator.
    void FetchFailed(const QString& message);

private:
    // The parts of the dataset that live in rooms of their own, each working on its rows.
    friend class Bookmarks;
    friend class ResultStream;
    friend class RowWriter;
    // The fields read and write their cells through these.
    friend class TField;
    bool cellIsNull(int column) const;
    QByteArrayView cellBytes(int column) const;
    QVariant editValue(int column) const;
    bool inEditBuffer() const { return m_state == TDataSetState::dsEdit || m_state == TDataSetState::dsInsert; }
    // The column's value lives in the edit buffer now (editing, or a calculated field being computed).
    bool bufferedColumn(int column) const
    {
        return inEditBuffer() || (m_state == TDataSetState::dsCalcFields && column >= m_dataColumns);
    }
    void setFieldValue(TField& field, const QVariant& value);
    void fieldLayoutChanged() { emit FieldsChanged(); }
    // The physical row under the current position (-1 when none).
    int currentRow() const;

    void sqlChanged();
    QByteArray buildStatement();
    void bindFields(ResultColumns columns);
    bool ensureRows(int rows) const;
    void ensureAllRows() const;
    void computeCalculated(int row);
    void writeBufferedCells();
    void resetStorage();
    int positionOfRow(int row) const;
    void sortRows();
    void applySort();
    void moveTo(int index);
    void checkActive() const;

    TZConnection* m_connection = nullptr;
    TStrings m_sql;
    std::vector<TParam> m_params;
    std::vector<std::unique_ptr<TField>> m_fields;
    std::vector<TField*> m_calculated;
    bool m_persistent = false;
    bool m_active = false;
    ResultColumns m_columns; // the open result's columns
    RowStore m_rows;
    SortCache m_sortCache; // the last sort's ascending order, reused while the rows are unchanged
    int m_dataColumns = 0;
    std::vector<TFieldType> m_columnTypes; // per storage column, as its cells are read and written
    std::vector<char> m_columnEightBit;
    std::vector<int> m_order; // positions -> physical rows; empty means fetch order
    int m_index = -1;         // current position
    int m_calcRow = -1;       // the row whose calculated fields are being computed
    bool m_bof = true;
    bool m_eof = true;
    QString m_sortedFields;
    TSortType m_sortType = stAscending;
    TDataSetState m_state = TDataSetState::dsInactive;
    std::vector<QVariant> m_buffer; // edit/insert/calc values by storage column
    QByteArray m_scratch;
    quint64 m_rowsAffected = 0;
    ResultStream m_stream{*this};
    RowWriter m_writer{*this};
    Bookmarks m_bookmarks{*this};
};
