/*
 * Runs a parameterised SQL statement on a shared connection and keeps the result in memory as
 * encoded cells, with a cursor, a sort order, calculated cells and one editable row. Open sends
 * the statement, binds fields to the result's columns and reads the first rows; the remainder
 * arrives in slices, or at once when a method needs a row that is not there yet. Rows keep the
 * number they were stored under: sorting only builds a permutation, and the cursor is a position
 * in it. Edits gather in a buffer that reaches the stored rows in Post, after the writer has done
 * its part.
 */
#include "TZQuery.h"

#include "Exception.h"
#include "ParamParser.h"
#include "SortKeys.h"
#include "SqlFormatter.h"
#include "TZConnection.h"

#include <QScopeGuard>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

EDatabaseError fieldNotFound(const QString& name)
{
    return EDatabaseError(QStringLiteral("Campo '%1' não encontrado.").arg(name));
}

QString unquoteFieldName(const QString& text)
{
    // Strips one matching pair of quotes and halves doubled ones inside: 'a''b' becomes a'b. Text
    // without a matching pair, a lone quote included, comes back trimmed.
    const QString trimmed = text.trimmed();
    if (trimmed.size() >= 2) {
        const QChar q = trimmed.front();
        if ((q == QLatin1Char('\'') || q == QLatin1Char('"')) && trimmed.back() == q) {
            QString inner = trimmed.mid(1, trimmed.size() - 2);
            inner.replace(QString(2, q), QString(q));
            return inner;
        }
    }
    return trimmed;
}

} // namespace

TZQuery::TZQuery(QObject* owner)
    : QObject(owner)
{
    m_sql.OnChange = [this] { sqlChanged(); };
}

TZQuery::~TZQuery()
{
    // The callback captures this, so it is detached before the members it would touch are
    // destroyed.
    m_sql.OnChange = nullptr;
    m_stream.release();
    if (m_connection)
        m_connection->unregisterQuery(this);
}

void TZQuery::SetConnection(TZConnection* connection)
{
    if (connection == m_connection)
        return;
    // Closing comes before the switch, while the old connection is still set. If Close refuses
    // because rows are being read, the query stays with its old connection.
    Close();
    if (m_connection)
        m_connection->unregisterQuery(this);
    m_connection = connection;
    if (m_connection)
        m_connection->registerQuery(this);
}

void TZQuery::ConnectionDestroyed()
{
    Close();
    m_connection = nullptr;
}

void TZQuery::sqlChanged()
{
    Close();
    // The new list is built beside the old one, because values are carried over by name from
    // m_params until the final move. A name that occurs twice, in whatever case, gives one
    // parameter: id and ID share the first spelling and one value. Parameters that the new text no
    // longer mentions are dropped with their values.
    std::vector<TParam> params;
    const auto occurrences = FindParams(m_sql.Text());
    for (const ParamOccurrence& occurrence : occurrences) {
        const bool known = std::any_of(params.begin(), params.end(), [&](const TParam& p) {
            return p.Name.compare(occurrence.name, Qt::CaseInsensitive) == 0;
        });
        if (known)
            continue;
        TParam param;
        param.Name = occurrence.name;
        for (const TParam& old : m_params)
            if (old.Name.compare(occurrence.name, Qt::CaseInsensitive) == 0)
                param.Value = old.Value;
        params.push_back(param);
    }
    m_params = std::move(params);
}

// The reference points into m_params, so it must not be kept across a change of the SQL text,
// which replaces that vector.
TParam& TZQuery::ParamByName(const QString& name)
{
    for (TParam& param : m_params)
        if (param.Name.compare(name, Qt::CaseInsensitive) == 0)
            return param;
    throw EDatabaseError(QStringLiteral("Parâmetro '%1' não encontrado.").arg(name));
}

// Values travel as literals escaped by the client library for the session's character set and
// sql_mode, never pasted in as typed.
QByteArray TZQuery::buildStatement()
{
    // Needs an open session: Open and ExecSQL both check m_connection and connect before they come
    // here. A name without a parameter raises from ParamByName, so the statement is not sent.
    return SqlFormatter(*m_connection).BindParams(m_sql.Text(), [this](const QString& name) {
        return ParamByName(name).Value;
    });
}

void TZQuery::checkActive() const
{
    if (!m_active)
        throw EDatabaseError(QStringLiteral("Não é possível executar esta operação em um conjunto de dados fechado."));
}

