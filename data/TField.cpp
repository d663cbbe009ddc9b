/*
 * Turns stored cells into typed values and back, and gives one result column its typed, textual
 * and raw readings. Reads of content go through Value(), which takes a buffered edit if there is
 * one and otherwise decodes the current row's bytes with DecodeCell; the As... getters and the
 * display text build on it. The field holds no cell itself: the query owns the rows, receives
 * writes through SetValue and must have set the column first. Changes to label, width, visibility
 * or full-text display are reported back to the query.
 */
#include "TField.h"

#include "Exception.h"
#include "TZQuery.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

bool IsTextFieldType(TFieldType type)
{
    switch (type) {
    case ftString:
    case ftWideString:
    case ftFixedChar:
    case ftFixedWideChar:
    case ftMemo:
    case ftFmtMemo:
    case ftWideMemo:
        return true;
    default:
        return false;
    }
}

// ftBoolean counts as an integer here, and therefore as numeric in IsNumericFieldType too; a
// caller that wants numbers alone must exclude it, as Alignment() does.
bool IsIntegerFieldType(TFieldType type)
{
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftLongWord:
    case ftShortint:
    case ftByte:
    case ftBoolean:
        return true;
    default:
        return false;
    }
}

bool IsNumericFieldType(TFieldType type)
{
    return IsIntegerFieldType(type) || type == ftFloat || type == ftCurrency || type == ftBCD || type == ftFMTBcd
           || type == ftExtended;
}

QString FieldTypeName(TFieldType type)
{
    switch (type) {
    case ftString: return QStringLiteral("ftString");
    case ftSmallint: return QStringLiteral("ftSmallint");
    case ftInteger: return QStringLiteral("ftInteger");
    case ftWord: return QStringLiteral("ftWord");
    case ftBoolean: return QStringLiteral("ftBoolean");
    case ftFloat: return QStringLiteral("ftFloat");
    case ftCurrency: return QStringLiteral("ftCurrency");
    case ftBCD: return QStringLiteral("ftBCD");
    case ftDate: return QStringLiteral("ftDate");
    case ftTime: return QStringLiteral("ftTime");
    case ftDateTime: return QStringLiteral("ftDateTime");
    case ftBytes: return QStringLiteral("ftBytes");
    case ftVarBytes: return QStringLiteral("ftVarBytes");
    case ftAutoInc: return QStringLiteral("ftAutoInc");
    case ftBlob: return QStringLiteral("ftBlob");
    case ftMemo: return QStringLiteral("ftMemo");
    case ftGraphic: return QStringLiteral("ftGraphic");
    case ftFmtMemo: return QStringLiteral("ftFmtMemo");
    case ftFixedChar: return QStringLiteral("ftFixedChar");
    case ftWideString: return QStringLiteral("ftWideString");
    case ftLargeint: return QStringLiteral("ftLargeint");
    case ftTimeStamp: return QStringLiteral("ftTimeStamp");
    case ftFMTBcd: return QStringLiteral("ftFMTBcd");
    case ftFixedWideChar: return QStringLiteral("ftFixedWideChar");
    case ftWideMemo: return QStringLiteral("ftWideMemo");
    case ftLongWord: return QStringLiteral("ftLongWord");
    case ftShortint: return QStringLiteral("ftShortint");
    case ftByte: return QStringLiteral("ftByte");
    case ftExtended: return QStringLiteral("ftExtended");
    default: return QStringLiteral("ftUnknown");
    }
}

namespace {

// Windows-1252 differs from Latin-1 only in 0x80-0x9F; the five unassigned bytes map to themselves.
const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// For 0x80-0x9F the table index is the byte's offset from 0x80: U+201C sits at index 19 and
// becomes 0x93.
char toCp1252(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return char(c);
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == c)
            return char(0x80 + i);
    return '?';
}

} // namespace

QByteArray ToWindows1252(QStringView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A surrogate pair is two UTF-16 units but one character, so both are consumed for a
        // single '?'. A lone surrogate falls through to toCp1252 and gives '?' as well.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += '?'; // one character, one byte
            ++i;
            continue;
        }
        out += toCp1252(c.unicode());
    }
    return out;
}

QString FromWindows1252(QByteArrayView bytes)
{
    // The string starts uninitialized, so the loop must write exactly bytes.size() characters; it
    // does, since each byte yields one.
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* to = out.data();
    for (const char byte : bytes) {
        const unsigned char b = static_cast<unsigned char>(byte);
        *to++ = QChar(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b));
    }
    return out;
}

