/*
 * Sorts a stored value by its runtime type to decide whether it counts as true, with nulls and
 * unlisted types giving false.
 */
#include "Variant.h"

bool VarEqualsTrue(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return false;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble() != 0.0;
    case QMetaType::QString:
    case QMetaType::QByteArray: { // a binary column holds the same text
        // Trimming and lower-casing let " TRUE " match.
        const QString text = value.toString().trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("verdadeiro"))
            return true;
        bool ok = false;
        // "-1" parses and gives true; "0.0" parses to zero and "abc" fails to parse, so both give
        // false.
        const double number = text.toDouble(&ok);
        return ok && number != 0.0;
    }
    default:
        return false;
    }
}