// Everything here refers to rows by number (sort keys, order, bookmarks, cursor), so it goes
// together with them. An empty set counts as being at both ends.
void TZQuery::resetStorage()
{
    m_rows.clear();
    m_sortCache = SortCache();
    m_order.clear();
    m_order.shrink_to_fit();
    m_bookmarks.clear();
    m_index = -1;
    m_bof = m_eof = true;
}

void TZQuery::Open()
{
    if (m_active)
        return;
    if (!m_connection)
        throw EDatabaseError(QStringLiteral("A consulta não tem conexão definida."));
    if (!m_connection->Connected())
        m_connection->Connect();
    // The session may still be delivering another query's rows; they must be read before a new
    // statement can use it.
    m_connection->FinishStream();

    BusyScope busy;
    ResultColumns columns = m_stream.open(buildStatement());
    try {
        // Binding resets the storage and sets its column count, so it has to come before the first
        // fetch.
        bindFields(std::move(columns));
        // A sort needs every row; otherwise the first slice is enough to show the first screen, and
        // the rest follows from the event loop.
        const bool sorted = !unquoteFieldName(m_sortedFields).isEmpty();
        m_stream.fetchRows(sorted || !m_stream.canStream() ? std::numeric_limits<int>::max() : 1,
                           ResultStream::kSliceNs);
    } catch (...) {
        // m_active is still false here, so the failure is undone by hand: the result is released,
        // the rows go, and so do fields made from the result. Declared fields stay for the next
        // attempt.
        m_stream.release();
        resetStorage();
        if (!m_persistent)
            m_fields.clear();
        throw;
    }

    // Set before sorting because ensureRows fetches only for an active query, and because Close
    // then does the full clean-up if the sort fails, for example on an unknown field name.
    m_active = true;
    m_state = TDataSetState::dsBrowse;
    try {
        sortRows();
    } catch (...) {
        Close();
        throw;
    }
    m_index = m_rows.rowCount() > 0 ? 0 : -1;
    m_bof = true;
    m_eof = m_rows.rowCount() == 0;
    // Slices start once the cursor and its flags are in place, so rows arriving later extend a
    // query that is already positioned.
    if (m_stream.pending())
        m_stream.startSlices();
    emit Opened();
    if (AfterOpen)
        AfterOpen(*this);
}

void TZQuery::FetchAll()
{
    ensureRows(std::numeric_limits<int>::max());
}

bool TZQuery::ensureRows(int rows) const
{
    // Const readers such as IsEmpty and RecordCount may need rows that have not arrived, hence the
    // cast. Callers that want the whole result pass the largest int and ignore the answer, which
    // then is false in practice.
    if (m_rows.rowCount() < rows && m_stream.pending() && m_active)
        const_cast<TZQuery*>(this)->m_stream.fetchUpTo(rows);
    return m_rows.rowCount() >= rows;
}

void TZQuery::ensureAllRows() const
{
    ensureRows(std::numeric_limits<int>::max());
}

void TZQuery::bindFields(ResultColumns columns)
{
    m_columns = std::move(columns);
    m_calculated.clear();
    const int count = m_columns.count();
    m_dataColumns = count;
    m_columnTypes.assign(std::size_t(count), ftUnknown);
    m_columnEightBit.assign(std::size_t(count), 0);
    for (int c = 0; c < count; ++c)
        m_columnTypes[std::size_t(c)] = m_columns.defs[std::size_t(c)].dataType;

    // Calculated fields are stored after the result's columns: with 3 result columns and 2
    // calculated fields, they get columns 3 and 4 and each row has 5 cells.
    int storage = count;
    if (m_persistent) {
        for (auto& field : m_fields) {
            if (field->Calculated()) {
                field->setColumn(storage++);
                m_columnTypes.push_back(field->DataType());
                m_columnEightBit.push_back(field->storedEightBit());
                m_calculated.push_back(field.get());
                continue;
            }
            // A declared field is matched by name, not by position. Its type may differ from the
            // server's within one family, and then the declared type is the one recorded for the
            // column.
            const int c = m_columns.indexOf(field->FieldName());
            if (c < 0)
                throw fieldNotFound(field->FieldName());
            const TFieldType found = m_columns.defs[std::size_t(c)].dataType;
            if (FamilyOf(found) != FamilyOf(field->DataType()))
                throw EDatabaseError(QStringLiteral("Tipo incompatível no campo '%1': esperado %2, recebido %3.")
                                         .arg(field->FieldName(), FieldTypeName(field->DataType()),
                                              FieldTypeName(found)));
            field->setColumn(c);
            m_columnTypes[std::size_t(c)] = field->DataType();
        }
    } else {
        m_fields.clear();
        for (int c = 0; c < count; ++c) {
            auto field = std::make_unique<TField>(this, m_columns.defs[std::size_t(c)], c);
            field->setColumn(c);
            m_fields.push_back(std::move(field));
        }
    }
    resetStorage();
    m_rows.setColumnCount(storage);
    m_buffer.assign(std::size_t(storage), QVariant());
}

