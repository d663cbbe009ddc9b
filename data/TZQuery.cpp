#include "TZQuery.h"

#include "ClientLibrary.h"
#include "Exception.h"
#include "ParamParser.h"
#include "SortKeys.h"
#include "TZConnection.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace {

EDatabaseError fieldNotFound(const QString& name)
{
    return EDatabaseError(QStringLiteral("Campo '%1' não encontrado.").arg(name));
}

TFieldType typeOf(const MYSQL_FIELD& f)
{
    const bool isUnsigned = f.flags & UNSIGNED_FLAG;
    const bool binary = f.charsetnr == 63;
    switch (f.type) {
    case MYSQL_TYPE_TINY:
        return isUnsigned ? ftByte : ftShortint;
    case MYSQL_TYPE_SHORT:
        return isUnsigned ? ftWord : ftSmallint;
    case MYSQL_TYPE_YEAR:
        return ftSmallint;
    case MYSQL_TYPE_INT24:
        return ftInteger;
    case MYSQL_TYPE_LONG:
        return isUnsigned ? ftLongWord : ftInteger;
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_BIT:
        return ftLargeint;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        return ftFloat;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
        return ftDate;
    case MYSQL_TYPE_TIME:
        return ftTime;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
        return ftDateTime;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_JSON:
        return binary ? ftBlob : ftWideMemo;
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
    case MYSQL_TYPE_NULL:
    default:
        return binary && f.type != MYSQL_TYPE_NULL ? ftVarBytes : ftWideString;
    }
}

enum class Family { Text, Integer, Real, Temporal, Bytes, Other };

Family familyOf(TFieldType type)
{
    if (IsTextFieldType(type))
        return Family::Text;
    if (IsIntegerFieldType(type))
        return Family::Integer;
    switch (type) {
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
    case ftExtended:
        return Family::Real;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        return Family::Temporal;
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
        return Family::Bytes;
    default:
        return Family::Other;
    }
}

int defaultDisplayWidth(TFieldType type, int size)
{
    switch (type) {
    case ftWideMemo:
    case ftMemo:
    case ftFmtMemo:
    case ftBlob:
        return 10;
    case ftDate:
        return 10;
    case ftTime:
        return 8;
    case ftDateTime:
    case ftTimeStamp:
        return 19;
    case ftBoolean:
        return 5;
    default:
        break;
    }
    if (IsIntegerFieldType(type) || familyOf(type) == Family::Real)
        return size > 0 ? size : 10;
    return size > 0 ? size : 20;
}

QByteArray encode(const TField& field, const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return QByteArray();
    if (field.DataType() == ftString)
        return value.toString().toLatin1();
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QByteArrayLiteral("1") : QByteArrayLiteral("0");
    case QMetaType::QDate:
        return value.toDate().toString(Qt::ISODate).toLatin1();
    case QMetaType::QDateTime:
        return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1();
    case QMetaType::QTime:
        return value.toTime().toString(QStringLiteral("HH:mm:ss")).toLatin1();
    case QMetaType::QByteArray:
        return value.toByteArray();
    case QMetaType::Double:
    case QMetaType::Float:
        return QByteArray::number(value.toDouble(), 'g', 17);
    default:
        return value.toString().toUtf8();
    }
}

} // namespace

TZQuery::TZQuery(QObject* owner)
    : QObject(owner)
{
    m_sql.OnChange = [this] { sqlChanged(); };
}

