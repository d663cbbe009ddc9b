/*
 * Turns the query's edit buffer into one INSERT or UPDATE. edit() or append() must come first:
 * each fills the buffer, keeps a copy in m_original and sets the query's state. post() compares
 * the two to choose the columns to write and, for an edit, finds the row by what was read. It
 * leaves the query's stored rows alone, and the old-values condition relies on that.
 */
#include "RowWriter.h"

#include "ClientSession.h"
#include "Exception.h"
#include "ResultColumns.h"
#include "SqlFormatter.h"
#include "TZConnection.h"
#include "TZQuery.h"

#include <algorithm>

void RowWriter::edit()
{
    m_query.checkActive();
    // The row goes back through the session, which the rest of the result still holds.
    m_query.ensureAllRows();
    const int row = m_query.currentRow();
    if (row < 0)
        throw EDatabaseError(QStringLiteral("Não há registro para editar."));
    // Every column, fields or not: the key that finds the row may have no field of its own.
    const RowStore& rows = m_query.m_rows;
    std::vector<QVariant>& buffer = m_query.m_buffer;
    for (int c = 0; c < rows.columnCount(); ++c)
        buffer[std::size_t(c)] = rows.isNull(row, c)
                                     ? QVariant()
                                     : DecodeCell(rows.cell(row, c), m_query.m_columnTypes[std::size_t(c)],
                                                  m_query.m_columnEightBit[std::size_t(c)]);
    // A copy, so later changes to the buffer leave intact the values that post() compares with.
    // The state is set last: an exception above leaves it as it was.
    m_original = buffer;
    m_query.m_state = TDataSetState::dsEdit;
}

void RowWriter::append()
{
    m_query.checkActive();
    m_query.ensureAllRows();
    std::fill(m_query.m_buffer.begin(), m_query.m_buffer.end(), QVariant());
    // post() indexes m_original for an insert too, so it must be as long as the buffer.
    m_original = m_query.m_buffer;
    m_query.m_state = TDataSetState::dsInsert;
}

// Empty when there are no key columns, so post() checks for that first. `<=>` is MySQL's null-safe
// equality: NULL <=> NULL is true, where = would match no row.
QByteArray RowWriter::keyWhere(const std::vector<QVariant>& values) const
{
    const SqlFormatter sql(*m_query.m_connection);
    const ResultColumns& columns = m_query.m_columns;
    QByteArray where;
    for (int c : columns.keyColumns) {
        if (!where.isEmpty())
            where += " AND ";
        where += sql.QuoteIdentifier(columns.names[std::size_t(c)]) + " <=> " + sql.Literal(values[std::size_t(c)]);
    }
    return where;
}

QByteArray RowWriter::oldValuesWhere(int row) const
{
    const SqlFormatter sql(*m_query.m_connection);
    const ResultColumns& columns = m_query.m_columns;
    const RowStore& rows = m_query.m_rows;
    QByteArray where;
    for (int c = 0; c < m_query.m_dataColumns; ++c) {
        const RowMatch match = columns.rowMatch[std::size_t(c)];
        if (match == RowMatch::Skip)
            continue;
        if (!where.isEmpty())
            where += " AND ";
        const QByteArray column = sql.QuoteIdentifier(columns.names[std::size_t(c)]);
        if (rows.isNull(row, c)) {
            where += column + " IS NULL";
            continue;
        }
        const QByteArrayView cell = rows.cell(row, c);
        // A number goes in as the server's own text, 12.50 staying 12.50, without passing through
        // a decoded value. Text that IsNumberText() turns down is compared as a literal below.
        if (match == RowMatch::Number && IsNumberText(cell)) {
            where += column + " = " + cell.toByteArray();
            continue;
        }
        const QByteArray literal = sql.Literal(QVariant(cell.toByteArray()));
        where += column + " = " + literal;
        // The plain = follows the column's collation, under which 'ana' may equal 'ANA'; the
        // binary comparison narrows the match to the exact characters.
        if (match == RowMatch::Text)
            where += " AND CONVERT(" + column + " USING utf8mb4) COLLATE utf8mb4_bin = " + literal;
    }
    return where.isEmpty() ? QByteArrayLiteral("1") : where;
}

void RowWriter::post(bool inserting)
{
    const ResultColumns& columns = m_query.m_columns;
    if (columns.table.isEmpty())
        throw EDatabaseError(QStringLiteral("Não é possível gravar: a consulta não identifica uma única tabela."));
    TZConnection& connection = *m_query.m_connection;
    const SqlFormatter sql(connection);
    std::vector<QVariant>& buffer = m_query.m_buffer;

    const QByteArray table = (columns.database.isEmpty() ? QByteArray() : sql.QuoteIdentifier(columns.database) + '.')
                             + sql.QuoteIdentifier(columns.table);
    std::vector<int> changed;
    for (int c = 0; c < m_query.m_dataColumns; ++c) {
        const QVariant& now = buffer[std::size_t(c)];
        const QVariant& before = m_original[std::size_t(c)];
        // An insert names only the columns that hold a value, so the rest take the table's
        // defaults. For an edit, nullness is compared apart because a typed null can equal an
        // empty text as a QVariant. Reading (7, "Ana") and posting (7, "Eva") leaves only column 1
        // in `changed`.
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
            names += sql.QuoteIdentifier(columns.names[std::size_t(c)]);
            values += sql.Literal(buffer[std::size_t(c)]);
        }
        // With nothing filled in, this becomes "() VALUES ()", which MySQL takes as a row of
        // defaults.
        connection.Execute("INSERT INTO " + table + " (" + names + ") VALUES (" + values + ")");
        // The generated number must be read on this same connection before another statement runs.
        // It goes into the buffer so that the query has the new row's key; a value given by the
        // user is kept.
        if (columns.autoIncrementColumn >= 0 && buffer[std::size_t(columns.autoIncrementColumn)].isNull())
            buffer[std::size_t(columns.autoIncrementColumn)] = QVariant::fromValue<qulonglong>(
                ClientSession::library(connection).insert_id(ClientSession::handle(connection)));
    } else if (!changed.empty()) {
        QByteArray set;
        for (int c : changed) {
            if (!set.isEmpty())
                set += ", ";
            set += sql.QuoteIdentifier(columns.names[std::size_t(c)]) + " = " + sql.Literal(buffer[std::size_t(c)]);
        }
        // Without a primary key the row is found by all it held when it was read; rows alike in
        // every column cannot be told apart, and changing one of them is changing "that" row.
        const bool keyless = columns.keyColumns.empty();
        // Both conditions use values from before the edit: a key changed from 7 to 8 is still
        // looked up as 7. The same text serves the existence check below, which runs only when the
        // UPDATE reports no row.
        const QByteArray where = keyless ? oldValuesWhere(m_query.currentRow()) : keyWhere(m_original);
        const QByteArray limit = keyless ? QByteArrayLiteral(" LIMIT 1") : QByteArray();
        // No row changed: either the values were already those, or the row is gone.
        if (connection.Execute("UPDATE " + table + " SET " + set + " WHERE " + where + limit) == 0
            && connection.FirstValue("SELECT 1 FROM " + table + " WHERE " + where + " LIMIT 1").isEmpty())
            throw EDatabaseError(QStringLiteral("O registro não existe mais na tabela %1; a alteração não "
                                                "foi gravada.")
                                     .arg(columns.table));
    }
}