// There is no null result here: empty bytes become 0, false or empty text depending on the type.
// Callers test for null first. eightBit matters for ftString alone.
QVariant DecodeCell(QByteArrayView bytes, TFieldType type, bool eightBit)
{
    bool ok = true;
    switch (type) {
    case ftString:
        return eightBit ? FromWindows1252(bytes) : QString::fromUtf8(bytes);
    case ftBoolean: {
        const QByteArray text = bytes.toByteArray().trimmed().toLower();
        // Anything but these three spellings is false, "2" included; " S " is true after trimming
        // and lowering.
        return text == "1" || text == "true" || text == "s";
    }
    case ftSmallint:
    case ftInteger:
    case ftShortint:
        return int(bytes.toLongLong(&ok));
    case ftWord:
    case ftByte:
    case ftLongWord:
        return uint(bytes.toULongLong(&ok));
    case ftLargeint:
    case ftAutoInc: {
        // BIGINT UNSIGNED shares the type; values past the signed range stay exact.
        const qlonglong number = bytes.toLongLong(&ok);
        if (ok)
            return number;
        // 18446744073709551615 fails the signed parse and is returned as an unsigned 64-bit value,
        // so the variant's type depends on the number.
        return bytes.toULongLong(&ok);
    }
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
    case ftExtended:
        return bytes.toDouble(&ok);
    case ftDate:
        // A text that is no valid date, such as "0000-00-00", gives an invalid QDate, which
        // AsString() shows as empty text.
        return QDate::fromString(QString::fromLatin1(bytes), Qt::ISODate);
    case ftTime:
        return QTime::fromString(QString::fromLatin1(bytes), Qt::ISODateWithMs);
    case ftDateTime:
    case ftTimeStamp: {
        QString text = QString::fromLatin1(bytes);
        // The stored text has a space between date and time where the ISO form has a T.
        text.replace(QLatin1Char(' '), QLatin1Char('T'));
        return QDateTime::fromString(text, Qt::ISODateWithMs);
    }
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
        return bytes.toByteArray();
    // The wide, fixed-width and memo text types arrive here, as does ftUnknown.
    default:
        return QString::fromUtf8(bytes);
    }
}

// Apart from 8-bit ftString, the form follows the type the variant holds, not the field's type. A
// null value leaves out empty, just like empty text, so the caller must record null separately.
void EncodeValue(const QVariant& value, TFieldType type, bool eightBit, QByteArray& out)
{
    if (type == ftString && eightBit) {
        out = ToWindows1252(value.toString());
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        out = value.toBool() ? QByteArrayLiteral("1") : QByteArrayLiteral("0");
        break;
    case QMetaType::QDate:
        out = value.toDate().toString(Qt::ISODate).toLatin1();
        break;
    case QMetaType::QDateTime:
        out = value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1();
        break;
    case QMetaType::QTime:
        out = value.toTime().toString(QStringLiteral("HH:mm:ss")).toLatin1();
        break;
    case QMetaType::QByteArray:
        out = value.toByteArray();
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        // Seventeen significant digits let a double read back unchanged: 0.1 is written as
        // 0.10000000000000001.
        out = QByteArray::number(value.toDouble(), 'g', 17);
        break;
    default:
        out = value.toString().toUtf8();
        break;
    }
}

// Copies the definition, so later setters change this field alone. m_column stays -1 until the
// query assigns one.
TField::TField(TZQuery* dataSet, const TFieldDef& def, int index)
    : m_dataSet(dataSet)
    , m_def(def)
    , m_index(index)
{
}

// Unlike the other setters it notifies even when nothing changed. An empty label makes
// DisplayLabel() fall back to the field name.
void TField::SetDisplayLabel(const QString& label)
{
    m_def.displayLabel = label;
    m_dataSet->fieldLayoutChanged();
}

void TField::SetDisplayWidth(int width)
{
    if (width == m_def.displayWidth)
        return;
    m_def.displayWidth = width;
    m_dataSet->fieldLayoutChanged();
}

void TField::SetVisible(bool visible)
{
    if (visible == m_def.visible)
        return;
    m_def.visible = visible;
    m_dataSet->fieldLayoutChanged();
}

