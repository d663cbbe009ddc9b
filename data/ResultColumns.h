#pragma once

#include "TField.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <vector>

struct st_mysql_field;

enum class TypeFamily { Text, Integer, Real, Temporal, Bytes, Other };
// Field types of one family hold the same kind of value: a declared field binds to any of them.
TypeFamily FamilyOf(TFieldType type);

// A field's display width in characters when nothing declares one.
int DefaultDisplayWidth(TFieldType type, int size);

// How a column takes part in finding a row of a table without a primary key by its old values.
enum class RowMatch : char {
    Skip,   // approximate numbers: their text does not give back the stored value
    Number, // compared with the number as the server sent it
    Text,   // compared exactly, not under the column's case- and accent-blind collation
    Value,  // compared with the text or bytes as the server sent them
};

// A BIT value's bytes (most significant first) as the decimal digits of its number: BIT columns
// are stored that way, so that they read as the Boolean or number they hold.
QByteArray BitDigits(const char* bytes, unsigned long length);
// Whether a cell's text can stand unquoted in a statement as a number.
bool IsNumberText(QByteArrayView text);

// What the columns of a server result are for the dataset, read once from the client library's
// description when the result opens: the field each would be, where a posted edit goes, and how a
// row is found again.
struct ResultColumns
{
    // Per column, in the result's order: the field it makes when the query declares none (its
    // label, the type it is read as, size, display width, required, read-only).
    std::vector<TFieldDef> defs;
    // Per column: the table's own column name (the label when it has none), for posted edits.
    std::vector<QString> names;
    // Per column: how a row of a table without a primary key is found by its old values.
    std::vector<RowMatch> rowMatch;
    std::vector<int> bitColumns; // BIT columns, stored as their numbers
    std::vector<int> keyColumns; // the primary key's columns
    int autoIncrementColumn = -1;
    // The one table every column comes from, and its database; empty when there are several.
    QString table;
    QString database;

    int count() const { return int(defs.size()); }
    // The column labelled `name` (case-insensitive), or -1.
    int indexOf(const QString& name) const;

    static ResultColumns describe(const st_mysql_field* fields, unsigned int count);
};
