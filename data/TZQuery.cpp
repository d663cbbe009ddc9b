#include "TZQuery.h"

#include "ClientLibrary.h"
#include "Exception.h"
#include "ParamParser.h"
#include "ResultColumns.h"
#include "SortKeys.h"
#include "TZConnection.h"

#include <QAbstractEventDispatcher>
#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTime>

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>

namespace {

// How long one slice reads rows before the event loop gets its turn: input and painting wait at
// most this long while a result streams in.
constexpr qint64 kSliceNs = 5'000'000;

EDatabaseError fieldNotFound(const QString& name)
{
    return EDatabaseError(QStringLiteral("Campo '%1' não encontrado.").arg(name));
}

QString unquoteFieldName(const QString& text)
{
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

// Bookmark layout: the row's place (int32), the hash of its values (uint64), the hash of its
// primary key (uint64) and whether the result had one (1 byte).
constexpr int kBookmarkSize = 21;

void mixHash(std::uint64_t& h, const void* data, std::size_t length)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < length; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
}

int lookup(const std::vector<std::pair<std::uint64_t, int>>& index, std::uint64_t hash)
{
    const auto found = std::lower_bound(index.begin(), index.end(), std::make_pair(hash, -1));
    return found != index.end() && found->first == hash ? found->second : -1;
}

} // namespace

TZQuery::TZQuery(QObject* owner)
    : QObject(owner)
{
    m_sql.OnChange = [this] { sqlChanged(); };
    m_sliceTimer.setSingleShot(true);
    connect(&m_sliceTimer, &QTimer::timeout, this, &TZQuery::readSlice);
}

TZQuery::~TZQuery()
{
    m_sql.OnChange = nullptr;
    releaseResult();
    if (m_connection)
        m_connection->UnregisterQuery(this);
}

void TZQuery::SetConnection(TZConnection* connection)
{
    if (connection == m_connection)
        return;
    Close();
    if (m_connection)
        m_connection->UnregisterQuery(this);
    m_connection = connection;
    if (m_connection)
        m_connection->RegisterQuery(this);
}

void TZQuery::ConnectionDestroyed()
{
    Close();
    m_connection = nullptr;
}

void TZQuery::sqlChanged()
{
    Close();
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
    return m_connection->BindParams(m_sql.Text(), [this](const QString& name) { return ParamByName(name).Value; });
}

void TZQuery::checkActive() const
{
    if (!m_active)
        throw EDatabaseError(QStringLiteral("Não é possível executar esta operação em um conjunto de dados fechado."));
}

void TZQuery::resetStorage()
{
    m_rows.clear();
    m_sortCache = SortCache();
    m_order.clear();
    m_order.shrink_to_fit();
    m_valueIndex.clear();
    m_valueIndex.shrink_to_fit();
    m_keyIndex.clear();
    m_keyIndex.shrink_to_fit();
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
    m_connection->FinishStream();

    BusyScope busy;
    const QByteArray statement = buildStatement();
    TZConnection* connection = m_connection;
    ClientLibrary& lib = connection->Library();
    MYSQL* mysql = connection->Handle();
    connection->Send(statement);
    // Rows are read straight off the wire into our own storage, never buffered twice.
    MYSQL_RES* result = lib.use_result(mysql);
    if (!result) {
        if (lib.field_count(mysql) != 0)
            connection->RaiseLastError();
        connection->DiscardPendingResults(); // what was sent along with it, so the session is ready
        throw EDatabaseError(QStringLiteral("O comando não retornou um conjunto de registros."));
    }

    m_result = result;
    try {
        bindFields(lib.fetch_fields(result), lib.num_fields(result));
        // A sort needs every row; otherwise the first slice is enough to show the first screen, and
        // the rest follows from the event loop.
        const bool sorted = !unquoteFieldName(m_sortedFields).isEmpty();
        fetchRows(sorted || !canStream() ? std::numeric_limits<int>::max() : 1, kSliceNs);
    } catch (...) {
        releaseResult();
        resetStorage();
        if (!m_persistent)
            m_fields.clear();
        throw;
    }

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
    if (m_result) {
        connection->BeginStream(this);
        m_sliceTimer.start(0);
    }
    emit Opened();
    if (AfterOpen)
        AfterOpen(*this);
}

