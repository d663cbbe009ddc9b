#pragma once

#include <QByteArrayView>

#include <cstdint>
#include <memory>
#include <vector>

// A result's rows as the server sent them: each row's cells packed one after another in
// large chunks (a short length prefix, then the bytes), found through one pointer per row.
// Converting to QString happens only when a cell is read, so a million customers cost
// little more than their raw text.
class RowStore
{
public:
    RowStore() = default;
    RowStore(const RowStore&) = delete;
    RowStore& operator=(const RowStore&) = delete;

    void clear();
    int rowCount() const { return int(m_rows.size()); }
    // Bytes taken by the chunks (cells, prefixes and the unused tails of full chunks).
    std::size_t bytesUsed() const { return m_allocated; }

    // Writing one row: begin, one call per cell, end. The row can be read while being written.
    void beginRow();
    void addCell(const char* data, std::size_t length);
    void addNull();
    void endRow()
    {
        m_current = -1;
        ++m_version;
    }
    void setColumnCount(int columns) { m_columns = columns; }
    int columnCount() const { return m_columns; }

    // Replaces a whole row by a new version written the same way (for posted edits).
    void beginReplace(int row);

    // Changes with every write, so a result derived from the rows (a sort) knows when it is stale.
    std::uint64_t version() const { return m_version; }

    bool isNull(int row, int column) const;
    QByteArrayView cell(int row, int column) const;
    // A hash of the first `columns` cells, equal for equal values whenever the rows were fetched.
    std::uint64_t rowHash(int row, int columns) const;

private:
    static constexpr std::size_t kChunk = std::size_t(1) << 20;
    char* reserve(std::size_t bytes);
    void newChunk(std::size_t bytes);
    char* cursor() const { return m_chunks.back().get() + m_used; }

    std::vector<std::unique_ptr<char[]>> m_chunks;
    std::size_t m_chunkSize = 0; // size of the last chunk
    std::size_t m_used = 0;      // bytes used in the last chunk
    std::size_t m_allocated = 0;
    std::vector<const unsigned char*> m_rows;
    int m_current = -1; // row being written
    std::uint64_t m_version = 0;
    int m_columns = 0;
};
