#pragma once

#include <QByteArrayView>

#include <cstdint>
#include <memory>
#include <vector>

// A result's rows as the server sent them: each row's cells packed one after another in
// large chunks (a short length prefix, then the bytes), found through one offset per row.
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
    std::size_t bytesUsed() const { return m_bytes; }

    // Writing one row: begin, one call per cell, end. The row can be read while being written.
    void beginRow();
    void addCell(const char* data, std::size_t length);
    void addNull();
    void endRow() { m_current = -1; }
    void setColumnCount(int columns) { m_columns = columns; }
    int columnCount() const { return m_columns; }

    // Replaces a whole row by a new version written the same way (for posted edits).
    void beginReplace(int row);

    bool isNull(int row, int column) const;
    QByteArrayView cell(int row, int column) const;
    std::uint64_t rowHash(int row) const;

private:
    static constexpr std::size_t kChunk = 1u << 20;
    char* reserve(std::size_t bytes);
    const unsigned char* rowStart(int row) const;

    std::vector<std::unique_ptr<char[]>> m_chunks;
    std::vector<std::size_t> m_chunkSizes;
    std::size_t m_used = 0; // bytes used in the last chunk
    std::size_t m_bytes = 0;
    std::vector<const unsigned char*> m_rows;
    int m_current = -1; // row being written
    int m_columns = 0;
};