TZQuery::~TZQuery()
{
    m_sql.OnChange = nullptr;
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

QByteArray TZQuery::buildStatement()
{
    const QString text = m_sql.Text();
    const auto occurrences = FindParams(text);
    QByteArray statement;
    statement.reserve(text.size() + 64);
    int from = 0;
    for (const ParamOccurrence& occurrence : occurrences) {
        statement += QStringView(text).mid(from, occurrence.start - from).toUtf8();
        statement += m_connection->Literal(ParamByName(occurrence.name).Value);
        from = occurrence.start + occurrence.length;
    }
    statement += QStringView(text).mid(from).toUtf8();
    return statement;
}

void TZQuery::checkActive() const
{
    if (!m_active)
        throw EDatabaseError(QStringLiteral("Não é possível executar esta operação em um conjunto de dados fechado."));
}

void TZQuery::Open()
{
    if (m_active)
        return;
    if (!m_connection)
        throw EDatabaseError(QStringLiteral("A consulta não tem conexão definida."));
    if (!m_connection->Connected())
        m_connection->Connect();

    BusyScope busy;
    const QByteArray statement = buildStatement();
    ClientLibrary& lib = m_connection->Library();
    MYSQL* mysql = m_connection->Handle();
    if (lib.real_query(mysql, statement.constData(), static_cast<unsigned long>(statement.size())))
        m_connection->RaiseLastError();
    MYSQL_RES* result = lib.use_result(mysql);
    if (!result) {
        if (lib.field_count(mysql) != 0)
            m_connection->RaiseLastError();
        throw EDatabaseError(QStringLiteral("O comando não retornou um conjunto de registros."));
    }

    const unsigned int count = lib.num_fields(result);
    try {
        bindFields(lib.fetch_fields(result), count);
        fetchAll(result, count);
    } catch (...) {
        m_rows.clear();
        m_order.clear();
        if (!m_persistent)
            m_fields.clear();
        throw;
    }

    m_active = true;
    m_state = TDataSetState::dsBrowse;
    m_index = m_rows.rowCount() > 0 ? 0 : -1;
    try {
        applySort();
    } catch (...) {
        Close();
        throw;
    }
    emit Opened();
    if (AfterOpen)
        AfterOpen(*this);
}

void TZQuery::bindFields(MYSQL_FIELD* fields, unsigned int count)
{
    m_columnNames.clear();
    m_keyColumns.clear();
    m_autoIncrementColumn = -1;
    m_table.clear();
    m_database.clear();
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
                continue;
            }
            const int c = columnOf(field->FieldName());
            if (c < 0)
                throw fieldNotFound(field->FieldName());
            const TFieldType found = typeOf(fields[c]);
            if (familyOf(found) != familyOf(field->DataType()))
                throw EDatabaseError(QStringLiteral("Tipo incompatível no campo '%1' (esperado %2, recebido %3).")
                                         .arg(field->FieldName())
                                         .arg(int(field->DataType()))
                                         .arg(int(found)));
            field->setColumn(c);
        }
    } else {
        m_fields.clear();
        for (unsigned int c = 0; c < count; ++c) {
            const MYSQL_FIELD& f = fields[c];
            TFieldDef def;
            def.fieldName = QString::fromUtf8(f.name, int(f.name_length));
            def.dataType = typeOf(f);
            int size = int(f.length);
            if (IsTextFieldType(def.dataType) && f.charsetnr != 63)
                size = int(f.length / 4); // utf8mb4 reports bytes, four per character
            if (def.dataType == ftWideMemo)
                size = 0;
            def.size = size;
            def.displayWidth = defaultDisplayWidth(def.dataType, size);
            def.required = f.flags & NOT_NULL_FLAG;
            def.readOnly = f.org_table_length == 0;
            auto field = std::make_unique<TField>(this, def, int(c));
            field->setColumn(int(c));
            m_fields.push_back(std::move(field));
        }
    }
    m_rows.clear();
    m_order.clear();
    m_rows.setColumnCount(storage);
    m_buffer.assign(std::size_t(storage), QVariant());
}

