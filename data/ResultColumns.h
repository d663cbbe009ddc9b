#pragma once

#include "TField.h"

#include <QByteArray>
#include <QByteArrayView>
#include <mysql.h>

// What a column of a server result is for the dataset: the field type it is read as, its size,
// and how it helps find a row of a table without a primary key again.

// The field type a column is read as.
TFieldType FieldTypeOf(const MYSQL_FIELD& f);

enum class TypeFamily { Text, Integer, Real, Temporal, Bytes, Other };
// Field types of one family hold the same kind of value: a declared field binds to any of them.
TypeFamily FamilyOf(TFieldType type);

// A field's display width in characters when nothing declares one.
int DefaultDisplayWidth(TFieldType type, int size);
// The column's display size in characters, as the server reports it.
int DisplaySizeOf(const MYSQL_FIELD& f, TFieldType type);

// How a column takes part in finding a row of a table without a primary key by its old values.
enum class RowMatch : char {
    Skip,   // approximate numbers: their text does not give back the stored value
    Number, // compared with the number as the server sent it
    Text,   // compared exactly, not under the column's case- and accent-blind collation
    Value,  // compared with the text or bytes as the server sent them
};
RowMatch RowMatchOf(const MYSQL_FIELD& f);

// A BIT value's bytes (most significant first) as the decimal digits of its number: BIT columns
// are stored that way, so that they read as the Boolean or number they hold.
QByteArray BitDigits(const char* bytes, unsigned long length);
// Whether a cell's text can stand unquoted in a statement as a number.
bool IsNumberText(QByteArrayView text);
