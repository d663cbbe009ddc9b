#include "TDataSetModel.h"

#include "TField.h"
#include "TZQuery.h"

#include <algorithm>

TDataSetModel::RecordScope::RecordScope(TZQuery* query, int row)
    : m_query(query)
    , m_saved(query ? query->ActiveIndex() : -1)
{
    if (m_query)
        m_query->SetActiveIndexSilently(row);
}

TDataSetModel::RecordScope::~RecordScope()
{
    if (m_query)
        m_query->SetActiveIndexSilently(m_saved);
}

namespace {
// Every change of the row count makes a view lay out and repaint all it shows: rows that stream in
// are announced a few times a second, not once per slice, and less often as the list grows long
// (by then the scroll bar barely moves).
constexpr int kFirstAnnounceMs = 250;
constexpr int kLongestAnnounceMs = 1000;
}

TDataSetModel::TDataSetModel(QObject* parent)
    : QAbstractTableModel(parent)
{
    m_announce.setSingleShot(true);
    m_announce.setInterval(kFirstAnnounceMs);
    connect(&m_announce, &QTimer::timeout, this, &TDataSetModel::AnnounceRows);
}

void TDataSetModel::SetDataSet(TZQuery* query)
{
    if (query == m_query)
        return;
    for (const auto& connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    m_query = query;
    if (m_query) {
        // Every change of shape arrives after the fact, so each becomes a reset: the views then ask
        // again for only what they show.
        m_connections = {
            connect(m_query, &TZQuery::Opened, this, &TDataSetModel::rebuild),
            connect(m_query, &TZQuery::Closed, this, &TDataSetModel::rebuild),
            connect(m_query, &TZQuery::Reordered, this, &TDataSetModel::rebuild),
            connect(m_query, &TZQuery::FieldsChanged, this, &TDataSetModel::rebuild),
            connect(m_query, &TZQuery::RowChanged, this, &TDataSetModel::rowChanged),
            connect(m_query, &TZQuery::RowsAppended, this, &TDataSetModel::rowsAppended),
            connect(m_query, &TZQuery::FetchCompleted, this, &TDataSetModel::AnnounceRows),
            connect(m_query, &QObject::destroyed, this, &TDataSetModel::rebuild),
        };
    }
    rebuild();
}

void TDataSetModel::rebuild()
{
    m_announce.stop();
    m_announce.setInterval(kFirstAnnounceMs);
    int rows = 0;
    std::vector<int> fieldIndexes;
    if (m_query && m_query->Active()) {
        rows = m_query->FetchedCount(); // the rest follows as it arrives
        for (const auto& field : m_query->Fields())
            if (field->Visible())
                fieldIndexes.push_back(field->Index());
    } else if (m_query && m_query->HasPersistentFields()) {
        // Declared fields outlive a close: the columns stay, only the rows go.
        fieldIndexes = m_fieldIndexes;
    }

    if (fieldIndexes.empty() || fieldIndexes != m_fieldIndexes) {
        beginResetModel();
        m_rows = rows;
        m_fieldIndexes = std::move(fieldIndexes);
        endResetModel();
        return;
    }
    // Same columns (a filter run closes and reopens the query): only the rows change, so the
    // views keep their column layout instead of building it again.
    if (m_rows > 0) {
        beginRemoveRows(QModelIndex(), 0, m_rows - 1);
        m_rows = 0;
        endRemoveRows();
    }
    if (rows > 0) {
        beginInsertRows(QModelIndex(), 0, rows - 1);
        m_rows = rows;
        endInsertRows();
    }
    emit headerDataChanged(Qt::Horizontal, 0, int(m_fieldIndexes.size()) - 1);
    emit rowsReplaced();
}

void TDataSetModel::rowsAppended(int first, int last)
{
    if (first < m_rows || last < first) {
        rebuild();
        return;
    }
    if (!m_announce.isActive())
        m_announce.start();
}

// Rows that streamed in after the opening: the views grow without losing their current row,
// selection or scroll position.
void TDataSetModel::AnnounceRows()
{
    m_announce.stop();
    if (!m_query || !m_query->Active())
        return;
    const int rows = m_query->FetchedCount();
    if (rows <= m_rows)
        return;
    beginInsertRows(QModelIndex(), m_rows, rows - 1);
    m_rows = rows;
    endInsertRows();
    m_announce.setInterval(std::min(kLongestAnnounceMs, m_announce.interval() * 2));
}

void TDataSetModel::rowChanged(int row)
{
    if (row < 0 || row >= m_rows || m_fieldIndexes.empty())
        return;
    emit dataChanged(index(row, 0), index(row, int(m_fieldIndexes.size()) - 1));
}

TField* TDataSetModel::FieldOfColumn(int column) const
{
    if (!m_query || (!m_query->Active() && !m_query->HasPersistentFields()) || column < 0
        || column >= int(m_fieldIndexes.size()))
        return nullptr;
    const int fieldIndex = m_fieldIndexes[std::size_t(column)];
    if (fieldIndex >= m_query->FieldCount())
        return nullptr;
    return &m_query->FieldByIndex(fieldIndex);
}

int TDataSetModel::ColumnOfField(const TField* field) const
{
    if (!field)
        return -1;
    for (std::size_t c = 0; c < m_fieldIndexes.size(); ++c)
        if (FieldOfColumn(int(c)) == field)
            return int(c);
    return -1;
}

int TDataSetModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int TDataSetModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_fieldIndexes.size());
}

QVariant TDataSetModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return QVariant();
    TField* field = FieldOfColumn(index.column());
    if (!field || !m_query->Active() || index.row() >= m_query->FetchedCount())
        return QVariant();
    switch (role) {
    case Qt::DisplayRole: {
        RecordScope scope(m_query, index.row());
        try {
            return field->DisplayText();
        } catch (...) {
            // A field that cannot produce its text shows an empty cell; the model cannot raise.
            return QVariant();
        }
    }
    case Qt::TextAlignmentRole:
        switch (field->Alignment()) {
        case TAlignment::taRightJustify:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        case TAlignment::taCenter:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignHCenter | Qt::AlignVCenter));
        default:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        }
    default:
        return QVariant();
    }
}

QVariant TDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    TField* field = FieldOfColumn(section);
    return field ? QVariant(field->DisplayLabel()) : QVariant();
}

Qt::ItemFlags TDataSetModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
