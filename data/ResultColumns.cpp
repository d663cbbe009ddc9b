/*
 * Turns the client library's description of a result into what the dataset needs: field
 * definitions, the source table, its key columns and how old values are compared when a row is
 * searched. ResultColumns::describe goes over the fields twice, first for names, table and keys,
 * then to build each definition with the type, size and width helpers. Position links the lists:
 * defs, names and rowMatch hold one entry per column in result order, while bitColumns and
 * keyColumns hold indexes into them. BitDigits and IsNumberText work on cell values instead and
 * keep no state.
 */
#include "ResultColumns.h"

#include <mysql.h>

#include <algorithm>

namespace {

// The field type a column is read as.
TFieldType fieldTypeOf(const MYSQL_FIELD& f)
{
    const bool isUnsigned = f.flags & UNSIGNED_FLAG;
    const bool binary = f.charsetnr == 63;
    switch (f.type) {
    case MYSQL_TYPE_TINY:
        // The sign decides the type because the upper half would not fit: an unsigned 200 is
        // outside a signed byte's -128 to 127.
        return isUnsigned ? ftByte : ftShortint;
    case MYSQL_TYPE_SHORT:
        return isUnsigned ? ftWord : ftSmallint;
    case MYSQL_TYPE_YEAR:
        return ftSmallint;
    case MYSQL_TYPE_INT24:
        // No unsigned case is needed: the largest unsigned 24-bit value, 16777215, fits a signed
        // 32-bit integer.
        return ftInteger;
    case MYSQL_TYPE_LONG:
        return isUnsigned ? ftLongWord : ftInteger;
    case MYSQL_TYPE_LONGLONG:
        return ftLargeint;
    case MYSQL_TYPE_BIT:
        // Arrives as raw bytes and is stored as its number when read: BIT(1) is how a Boolean is
        // commonly kept, and must read back as one.
        return f.length == 1 ? ftBoolean : ftLargeint;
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
        // A bare NULL column may be described as binary too, so it is kept out of the bytes case
        // and reads as a string.
        return binary && f.type != MYSQL_TYPE_NULL ? ftVarBytes : ftWideString;
    }
}

RowMatch rowMatchOf(const MYSQL_FIELD& f)
{
    switch (f.type) {
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
        return RowMatch::Skip;
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
    case MYSQL_TYPE_BIT:
        // BIT belongs here because its cells are stored as the decimal digits BitDigits makes, not
        // as raw bytes.
        return RowMatch::Number;
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
        return f.charsetnr == 63 ? RowMatch::Value : RowMatch::Text;
    default:
        return RowMatch::Value;
    }
}

} // namespace

// Each byte shifts the earlier ones up by eight bits: 0x01 0x02 gives 1 * 256 + 2, "258". The
// 64-bit total holds the widest BIT column, and no bytes give "0".
QByteArray BitDigits(const char* bytes, unsigned long length)
{
    quint64 number = 0;
    for (unsigned long i = 0; i < length; ++i)
        number = (number << 8) | static_cast<unsigned char>(bytes[i]);
    return QByteArray::number(number);
}

// Tests characters, not their arrangement: "-1.5e3" passes, while "0x1F", "nan" or a text with a
// blank does not.
bool IsNumberText(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return false;
    return true;
}

TypeFamily FamilyOf(TFieldType type)
{
    if (IsTextFieldType(type))
        return TypeFamily::Text;
    if (IsIntegerFieldType(type))
        return TypeFamily::Integer;
    switch (type) {
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
    case ftExtended:
        return TypeFamily::Real;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        return TypeFamily::Temporal;
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
        return TypeFamily::Bytes;
    default:
        return TypeFamily::Other;
    }
}

// Memo, blob, date, time and Boolean types have a fixed width whatever `size` says; the others use
// `size` and fall back to 10 for numbers or 20 for the rest when it is not positive.
int DefaultDisplayWidth(TFieldType type, int size)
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
    if (IsIntegerFieldType(type) || FamilyOf(type) == TypeFamily::Real)
        return size > 0 ? size : 10;
    return size > 0 ? size : 20;
}