// Runs the handler on a row whose data cells are written and appends the calculated cells.
void TZQuery::computeCalculated(int row)
{
    // Cleared first, so a field the handler does not set becomes null instead of keeping the
    // previous row's value.
    for (TField* field : m_calculated)
        m_buffer[std::size_t(field->column())] = QVariant();
    if (OnCalcFields) {
        const TDataSetState saved = m_state;
        // In this state currentRow answers with m_calcRow, so the handler reads the row being
        // built wherever the cursor is, and setFieldValue accepts calculated fields only. The
        // guard puts both back even when the handler throws.
        m_state = TDataSetState::dsCalcFields;
        m_calcRow = row;
        const auto restore = qScopeGuard([this, saved] {
            m_state = saved;
            m_calcRow = -1;
        });
        // A handler that fails leaves the row ended without its calculated cells.
        auto unfinished = qScopeGuard([this] { m_rows.endRow(); });
        OnCalcFields(*this);
        unfinished.dismiss();
    }
    // Appends one cell per calculated field in column order, following the data cells the caller
    // has written. The caller ends the row. Without a handler these cells are null.
    for (TField* field : m_calculated) {
        const QVariant& value = m_buffer[std::size_t(field->column())];
        if (!value.isValid() || value.isNull()) {
            m_rows.addNull();
        } else {
            EncodeValue(value, field->DataType(), field->storedEightBit(), m_scratch);
            m_rows.addCell(m_scratch.constData(), std::size_t(m_scratch.size()));
        }
    }
}

void TZQuery::Close()
{
    // Releasing the result inside its own read loop would pull it from under that loop.
    if (m_stream.fetching())
        throw EDatabaseError(QStringLiteral("A consulta não pode ser fechada enquanto lê os seus registros."));
    m_stream.release();
    if (!m_active && m_rows.rowCount() == 0 && (m_persistent || m_fields.empty()))
        return;
    // Closed is emitted last and only if the query was open, so its listeners find an inactive
    // query with no rows.
    const bool wasActive = m_active;
    m_active = false;
    m_state = TDataSetState::dsInactive;
    resetStorage();
    if (!m_persistent) {
        m_fields.clear();
        m_calculated.clear();
    }
    if (wasActive)
        emit Closed();
}

quint64 TZQuery::ExecSQL()
{
    if (!m_connection)
        throw EDatabaseError(QStringLiteral("A consulta não tem conexão definida."));
    if (!m_connection->Connected())
        m_connection->Connect();
    m_rowsAffected = m_connection->Execute(buildStatement());
    return m_rowsAffected;
}

int TZQuery::currentRow() const
{
    if (m_state == TDataSetState::dsCalcFields)
        return m_calcRow;
    if (m_index < 0 || m_index >= m_rows.rowCount())
        return -1;
    // Turns the cursor's position into a stored row number: with m_order {2, 0, 1}, position 0 is
    // row 2. An empty order means rows are shown as they arrived.
    return m_order.empty() ? m_index : m_order[std::size_t(m_index)];
}

bool TZQuery::cellIsNull(int column) const
{
    if (bufferedColumn(column)) {
        const QVariant& value = m_buffer[std::size_t(column)];
        return !value.isValid() || value.isNull();
    }
    const int row = currentRow();
    return row < 0 || m_rows.isNull(row, column);
}

QByteArrayView TZQuery::cellBytes(int column) const
{
    const int row = currentRow();
    // Buffered columns give an empty view; their values are read through editValue. The view owns
    // no bytes, so it must not outlive a change to the stored rows.
    if (row < 0 || bufferedColumn(column))
        return QByteArrayView();
    return m_rows.cell(row, column);
}

QVariant TZQuery::editValue(int column) const
{
    return m_buffer[std::size_t(column)];
}

void TZQuery::setFieldValue(TField& field, const QVariant& value)
{
    // While calculated fields are computed, the value goes to the buffer without an edit being
    // open, and computeCalculated stores it when the handler returns.
    if (m_state == TDataSetState::dsCalcFields) {
        if (!field.Calculated())
            throw EDatabaseError(QStringLiteral("O campo '%1' não pode ser alterado.").arg(field.FieldName()));
        m_buffer[std::size_t(field.column())] = value;
        return;
    }
    if (!inEditBuffer())
        throw EDatabaseError(QStringLiteral("O conjunto de dados não está em modo de edição ou inserção."));
    if (field.column() < 0)
        throw fieldNotFound(field.FieldName());
    m_buffer[std::size_t(field.column())] = value;
}

