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

TField::TField(TZQuery* dataSet, const TFieldDef& def, int index)
    : m_dataSet(dataSet)
    , m_def(def)
    , m_index(index)
{
}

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
    if (m_column < 0)
        return true;
    return m_dataSet->cellIsNull(m_column);
}

QVariant TField::Value() const
{
    if (m_column < 0)
        return QVariant();
    if (m_dataSet->inEditBuffer()
        || (m_dataSet->State() == TDataSetState::dsCalcFields && Calculated()))
        return m_dataSet->editValue(m_column);
    if (m_dataSet->cellIsNull(m_column))
        return QVariant();
    const QByteArrayView bytes = m_dataSet->cellBytes(m_column);
    bool ok = true;
    switch (m_def.dataType) {
    case ftString:
        return Calculated() ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
    case ftBoolean: {
        const QByteArray text = bytes.toByteArray().trimmed().toLower();
        return text == "1" || text == "true" || text == "s";
    }
    case ftSmallint:
    case ftInteger:
    case ftShortint:
        return int(bytes.toByteArray().toLongLong(&ok));
    case ftWord:
    case ftByte:
    case ftLongWord:
        return uint(bytes.toByteArray().toULongLong(&ok));
    case ftLargeint:
    case ftAutoInc:
        return bytes.toByteArray().toLongLong(&ok);
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
    case ftExtended:
        return bytes.toByteArray().toDouble(&ok);
    case ftDate:
        return QDate::fromString(QString::fromLatin1(bytes), Qt::ISODate);
    case ftTime:
        return QTime::fromString(QString::fromLatin1(bytes), Qt::ISODateWithMs);
    case ftDateTime:
    case ftTimeStamp: {
        QString text = QString::fromLatin1(bytes);
        text.replace(QLatin1Char(' '), QLatin1Char('T'));
        return QDateTime::fromString(text, Qt::ISODateWithMs);
    }
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
        return bytes.toByteArray();
    default:
        return QString::fromUtf8(bytes);
    }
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
        return QString::fromLatin1(value.toByteArray());
    default:
        return value.toString();
    }
}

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

bool TField::AsBoolean() const
{
    const QVariant value = Value();
    return !value.isNull() && value.toBool();
}

QByteArray TField::AsBytes() const
{
    if (m_column < 0 || m_dataSet->cellIsNull(m_column))
        return QByteArray();
    if (m_dataSet->inEditBuffer())
        return Value().toString().toUtf8();
    return m_dataSet->cellBytes(m_column).toByteArray();
}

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

void TField::SetValue(const QVariant& value)
{
    m_dataSet->setFieldValue(*this, value);
}