void TZQuery::fetchAll(MYSQL_RES* result, unsigned int count)
{
    ClientLibrary& lib = m_connection->Library();
    MYSQL* mysql = m_connection->Handle();
    std::vector<TField*> calculated;
    for (auto& field : m_fields)
        if (field->Calculated())
            calculated.push_back(field.get());

    while (MYSQL_ROW row = lib.fetch_row(result)) {
        const unsigned long* lengths = lib.fetch_lengths(result);
        m_rows.beginRow();
        for (unsigned int c = 0; c < count; ++c) {
            if (row[c])
                m_rows.addCell(row[c], lengths[c]);
            else
                m_rows.addNull();
        }
        if (!calculated.empty()) {
            for (TField* field : calculated)
                m_buffer[std::size_t(field->column())] = QVariant();
            if (OnCalcFields) {
                const TDataSetState saved = m_state;
                const int savedIndex = m_index;
                m_state = TDataSetState::dsCalcFields;
                m_index = m_rows.rowCount() - 1; // order is still the fetch order
                try {
                    OnCalcFields(*this);
                } catch (...) {
                    m_state = saved;
                    m_index = savedIndex;
                    m_rows.endRow();
                    lib.free_result(result);
                    throw;
                }
                m_state = saved;
                m_index = savedIndex;
            }
            for (TField* field : calculated) {
                const QVariant& value = m_buffer[std::size_t(field->column())];
                if (value.isNull()) {
                    m_rows.addNull();
                } else {
                    const QByteArray bytes = encode(*field, value);
                    m_rows.addCell(bytes.constData(), std::size_t(bytes.size()));
                }
            }
        }
        m_rows.endRow();
    }
    const unsigned int code = lib.errno_(mysql);
    if (code) {
        const QString message = QString::fromUtf8(lib.error(mysql));
        lib.free_result(result);
        m_connection->RaiseError(code, message);
    }
    lib.free_result(result);
}

void TZQuery::Close()
{
    if (!m_active && m_fields.empty() && m_rows.rowCount() == 0)
        return;
    const bool wasActive = m_active;
    m_active = false;
    m_state = TDataSetState::dsInactive;
    m_rows.clear();
    m_order.clear();
    m_order.shrink_to_fit();
    m_index = -1;
    if (!m_persistent)
        m_fields.clear();
    if (wasActive)
        emit Closed();
}

quint64 TZQuery::ExecSQL()
{
    if (!m_connection)
        throw EDatabaseError(QStringLiteral("A consulta não tem conexão definida."));
    if (!m_connection->Connected())
        m_connection->Connect();
    BusyScope busy;
    const QByteArray statement = buildStatement();
    ClientLibrary& lib = m_connection->Library();
    MYSQL* mysql = m_connection->Handle();
    if (lib.real_query(mysql, statement.constData(), static_cast<unsigned long>(statement.size())))
        m_connection->RaiseLastError();
    if (MYSQL_RES* result = lib.store_result(mysql))
        lib.free_result(result);
    else if (lib.field_count(mysql) != 0)
        m_connection->RaiseLastError();
    m_rowsAffected = lib.affected_rows(mysql);
    return m_rowsAffected;
}

int TZQuery::currentRow() const
{
    if (m_index < 0 || m_index >= m_rows.rowCount())
        return -1;
    if (m_state == TDataSetState::dsCalcFields || m_order.empty())
        return m_index;
    return m_order[std::size_t(m_index)];
}

bool TZQuery::cellIsNull(int column) const
{
    if (inEditBuffer() || (m_state == TDataSetState::dsCalcFields && column >= m_dataColumns)) {
        const QVariant& value = m_buffer[std::size_t(column)];
        return !value.isValid() || value.isNull();
    }
    const int row = currentRow();
    return row < 0 || m_rows.isNull(row, column);
}

QByteArrayView TZQuery::cellBytes(int column) const
{
    const int row = currentRow();
    if (row < 0)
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
    m_buffer[std::size_t(field.column())] = value;
}

void TZQuery::moveTo(int index)
{
    const int count = m_rows.rowCount();
    if (count == 0)
        index = -1;
    else
        index = std::clamp(index, 0, count - 1);
    if (index == m_index)
        return;
    m_index = index;
    emit CurrentChanged();
}

void TZQuery::First()
{
    checkActive();
    moveTo(0);
}

void TZQuery::Last()
{
    checkActive();
    moveTo(m_rows.rowCount() - 1);
}

void TZQuery::Next()
{
    checkActive();
    moveTo(m_index + 1);
}

void TZQuery::Prior()
{
    checkActive();
    moveTo(m_index - 1);
}

bool TZQuery::Eof() const
{
    return !m_active || m_rows.rowCount() == 0 || m_index >= m_rows.rowCount() - 1;
}

bool TZQuery::Bof() const
{
    return !m_active || m_index <= 0;
}