void TZQuery::moveTo(int index)
{
    const int count = m_rows.rowCount();
    // Out-of-range targets are clamped: with 5 rows, 9 leads to 4 and -3 to 0. On a set with rows
    // both end flags are cleared, which is why First and Last set theirs after this call.
    index = count == 0 ? -1 : std::clamp(index, 0, count - 1);
    m_bof = m_eof = count == 0;
    if (index == m_index)
        return;
    m_index = index;
    emit CurrentChanged();
}

void TZQuery::First()
{
    checkActive();
    moveTo(0);
    m_bof = true;
}

void TZQuery::Last()
{
    checkActive();
    ensureAllRows();
    moveTo(m_rows.rowCount() - 1);
    m_eof = true;
}

void TZQuery::Next()
{
    checkActive();
    // Moving to m_index + 1 takes m_index + 2 rows: from position 4, six must exist. When they
    // don't, the cursor stays on the last row and only m_eof changes, which is what ends a loop
    // that tests Eof.
    if (ensureRows(m_index + 2)) {
        moveTo(m_index + 1);
    } else {
        m_eof = true;
        m_bof = m_rows.rowCount() == 0;
    }
}

void TZQuery::Prior()
{
    checkActive();
    if (m_index > 0) {
        moveTo(m_index - 1);
    } else {
        m_bof = true;
        m_eof = m_rows.rowCount() == 0;
    }
}

bool TZQuery::Eof() const
{
    return !m_active || m_eof;
}

bool TZQuery::Bof() const
{
    return !m_active || m_bof;
}

bool TZQuery::IsEmpty() const
{
    // Waits for one row at most, whereas RecordCount reads the result to its end.
    return !m_active || !ensureRows(1);
}

int TZQuery::RecordCount() const
{
    checkActive();
    ensureAllRows();
    return m_rows.rowCount();
}

int TZQuery::RecNo() const
{
    if (!m_active || m_index < 0)
        return 0;
    return m_index + 1;
}

void TZQuery::SetRecNo(int recNo)
{
    checkActive();
    // Record numbers start at 1 and follow the displayed order. Rows up to the requested one are
    // fetched first, or the clamp in moveTo would stop at the last row received so far.
    ensureRows(recNo);
    moveTo(recNo - 1);
}

TField& TZQuery::FieldByIndex(int index) const
{
    if (index < 0 || index >= int(m_fields.size()))
        throw EDatabaseError(QStringLiteral("Índice de campo fora dos limites: %1.").arg(index));
    return *m_fields[std::size_t(index)];
}

