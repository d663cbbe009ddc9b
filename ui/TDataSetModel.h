#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QTimer>

#include <vector>

class TField;
class TZQuery;

// A read-only table over a query: one row per record in the query's current order, one column per
// visible field. Cells are read on demand, so a view touches only the rows it shows.
class TDataSetModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TDataSetModel(QObject* parent = nullptr);

    // Makes a row the query's active record without telling anyone, and puts the previous one back.
    class RecordScope
    {
    public:
        RecordScope(TZQuery* query, int row);
        ~RecordScope();
        RecordScope(const RecordScope&) = delete;
        RecordScope& operator=(const RecordScope&) = delete;

    private:
        TZQuery* m_query;
        int m_saved;
    };

    TZQuery* DataSet() const { return m_query; }
    void SetDataSet(TZQuery* query);

    // Tells the views now of the rows that arrived since the last announcement (otherwise they
    // learn of them a few times a second, and at once when the result is complete).
    void AnnounceRows();

    // The field shown in a column, or nullptr when the column no longer stands for one.
    TField* FieldOfColumn(int column) const;
    int ColumnOfField(const TField* field) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // The rows were replaced without a reset (same columns): views re-read the current record.
    void rowsReplaced();

private:
    void rebuild();
    void rowChanged(int row);
    void rowsAppended(int first, int last);

    QPointer<TZQuery> m_query;
    // Shape as last announced to the views; the query may already have changed underneath.
    int m_rows = 0;
    std::vector<int> m_fieldIndexes;
    std::vector<QMetaObject::Connection> m_connections;
    QTimer m_announce;
};