bool TZQuery::canStream() const
{
    // Slices come from the event loop of the query's thread; without one every row is read at once.
    return QAbstractEventDispatcher::instance(thread()) != nullptr;
}

void TZQuery::endFetch()
{
    if (m_fetching && m_connection)
        m_connection->EndFetch();
    m_fetching = false;
}

// Reads rows until `wanted` are held and `budgetNs` has passed, or the result ends. At its end the
// result is freed and the session is ready for the next statement. A failure frees the result,
// leaves the rows read so far in place and raises.
void TZQuery::fetchRows(int wanted, qint64 budgetNs)
{
    // Asked again from inside the loop (a calculated field's handler counting rows): the rows read
    // so far are all there is for now.
    if (!m_result || m_fetching)
        return;
    ClientLibrary& lib = m_connection->Library();
    MYSQL* mysql = m_connection->Handle();
    const int first = m_rows.rowCount();
    const unsigned int count = unsigned(m_dataColumns);
    QElapsedTimer clock;
    clock.start();
    bool ended = false;
    m_fetching = true;
    m_connection->BeginFetch();
    try {
        for (unsigned int n = 0;; ++n) {
            if (m_rows.rowCount() >= wanted && (n % 16) == 0 && clock.nsecsElapsed() >= budgetNs)
                break;
            MYSQL_ROW row = lib.fetch_row(m_result);
            if (!row) {
                ended = true;
                break;
            }
            const unsigned long* lengths = lib.fetch_lengths(m_result);
            m_rows.beginRow();
            if (m_bitColumns.empty()) {
                for (unsigned int c = 0; c < count; ++c) {
                    if (row[c])
                        m_rows.addCell(row[c], lengths[c]);
                    else
                        m_rows.addNull();
                }
            } else {
                auto bit = m_bitColumns.begin();
                for (unsigned int c = 0; c < count; ++c) {
                    const bool isBit = bit != m_bitColumns.end() && *bit == int(c);
                    if (isBit)
                        ++bit;
                    if (!row[c]) {
                        m_rows.addNull();
                    } else if (isBit) {
                        const QByteArray digits = BitDigits(row[c], lengths[c]);
                        m_rows.addCell(digits.constData(), std::size_t(digits.size()));
                    } else {
                        m_rows.addCell(row[c], lengths[c]);
                    }
                }
            }
            if (!m_calculated.empty())
                computeCalculated(m_rows.rowCount() - 1);
            m_rows.endRow();
        }
    } catch (...) {
        endFetch();
        throw;
    }
    endFetch();

    if (ended) {
        const unsigned int code = lib.errno_(mysql);
        const QString message = code ? QString::fromUtf8(lib.error(mysql)) : QString();
        // Freed before anything is raised: a lost connection closes the session it belongs to.
        lib.free_result(std::exchange(m_result, nullptr));
        m_sliceTimer.stop();
        m_connection->EndStream(this);
        if (code)
            m_connection->Fail(TZConnection::ServerError(code, message));
        m_connection->DiscardPendingResults();
    }
    if (m_active && m_rows.rowCount() > first)
        emit RowsAppended(first, m_rows.rowCount() - 1);
    if (m_active && ended)
        emit FetchCompleted();
}

// Gives the session back while rows are still on their way. Reading a million of them just to drop
// them takes seconds; the server stops the statement in milliseconds, and only what it had already
// sent is left to read past.
void TZQuery::releaseResult() noexcept
{
    if (!m_result)
        return;
    m_sliceTimer.stop();
    MYSQL_RES* result = std::exchange(m_result, nullptr);
    if (!m_connection)
        return;
    m_connection->EndStream(this);
    ClientLibrary& lib = m_connection->Library();
    BusyScope busy;
    m_connection->CancelStatement();
    // Without the stop (no second session allowed) this reads to the end. The stopped statement
    // ends in an "interrupted" error, which is what was asked for; a session lost meanwhile is
    // reported by its next statement.
    while (lib.fetch_row(result)) {
    }
    lib.free_result(result);
    try {
        if (MYSQL* mysql = m_connection->Handle(); mysql && lib.errno_(mysql) == 0)
            m_connection->DiscardPendingResults();
    } catch (...) {
    }
}