bool TZQuery::IsEmpty() const
{
    return !m_active || m_rows.rowCount() == 0;
}

int TZQuery::RecordCount() const
{
    checkActive();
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
        copy.displayWidth = defaultDisplayWidth(copy.dataType, copy.size);
    m_fields.push_back(std::make_unique<TField>(this, copy, int(m_fields.size())));
    return *m_fields.back();
}

namespace {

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

} // namespace

void TZQuery::SetSortedFields(const QString& fields)
{
    if (fields == m_sortedFields)
        return;
    m_sortedFields = fields;
    m_sortType = stAscending;
    if (m_active)
        applySort();
}

void TZQuery::SetSortType(TSortType type)
{
    if (type == m_sortType)
        return;
    m_sortType = type;
    if (m_active)
        applySort();
}

void TZQuery::applySort()
{
    const int keep = currentRow();
    const QString name = unquoteFieldName(m_sortedFields);
    if (name.isEmpty()) {
        if (!m_order.empty()) {
            m_order.clear();
            m_order.shrink_to_fit();
            m_index = keep;
            emit Reordered();
        }
        return;
    }
    TField& field = FieldByName(name);
    m_order = SortRows(m_rows, field.column(), field.DataType(), m_sortType == stDescending);
    m_index = keep < 0 ? (m_rows.rowCount() ? 0 : -1) : positionOfRow(keep);
    emit Reordered();
}

int TZQuery::positionOfRow(int row) const
{
    if (m_order.empty())
        return row;
    const auto found = std::find(m_order.begin(), m_order.end(), row);
    return found == m_order.end() ? -1 : int(found - m_order.begin());
}

QByteArray TZQuery::GetBookmark() const
{
    const int row = m_active ? currentRow() : -1;
    if (row < 0)
        return QByteArray();
    QByteArray bookmark(12, Qt::Uninitialized);
    const qint32 r = row;
    const quint64 hash = m_rows.rowHash(row);
    std::memcpy(bookmark.data(), &r, 4);
    std::memcpy(bookmark.data() + 4, &hash, 8);
    return bookmark;
}

bool TZQuery::BookmarkValid(const QByteArray& bookmark) const
{
    if (!m_active || bookmark.size() != 12)
        return false;
    qint32 row;
    quint64 hash;
    std::memcpy(&row, bookmark.constData(), 4);
    std::memcpy(&hash, bookmark.constData() + 4, 8);
    if (row >= 0 && row < m_rows.rowCount() && m_rows.rowHash(row) == hash)
        return true;
    for (int r = 0; r < m_rows.rowCount(); ++r)
        if (m_rows.rowHash(r) == hash)
            return true;
    return false;
}

void TZQuery::GotoBookmark(const QByteArray& bookmark)
{
    if (bookmark.isEmpty())
        return;
    checkActive();
    if (bookmark.size() == 12) {
        qint32 row;
        quint64 hash;
        std::memcpy(&row, bookmark.constData(), 4);
        std::memcpy(&hash, bookmark.constData() + 4, 8);
        int target = -1;
        // The same place first (the usual case), else the same row wherever a reopen put it.
        if (row >= 0 && row < m_rows.rowCount() && m_rows.rowHash(row) == hash)
            target = row;
        for (int r = 0; target < 0 && r < m_rows.rowCount(); ++r)
            if (m_rows.rowHash(r) == hash)
                target = r;
        if (target >= 0) {
            moveTo(positionOfRow(target));
            return;
        }
    }
    throw EDatabaseError(QStringLiteral("Registro não encontrado: o marcador não pertence a este resultado."));
}

void TZQuery::Edit()
{
    checkActive();
    if (currentRow() < 0)
        throw EDatabaseError(QStringLiteral("Não há registro para editar."));
    const int row = currentRow();
    for (int c = 0; c < m_rows.columnCount(); ++c) {
        if (m_rows.isNull(row, c)) {
            m_buffer[std::size_t(c)] = QVariant();
            continue;
        }
        m_buffer[std::size_t(c)] = QVariant();
    }
    m_state = TDataSetState::dsEdit;
    // Read the current values through the fields, so the buffer holds typed values.
    for (auto& field : m_fields) {
        m_state = TDataSetState::dsBrowse;
        const QVariant value = field->Value();
        m_state = TDataSetState::dsEdit;
        m_buffer[std::size_t(field->column())] = value;
    }
    m_original = m_buffer;
}