TField* TZQuery::FindField(const QString& name) const
{
    for (const auto& field : m_fields)
        if (field->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return field.get();
    return nullptr;
}

TField& TZQuery::FieldByName(const QString& name) const
{
    if (TField* field = FindField(name))
        return *field;
    throw fieldNotFound(name);
}

TField& TZQuery::AddFieldDef(const TFieldDef& def)
{
    Close();
    // The first declared field discards those made from an earlier result; from then on bindFields
    // checks results against the declarations.
    if (!m_persistent)
        m_fields.clear();
    m_persistent = true;
    TFieldDef copy = def;
    if (copy.displayWidth <= 0)
        copy.displayWidth = DefaultDisplayWidth(copy.dataType, copy.size);
    // The vector holds pointers, so references returned earlier stay valid as more fields are
    // added.
    m_fields.push_back(std::make_unique<TField>(this, copy, int(m_fields.size())));
    return *m_fields.back();
}

void TZQuery::SetSortedFields(const QString& fields)
{
    // Names are compared unquoted and without regard to case, so going from "Nome" to 'nome' keeps
    // the direction and sorts nothing. A different field starts ascending; on a closed query the
    // sort waits for Open.
    const bool sameField = unquoteFieldName(fields).compare(unquoteFieldName(m_sortedFields), Qt::CaseInsensitive) == 0;
    const QString oldFields = m_sortedFields;
    const TSortType oldType = m_sortType;
    m_sortedFields = fields;
    if (sameField)
        return;
    m_sortType = stAscending;
    if (!m_active)
        return;
    // A sort that fails leaves the previous one in place.
    auto restore = qScopeGuard([&] {
        m_sortedFields = oldFields;
        m_sortType = oldType;
    });
    applySort();
    restore.dismiss();
}

void TZQuery::SetSortType(TSortType type)
{
    if (type == m_sortType)
        return;
    m_sortType = type;
    if (m_active)
        applySort();
}

void TZQuery::sortRows()
{
    const QString name = unquoteFieldName(m_sortedFields);
    if (name.isEmpty()) {
        m_order.clear();
        m_order.shrink_to_fit();
        return;
    }
    const TField& field = FieldByName(name);
    // The order must cover the whole result, so what is still arriving is read first. m_order is
    // assigned after SortRows returns, so a failure up to there leaves the old order intact.
    ensureAllRows();
    m_order = SortRows(m_rows, field.column(), field.DataType(), m_sortType == stDescending, field.storedEightBit(),
                       &m_sortCache);
}

// Re-sorts an open query and stays on the same row.
void TZQuery::applySort()
{
    // A stored row number survives sorting while a position does not. If the cursor is at position
    // 0 of {2, 0, 1}, it is on row 2; after sorting to {0, 1, 2} it moves to position 2.
    const int keep = currentRow();
    sortRows();
    m_index = keep < 0 ? (m_rows.rowCount() ? 0 : -1) : positionOfRow(keep);
    m_bof = m_eof = m_rows.rowCount() == 0;
    emit Reordered();
}

int TZQuery::positionOfRow(int row) const
{
    if (m_order.empty())
        return row;
    // The inverse of currentRow, by linear search; -1 when the order does not hold the row.
    const auto found = std::find(m_order.begin(), m_order.end(), row);
    return found == m_order.end() ? -1 : int(found - m_order.begin());
}

QByteArray TZQuery::GetBookmark() const
{
    const int row = m_active ? currentRow() : -1;
    if (row < 0)
        return QByteArray();
    // Made from the stored row number, so it still finds its row after a re-sort. Closing,
    // reopening or posting clears the bookmarks.
    return m_bookmarks.make(row);
}

bool TZQuery::BookmarkValid(const QByteArray& bookmark) const
{
    return m_bookmarks.find(bookmark) >= 0;
}

void TZQuery::GotoBookmark(const QByteArray& bookmark)
{
    if (bookmark.isEmpty())
        return;
    checkActive();
    const int row = m_bookmarks.find(bookmark);
    if (row < 0)
        throw EDatabaseError(QStringLiteral("Registro não encontrado: o marcador não pertence a este resultado."));
    moveTo(positionOfRow(row));
}

void TZQuery::Edit()
{
    m_writer.edit();
}

void TZQuery::Append()
{
    m_writer.append();
}

void TZQuery::Cancel()
{
    // Going back to browsing is enough: edited values live in m_buffer, and the stored rows change
    // only in Post.
    if (inEditBuffer())
        m_state = TDataSetState::dsBrowse;
}

void TZQuery::writeBufferedCells()
{
    // Writes the data cells only, in column order, between beginRow or beginReplace and endRow;
    // calculated cells must follow them.
    for (int c = 0; c < m_dataColumns; ++c) {
        const QVariant& value = m_buffer[std::size_t(c)];
        if (!value.isValid() || value.isNull()) {
            m_rows.addNull();
        } else {
            EncodeValue(value, m_columnTypes[std::size_t(c)], m_columnEightBit[std::size_t(c)], m_scratch);
            m_rows.addCell(m_scratch.constData(), std::size_t(m_scratch.size()));
        }
    }
}

void TZQuery::Post()
{
    if (!inEditBuffer())
        throw EDatabaseError(QStringLiteral("O conjunto de dados não está em modo de edição ou inserção."));
    const bool inserting = m_state == TDataSetState::dsInsert;
    // Comes before any local change: if the writer throws, the query is still editing, with its
    // buffer and stored rows as they were.
    m_writer.post(inserting);

    m_bookmarks.clear();
    m_state = TDataSetState::dsBrowse;
    // Taken before beginRow, so a new row's number is the current count.
    const int row = inserting ? m_rows.rowCount() : currentRow();
    if (inserting)
        m_rows.beginRow();
    else
        m_rows.beginReplace(row);
    writeBufferedCells();
    if (!m_calculated.empty())
        computeCalculated(row);
    m_rows.endRow();
    if (inserting) {
        // An inserted row goes to the end of the displayed order without a re-sort: {2, 0, 1}
        // becomes {2, 0, 1, 3} and the cursor lands on position 3. An empty order needs no entry,
        // as position and row number are then equal.
        if (!m_order.empty())
            m_order.push_back(row);
        m_index = positionOfRow(row);
        m_bof = m_eof = false;
        emit Opened();
    } else {
        // Carries the position in the displayed order, not the stored row number.
        emit RowChanged(m_index);
    }
}