void TZQuery::readSlice()
{
    if (!m_result || !m_active)
        return;
    try {
        fetchRows(m_rows.rowCount() + 1, kSliceNs);
    } catch (const std::exception& e) {
        // Nothing may leave a timer's slot: the query closes, as a failed opening leaves it, and
        // whoever shows it tells the operator.
        const QString message = exceptionMessage(e);
        failAfterOpen();
        emit FetchFailed(message);
        return;
    } catch (...) {
        failAfterOpen();
        emit FetchFailed(QStringLiteral("Erro desconhecido."));
        return;
    }
    if (m_result)
        m_sliceTimer.start(0);
}

void TZQuery::failAfterOpen() noexcept
{
    releaseResult();
    try {
        Close();
    } catch (...) {
    }
}

void TZQuery::FetchAll()
{
    ensureRows(std::numeric_limits<int>::max());
}

bool TZQuery::ensureRows(int rows) const
{
    auto* self = const_cast<TZQuery*>(this);
    if (m_rows.rowCount() < rows && m_result && m_active) {
        BusyScope busy;
        try {
            self->fetchRows(rows, 0);
        } catch (...) {
            self->failAfterOpen();
            throw;
        }
    }
    return m_rows.rowCount() >= rows;
}

void TZQuery::ensureAllRows() const
{
    ensureRows(std::numeric_limits<int>::max());
}