namespace {

// Results arrive in utf8mb4 (set at connect), whose column lengths count four bytes per character.
constexpr int kBytesPerCharacter = 4;

// The column's display size in characters, as the server reports it.
int displaySizeOf(const MYSQL_FIELD& f, TFieldType type)
{
    // A VARCHAR(50) is reported as 200 bytes, and 200 / 4 gives back 50. Binary columns count
    // single bytes and are not divided.
    if (IsTextFieldType(type) && f.charsetnr != 63)
        return int(f.length / kBytesPerCharacter);
    // A LONGBLOB's 4294967295 would not fit an int, so the length is capped first.
    return int(std::min<unsigned long>(f.length, 0x7fffffff));
}

} // namespace

// When two columns share a label, the first one is found.
int ResultColumns::indexOf(const QString& name) const
{
    for (std::size_t c = 0; c < defs.size(); ++c)
        if (defs[c].fieldName.compare(name, Qt::CaseInsensitive) == 0)
            return int(c);
    return -1;
}

ResultColumns ResultColumns::describe(const MYSQL_FIELD* fields, unsigned int count)
{
    ResultColumns columns;
    bool singleTable = true;
    for (unsigned int c = 0; c < count; ++c) {
        const MYSQL_FIELD& f = fields[c];
        const QString orgName = QString::fromUtf8(f.org_name, int(f.org_name_length));
        columns.names.push_back(orgName.isEmpty() ? QString::fromUtf8(f.name, int(f.name_length)) : orgName);
        const QString table = QString::fromUtf8(f.org_table, int(f.org_table_length));
        // Expressions have no source table and do not count against the single-table rule, so a
        // table's columns beside a COUNT still name that table.
        if (!table.isEmpty()) {
            if (columns.table.isEmpty()) {
                columns.table = table;
                columns.database = QString::fromUtf8(f.db, int(f.db_length));
            } else if (columns.table != table) {
                singleTable = false;
            }
        }
        if (f.flags & PRI_KEY_FLAG)
            columns.keyColumns.push_back(int(c));
        if (f.flags & AUTO_INCREMENT_FLAG)
            columns.autoIncrementColumn = int(c);
    }
    // Cleared only after the loop: emptied at the first mismatch, `table` would be filled again by
    // the next column, and a join could pass for a single table.
    if (!singleTable)
        columns.table.clear();
    for (unsigned int c = 0; c < count; ++c) {
        const MYSQL_FIELD& f = fields[c];
        columns.rowMatch.push_back(rowMatchOf(f));
        // Indexes go in ascending, which ResultStream::fetchRows relies on: it walks this list
        // with one iterator alongside the cells.
        if (f.type == MYSQL_TYPE_BIT)
            columns.bitColumns.push_back(int(c));

        TFieldDef def;
        def.fieldName = QString::fromUtf8(f.name, int(f.name_length));
        def.dataType = fieldTypeOf(f);
        const int displaySize = displaySizeOf(f, def.dataType);
        const TypeFamily family = FamilyOf(def.dataType);
        // Only bounded text and bytes declare a size. A VARCHAR(50) gets size 50 and width 50; an
        // INT reported with length 11 gets width 11 and leaves its size at the default.
        if (def.dataType != ftWideMemo && def.dataType != ftBlob
            && (family == TypeFamily::Text || family == TypeFamily::Bytes))
            def.size = displaySize;
        def.displayWidth = DefaultDisplayWidth(def.dataType, displaySize);
        def.required = f.flags & NOT_NULL_FLAG;
        // A column computed by the query has no table to write an edit to.
        def.readOnly = f.org_table_length == 0;
        columns.defs.push_back(std::move(def));
    }
    return columns;
}
