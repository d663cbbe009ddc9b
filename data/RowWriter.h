#pragma once

#include <QByteArray>
#include <QVariant>

#include <vector>

class TZQuery;

// Writes a query's edited or appended row back to its table: by its primary key, or, in a table
// without one, by the values it was read with. The query keeps the row in its own storage after.
class RowWriter
{
public:
    explicit RowWriter(TZQuery& query)
        : m_query(query)
    {
    }
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    // The current row's values into the edit buffer, kept as the original too.
    void edit();
    // An empty edit buffer for a new row.
    void append();
    // Writes the edit buffer to the table: an INSERT, or an UPDATE of the columns that changed.
    // Posting an edit of a row that is no longer in the table is an error, not a silent no-op.
    void post(bool inserting);

private:
    QByteArray keyWhere(const std::vector<QVariant>& values) const;
    QByteArray oldValuesWhere(int row) const;

    TZQuery& m_query;
    std::vector<QVariant> m_original;
};