void TZQuery::bindFields(MYSQL_FIELD* fields, unsigned int count)
{
    m_columnNames.clear();
    m_keyColumns.clear();
    m_autoIncrementColumn = -1;
    m_table.clear();
    m_database.clear();
    m_calculated.clear();
    bool singleTable = true;
    for (unsigned int c = 0; c < count; ++c) {
        const MYSQL_FIELD& f = fields[c];
        const QString orgName = QString::fromUtf8(f.org_name, int(f.org_name_length));
        m_columnNames.push_back(orgName.isEmpty() ? QString::fromUtf8(f.name, int(f.name_length)) : orgName);
        const QString table = QString::fromUtf8(f.org_table, int(f.org_table_length));
        if (!table.isEmpty()) {
            if (m_table.isEmpty()) {
                m_table = table;
                m_database = QString::fromUtf8(f.db, int(f.db_length));
            } else if (m_table != table) {
                singleTable = false;
            }
        }
        if (f.flags & PRI_KEY_FLAG)
            m_keyColumns.push_back(int(c));
        if (f.flags & AUTO_INCREMENT_FLAG)
            m_autoIncrementColumn = int(c);
    }
    if (!singleTable)
        m_table.clear();
    m_dataColumns = int(count);
    m_rowMatch.assign(count, char(RowMatch::Value));
    m_bitColumns.clear();
    for (unsigned int c = 0; c < count; ++c) {
        m_rowMatch[c] = char(RowMatchOf(fields[c]));
        if (fields[c].type == MYSQL_TYPE_BIT)
            m_bitColumns.push_back(int(c));
    }
    m_columnTypes.assign(count, ftUnknown);
    m_columnEightBit.assign(count, 0);
    for (unsigned int c = 0; c < count; ++c)
        m_columnTypes[c] = FieldTypeOf(fields[c]);

    auto columnOf = [&](const QString& name) {
        for (unsigned int c = 0; c < count; ++c)
            if (QString::fromUtf8(fields[c].name, int(fields[c].name_length)).compare(name, Qt::CaseInsensitive) == 0)
                return int(c);
        return -1;
    };

    int storage = int(count);
    if (m_persistent) {
        for (auto& field : m_fields) {
            if (field->Calculated()) {
                field->setColumn(storage++);
                m_columnTypes.push_back(field->DataType());
                m_columnEightBit.push_back(field->storedEightBit());
                m_calculated.push_back(field.get());
                continue;
            }
            const int c = columnOf(field->FieldName());
            if (c < 0)
                throw fieldNotFound(field->FieldName());
            const TFieldType found = FieldTypeOf(fields[c]);
            if (FamilyOf(found) != FamilyOf(field->DataType()))
                throw EDatabaseError(QStringLiteral("Tipo incompatível no campo '%1': esperado %2, recebido %3.")
                                         .arg(field->FieldName(), FieldTypeName(field->DataType()),
                                              FieldTypeName(found)));
            field->setColumn(c);
            m_columnTypes[std::size_t(c)] = field->DataType();
        }
    } else {
        m_fields.clear();
        for (unsigned int c = 0; c < count; ++c) {
            const MYSQL_FIELD& f = fields[c];
            TFieldDef def;
            def.fieldName = QString::fromUtf8(f.name, int(f.name_length));
            def.dataType = FieldTypeOf(f);
            const int displaySize = DisplaySizeOf(f, def.dataType);
            const TypeFamily family = FamilyOf(def.dataType);
            if (def.dataType != ftWideMemo && def.dataType != ftBlob
                && (family == TypeFamily::Text || family == TypeFamily::Bytes))
                def.size = displaySize;
            def.displayWidth = DefaultDisplayWidth(def.dataType, displaySize);
            def.required = f.flags & NOT_NULL_FLAG;
            def.readOnly = f.org_table_length == 0;
            auto field = std::make_unique<TField>(this, def, int(c));
            field->setColumn(int(c));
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
    for (TField* field : m_calculated)
        m_buffer[std::size_t(field->column())] = QVariant();
    if (OnCalcFields) {
        const TDataSetState saved = m_state;
        m_state = TDataSetState::dsCalcFields;
        m_calcRow = row;
        try {
            OnCalcFields(*this);
        } catch (...) {
            m_state = saved;
            m_calcRow = -1;
            m_rows.endRow();
            throw;
        }
        m_state = saved;
        m_calcRow = -1;
    }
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
    if (m_fetching)
        throw EDatabaseError(QStringLiteral("A consulta não pode ser fechada enquanto lê os seus registros."));
    releaseResult();
    if (!m_active && m_rows.rowCount() == 0 && (m_persistent || m_fields.empty()))
        return;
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
    if (!m_persistent)
        m_fields.clear();
    m_persistent = true;
    TFieldDef copy = def;
    if (copy.displayWidth <= 0)
        copy.displayWidth = DefaultDisplayWidth(copy.dataType, copy.size);
    m_fields.push_back(std::make_unique<TField>(this, copy, int(m_fields.size())));
    return *m_fields.back();
}

void TZQuery::SetSortedFields(const QString& fields)
{
    const bool sameField = unquoteFieldName(fields).compare(unquoteFieldName(m_sortedFields), Qt::CaseInsensitive) == 0;
    const QString oldFields = m_sortedFields;
    const TSortType oldType = m_sortType;
    m_sortedFields = fields;
    if (sameField)
        return;
    m_sortType = stAscending;
    if (!m_active)
        return;
    try {
        applySort();
    } catch (...) {
        m_sortedFields = oldFields;
        m_sortType = oldType;
        throw;
    }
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
    ensureAllRows();
    m_order = SortRows(m_rows, field.column(), field.DataType(), m_sortType == stDescending, field.storedEightBit(),
                       &m_sortCache);
}

// Re-sorts an open query and stays on the same row.
void TZQuery::applySort()
{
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
    const auto found = std::find(m_order.begin(), m_order.end(), row);
    return found == m_order.end() ? -1 : int(found - m_order.begin());
}

std::uint64_t TZQuery::keyHash(int row) const
{
    std::uint64_t h = 1469598103934665603ull;
    for (int c : m_keyColumns) {
        const bool null = m_rows.isNull(row, c);
        const QByteArrayView bytes = m_rows.cell(row, c);
        const std::uint64_t length = null ? 0 : std::uint64_t(bytes.size()) + 1;
        mixHash(h, &length, sizeof length);
        mixHash(h, bytes.data(), std::size_t(bytes.size()));
    }
    return h;
}

QByteArray TZQuery::GetBookmark() const
{
    const int row = m_active ? currentRow() : -1;
    if (row < 0)
        return QByteArray();
    QByteArray bookmark(kBookmarkSize, Qt::Uninitialized);
    const qint32 place = row;
    const std::uint64_t values = m_rows.rowHash(row, m_dataColumns);
    const std::uint64_t key = m_keyColumns.empty() ? 0 : keyHash(row);
    std::memcpy(bookmark.data(), &place, 4);
    std::memcpy(bookmark.data() + 4, &values, 8);
    std::memcpy(bookmark.data() + 12, &key, 8);
    bookmark[20] = m_keyColumns.empty() ? 0 : 1;
    return bookmark;
}

// The row a bookmark names, or -1: its old place when that still holds the same values, else the
// row with the same values, else the row with the same primary key (changed since).
int TZQuery::findBookmark(const QByteArray& bookmark) const
{
    if (!m_active || bookmark.size() != kBookmarkSize)
        return -1;
    qint32 place;
    std::uint64_t values, key;
    std::memcpy(&place, bookmark.constData(), 4);
    std::memcpy(&values, bookmark.constData() + 4, 8);
    std::memcpy(&key, bookmark.constData() + 12, 8);
    const bool hasKey = bookmark.at(20) != 0;
    if (place >= 0 && ensureRows(place + 1) && m_rows.rowHash(place, m_dataColumns) == values)
        return place;
    // Not at its old place: any row may be the one, so all of them are needed.
    ensureAllRows();
    const int count = m_rows.rowCount();

    auto build = [count](std::vector<std::pair<std::uint64_t, int>>& index, auto hashOf) {
        if (!index.empty() || count == 0)
            return;
        index.reserve(std::size_t(count));
        for (int r = 0; r < count; ++r)
            index.emplace_back(hashOf(r), r);
        std::sort(index.begin(), index.end()); // equal hashes: the first fetched row first
    };
    build(m_valueIndex, [this](int r) { return m_rows.rowHash(r, m_dataColumns); });
    int row = lookup(m_valueIndex, values);
    if (row < 0 && hasKey && !m_keyColumns.empty()) {
        build(m_keyIndex, [this](int r) { return keyHash(r); });
        row = lookup(m_keyIndex, key);
    }
    return row;
}

bool TZQuery::BookmarkValid(const QByteArray& bookmark) const
{
    return findBookmark(bookmark) >= 0;
}

void TZQuery::GotoBookmark(const QByteArray& bookmark)
{
    if (bookmark.isEmpty())
        return;
    checkActive();
    const int row = findBookmark(bookmark);
    if (row < 0)
        throw EDatabaseError(QStringLiteral("Registro não encontrado: o marcador não pertence a este resultado."));
    moveTo(positionOfRow(row));
}

void TZQuery::Edit()
{
    checkActive();
    // The row goes back through the session, which the rest of the result still holds.
    ensureAllRows();
    const int row = currentRow();
    if (row < 0)
        throw EDatabaseError(QStringLiteral("Não há registro para editar."));
    // Every column, fields or not: the key that finds the row may have no field of its own.
    for (int c = 0; c < m_rows.columnCount(); ++c)
        m_buffer[std::size_t(c)] = m_rows.isNull(row, c)
                                       ? QVariant()
                                       : DecodeCell(m_rows.cell(row, c), m_columnTypes[std::size_t(c)],
                                                    m_columnEightBit[std::size_t(c)]);
    m_original = m_buffer;
    m_state = TDataSetState::dsEdit;
}

void TZQuery::Append()
{
    checkActive();
    ensureAllRows();
    std::fill(m_buffer.begin(), m_buffer.end(), QVariant());
    m_original = m_buffer;
    m_state = TDataSetState::dsInsert;
}

void TZQuery::Cancel()
{
    if (inEditBuffer())
        m_state = TDataSetState::dsBrowse;
}

void TZQuery::writeBufferedCells()
{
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

QByteArray TZQuery::keyWhere(const std::vector<QVariant>& values) const
{
    QByteArray where;
    for (int c : m_keyColumns) {
        if (!where.isEmpty())
            where += " AND ";
        where += m_connection->QuoteIdentifier(m_columnNames[std::size_t(c)]) + " <=> "
                 + m_connection->Literal(values[std::size_t(c)]);
    }
    return where;
}

QByteArray TZQuery::oldValuesWhere(int row) const
{
    QByteArray where;
    for (int c = 0; c < m_dataColumns; ++c) {
        const RowMatch match = RowMatch(m_rowMatch[std::size_t(c)]);
        if (match == RowMatch::Skip)
            continue;
        if (!where.isEmpty())
            where += " AND ";
        const QByteArray column = m_connection->QuoteIdentifier(m_columnNames[std::size_t(c)]);
        if (m_rows.isNull(row, c)) {
            where += column + " IS NULL";
            continue;
        }
        const QByteArrayView cell = m_rows.cell(row, c);
        if (match == RowMatch::Number && IsNumberText(cell)) {
            where += column + " = " + cell.toByteArray();
            continue;
        }
        const QByteArray literal = m_connection->Literal(QVariant(cell.toByteArray()));
        where += column + " = " + literal;
        if (match == RowMatch::Text)
            where += " AND CONVERT(" + column + " USING utf8mb4) COLLATE utf8mb4_bin = " + literal;
    }
    return where.isEmpty() ? QByteArrayLiteral("1") : where;
}

void TZQuery::Post()
{
    if (!inEditBuffer())
        throw EDatabaseError(QStringLiteral("O conjunto de dados não está em modo de edição ou inserção."));
    if (m_table.isEmpty())
        throw EDatabaseError(QStringLiteral("Não é possível gravar: a consulta não identifica uma única tabela."));
    const bool inserting = m_state == TDataSetState::dsInsert;

    const QByteArray table = (m_database.isEmpty() ? QByteArray() : m_connection->QuoteIdentifier(m_database) + '.')
                             + m_connection->QuoteIdentifier(m_table);
    std::vector<int> changed;
    for (int c = 0; c < m_dataColumns; ++c) {
        const QVariant& now = m_buffer[std::size_t(c)];
        const QVariant& before = m_original[std::size_t(c)];
        if (inserting ? !now.isNull() : (now.isNull() != before.isNull() || now != before))
            changed.push_back(c);
    }

    if (inserting) {
        QByteArray names, values;
        for (int c : changed) {
            if (!names.isEmpty()) {
                names += ", ";
                values += ", ";
            }
            names += m_connection->QuoteIdentifier(m_columnNames[std::size_t(c)]);
            values += m_connection->Literal(m_buffer[std::size_t(c)]);
        }
        m_connection->Execute("INSERT INTO " + table + " (" + names + ") VALUES (" + values + ")");
        if (m_autoIncrementColumn >= 0 && m_buffer[std::size_t(m_autoIncrementColumn)].isNull())
            m_buffer[std::size_t(m_autoIncrementColumn)] =
                QVariant::fromValue<qulonglong>(m_connection->Library().insert_id(m_connection->Handle()));
    } else if (!changed.empty()) {
        QByteArray set;
        for (int c : changed) {
            if (!set.isEmpty())
                set += ", ";
            set += m_connection->QuoteIdentifier(m_columnNames[std::size_t(c)]) + " = "
                   + m_connection->Literal(m_buffer[std::size_t(c)]);
        }
        // Without a primary key the row is found by all it held when it was read; rows alike in
        // every column cannot be told apart, and changing one of them is changing "that" row.
        const bool keyless = m_keyColumns.empty();
        const QByteArray where = keyless ? oldValuesWhere(currentRow()) : keyWhere(m_original);
        const QByteArray limit = keyless ? QByteArrayLiteral(" LIMIT 1") : QByteArray();
        // No row changed: either the values were already those, or the row is gone.
        if (m_connection->Execute("UPDATE " + table + " SET " + set + " WHERE " + where + limit) == 0
            && m_connection->FirstValue("SELECT 1 FROM " + table + " WHERE " + where + " LIMIT 1").isEmpty())
            throw EDatabaseError(QStringLiteral("O registro não existe mais na tabela %1; a alteração não "
                                                "foi gravada.")
                                     .arg(m_table));
    }

    m_valueIndex.clear();
    m_keyIndex.clear();
    m_state = TDataSetState::dsBrowse;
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
        if (!m_order.empty())
            m_order.push_back(row);
        m_index = positionOfRow(row);
        m_bof = m_eof = false;
        emit Opened();
    } else {
        emit RowChanged(m_index);
    }
}