void TField::SetDisplayFullText(bool on)
{
    if (on == m_displayFullText)
        return;
    m_displayFullText = on;
    m_dataSet->fieldLayoutChanged();
}

TAlignment TField::Alignment() const
{
    return IsNumericFieldType(m_def.dataType) && m_def.dataType != ftBoolean ? TAlignment::taRightJustify
                                                                             : TAlignment::taLeftJustify;
}

bool TField::IsNull() const
{
    // A field without a column reads as null instead of indexing the row storage with -1.
    if (m_column < 0)
        return true;
    return m_dataSet->cellIsNull(m_column);
}

QVariant TField::Value() const
{
    if (m_column < 0)
        return QVariant();
    // The buffer comes first because it may hold a value that differs from the stored cell; it is
    // already a typed variant and needs no decoding.
    if (m_dataSet->bufferedColumn(m_column))
        return m_dataSet->editValue(m_column);
    if (m_dataSet->cellIsNull(m_column))
        return QVariant();
    return DecodeCell(m_dataSet->cellBytes(m_column), m_def.dataType, storedEightBit());
}

QString TField::AsString() const
{
    const QVariant value = Value();
    if (value.isNull())
        return QString();
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::QDate:
        return value.toDate().toString(QStringLiteral("dd/MM/yyyy"));
    case QMetaType::QDateTime:
        return value.toDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    case QMetaType::QByteArray:
        // One character per byte, so no byte is lost or merged as it could be by UTF-8 decoding.
        return QString::fromLatin1(value.toByteArray());
    default:
        return value.toString();
    }
}

// Null reads as 0, so a caller that must tell them apart asks IsNull() first. Content that does
// not convert throws, naming the field.
qint64 TField::AsInteger() const
{
    const QVariant value = Value();
    if (value.isNull())
        return 0;
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    if (!ok)
        throw EDatabaseError(QStringLiteral("'%1' não é um valor inteiro válido para o campo '%2'.")
                                 .arg(value.toString(), m_def.fieldName));
    return number;
}

// Null reads as 0.0. Text is parsed with a decimal point whatever the locale: "12.5" converts,
// "12,5" throws.
double TField::AsFloat() const
{
    const QVariant value = Value();
    if (value.isNull())
        return 0.0;
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok)
        throw EDatabaseError(QStringLiteral("'%1' não é um número válido para o campo '%2'.")
                                 .arg(value.toString(), m_def.fieldName));
    return number;
}

// On text fields QVariant's rule applies: empty, "0" and "false" are false and other text is true,
// even "n". ftBoolean cells have already been through DecodeCell's narrower rule.
bool TField::AsBoolean() const
{
    const QVariant value = Value();
    return !value.isNull() && value.toBool();
}

QByteArray TField::AsBytes() const
{
    if (IsNull())
        return QByteArray();
    const bool buffered = m_dataSet->bufferedColumn(m_column);
    // ftString is converted unless its stored bytes are Windows-1252 already, which holds for an
    // unbuffered calculated field. An "é" stored as UTF-8 C3 A9 comes out as the single byte E9.
    if (m_def.dataType == ftString && !(storedEightBit() && !buffered))
        return ToWindows1252(Value().toString());
    if (!buffered)
        return m_dataSet->cellBytes(m_column).toByteArray();
    QByteArray bytes;
    // ftString has returned above in each buffered case, so passing false for eightBit is right
    // here.
    EncodeValue(Value(), m_def.dataType, false, bytes);
    return bytes;
}

// The handler replaces the text entirely. It must read the field through AsString() or Value(),
// since calling Text() from inside would recurse without end.
QString TField::Text() const
{
    if (OnGetText)
        return OnGetText(*this, false);
    return AsString();
}

QString TField::DisplayText() const
{
    if (OnGetText)
        return OnGetText(*this, true);
    // The placeholder depends on the type alone, so a null memo shows it too. An assigned handler
    // takes precedence over both the placeholder and the full-text setting.
    if (!m_displayFullText) {
        if (m_def.dataType == ftWideMemo)
            return QStringLiteral("(WIDEMEMO)");
        if (IsMemoField())
            return QStringLiteral("(MEMO)");
        if (m_def.dataType == ftBlob)
            return QStringLiteral("(BLOB)");
    }
    return AsString();
}

// Clear() also comes through here, with a null variant.
void TField::SetValue(const QVariant& value)
{
    m_dataSet->setFieldValue(*this, value);
}