void TZQuery::Append()
{
    checkActive();
    std::fill(m_buffer.begin(), m_buffer.end(), QVariant());
    m_original = m_buffer;
    m_state = TDataSetState::dsInsert;
}

void TZQuery::Cancel()
{
    if (inEditBuffer())
        m_state = TDataSetState::dsBrowse;
}

void TZQuery::writeBufferedCells(int firstColumn)
{
    for (int c = firstColumn; c < m_rows.columnCount(); ++c) {
        const QVariant& value = m_buffer[std::size_t(c)];
        const TField* owner = nullptr;
        for (auto& field : m_fields)
            if (field->column() == c)
                owner = field.get();
        if (!value.isValid() || value.isNull()) {
            m_rows.addNull();
        } else {
            const QByteArray bytes = owner ? encode(*owner, value) : value.toString().toUtf8();
            m_rows.addCell(bytes.constData(), std::size_t(bytes.size()));
        }
    }
}

void TZQuery::Post()
{
    if (!inEditBuffer())
        throw EDatabaseError(QStringLiteral("O conjunto de dados não está em modo de edição ou inserção."));
    if (m_table.isEmpty())
        throw EDatabaseError(QStringLiteral("Não é possível gravar: a consulta não identifica uma única tabela."));

    const QByteArray table = (m_database.isEmpty() ? QByteArray() : m_connection->QuoteIdentifier(m_database) + '.')
                             + m_connection->QuoteIdentifier(m_table);
    std::vector<int> changed;
    for (int c = 0; c < m_dataColumns; ++c) {
        const QVariant& now = m_buffer[std::size_t(c)];
        const QVariant& before = m_original[std::size_t(c)];
        if (now.isNull() != before.isNull() || now != before || (m_state == TDataSetState::dsInsert && !now.isNull()))
            changed.push_back(c);
    }

    const bool inserting = m_state == TDataSetState::dsInsert;
    if (!changed.empty()) {
        QByteArray sql;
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
            sql = "INSERT INTO " + table + " (" + names + ") VALUES (" + values + ")";
        } else {
            if (m_keyColumns.empty())
                throw EDatabaseError(QStringLiteral("Não é possível gravar: a tabela %1 não tem chave primária no "
                                                    "resultado.")
                                         .arg(m_table));
            QByteArray set, where;
            for (int c : changed) {
                if (!set.isEmpty())
                    set += ", ";
                set += m_connection->QuoteIdentifier(m_columnNames[std::size_t(c)]) + " = "
                       + m_connection->Literal(m_buffer[std::size_t(c)]);
            }
            for (int c : m_keyColumns) {
                if (!where.isEmpty())
                    where += " AND ";
                where += m_connection->QuoteIdentifier(m_columnNames[std::size_t(c)]) + " = "
                         + m_connection->Literal(m_original[std::size_t(c)]);
            }
            sql = "UPDATE " + table + " SET " + set + " WHERE " + where;
        }
        m_connection->Execute(sql);
        if (inserting && m_autoIncrementColumn >= 0 && m_buffer[std::size_t(m_autoIncrementColumn)].isNull())
            m_buffer[std::size_t(m_autoIncrementColumn)] = QVariant::fromValue<qulonglong>(
                m_connection->Library().insert_id(m_connection->Handle()));
    }

    if (inserting) {
        m_rows.beginRow();
        writeBufferedCells(0);
        m_rows.endRow();
        const int row = m_rows.rowCount() - 1;
        if (!m_order.empty())
            m_order.push_back(row);
        m_state = TDataSetState::dsBrowse;
        m_index = row < 0 ? -1 : positionOfRow(row);
        emit Opened();
    } else {
        const int row = currentRow();
        m_rows.beginReplace(row);
        writeBufferedCells(0);
        m_rows.endRow();
        m_state = TDataSetState::dsBrowse;
        emit RowChanged(m_index);
    }
}
