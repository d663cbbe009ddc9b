/*
 * Packs rows into append-only chunks and reads them back by walking length prefixes. Beginning a
 * row aims its pointer at the write cursor; each cell is then appended through reserve(), which
 * may move the unfinished row into a fresh chunk. m_current names that row and is -1 between rows,
 * so cells belong between a begin call and endRow(). Finished rows keep their addresses until
 * clear().
 */
#include "RowStore.h"

#include <algorithm>
#include <cstring>

void RowStore::clear()
{
    // Counts on instead of restarting at zero, so a sort made before the clearing cannot pass for
    // a current one.
    ++m_version;
    m_chunks.clear();
    m_chunkSize = 0;
    m_used = 0;
    m_allocated = 0;
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_current = -1;
}

// A row never straddles two chunks, so reading a cell is one walk from the row's start:
// the part of the current row already written moves along to the new chunk.
void RowStore::newChunk(std::size_t bytes)
{
    const char* written = nullptr;
    std::size_t carried = 0;
    if (m_current >= 0 && !m_chunks.empty()) {
        written = reinterpret_cast<const char*>(m_rows[std::size_t(m_current)]);
        carried = std::size_t(cursor() - written);
    }
    // Doubling keeps a row of many long cells from being carried over once per cell.
    const std::size_t size = std::max(kChunk, (carried + bytes) * 2);
    std::unique_ptr<char[]> chunk(new char[size]);
    if (carried)
        std::memcpy(chunk.get(), written, carried);
    // The row's next cells will follow the copy, so the row must start there too; the old bytes
    // stay behind unused.
    if (m_current >= 0)
        m_rows[std::size_t(m_current)] = reinterpret_cast<const unsigned char*>(chunk.get());
    m_chunks.push_back(std::move(chunk));
    m_chunkSize = size;
    m_used = carried;
    m_allocated += size;
}

char* RowStore::reserve(std::size_t bytes)
{
    if (m_chunks.empty() || bytes > m_chunkSize - m_used)
        newChunk(bytes);
    char* at = cursor();
    m_used += bytes;
    return at;
}

void RowStore::beginRow()
{
    ++m_version;
    m_current = -1;
    if (m_chunks.empty() || m_used == m_chunkSize)
        newChunk(0);
    m_rows.push_back(reinterpret_cast<const unsigned char*>(cursor()));
    m_current = int(m_rows.size()) - 1;
}

void RowStore::beginReplace(int row)
{
    ++m_version;
    // `row` becomes current only after its pointer has moved: newChunk() would otherwise measure
    // from the old version, which may lie in another chunk.
    m_current = -1;
    if (m_chunks.empty() || m_used == m_chunkSize)
        newChunk(0);
    m_rows[std::size_t(row)] = reinterpret_cast<const unsigned char*>(cursor());
    m_current = row;
}

// Length prefix: (length + 1) as a base-128 varint; 0 marks a null cell.
void RowStore::addCell(const char* data, std::size_t length)
{
    // At seven bits a byte, ten bytes hold any 64-bit value. A length of 200 is stored as 201, in
    // the bytes C9 01; an empty text is the single byte 01.
    unsigned char prefix[10];
    std::size_t n = 0;
    std::uint64_t v = std::uint64_t(length) + 1;
    do {
        unsigned char byte = v & 0x7f;
        v >>= 7;
        if (v)
            byte |= 0x80;
        prefix[n++] = byte;
    } while (v);
    char* at = reserve(n + length);
    std::memcpy(at, prefix, n);
    if (length)
        std::memcpy(at + n, data, length);
}

void RowStore::addNull()
{
    *reserve(1) = 0;
}

namespace {

inline const unsigned char* readPrefix(const unsigned char* p, std::uint64_t& value)
{
    value = 0;
    int shift = 0;
    unsigned char byte;
    do {
        byte = *p++;
        value |= std::uint64_t(byte & 0x7f) << shift;
        shift += 7;
    } while (byte & 0x80);
    return p;
}

} // namespace

// The view points into the chunk and lasts until clear(). A null cell gives a null view, an empty
// text a non-null view of length 0. The walk stops only at `column`, so the row must hold it.
QByteArrayView RowStore::cell(int row, int column) const
{
    const unsigned char* p = m_rows[std::size_t(row)];
    std::uint64_t v = 0;
    for (int c = 0;; ++c) {
        p = readPrefix(p, v);
        const std::size_t length = v ? std::size_t(v - 1) : 0;
        if (c == column)
            return v ? QByteArrayView(reinterpret_cast<const char*>(p), qsizetype(length)) : QByteArrayView();
        p += length;
    }
}

bool RowStore::isNull(int row, int column) const
{
    const unsigned char* p = m_rows[std::size_t(row)];
    std::uint64_t v = 0;
    for (int c = 0;; ++c) {
        p = readPrefix(p, v);
        if (c == column)
            return v == 0;
        p += v ? std::size_t(v - 1) : 0;
    }
}

std::uint64_t RowStore::rowHash(int row, int columns) const
{
    // FNV-1a over the packed cells, prefixes included, so (null) and ("") differ.
    const unsigned char* start = m_rows[std::size_t(row)];
    const unsigned char* p = start;
    std::uint64_t v = 0;
    for (int c = 0; c < columns; ++c) {
        p = readPrefix(p, v);
        p += v ? std::size_t(v - 1) : 0;
    }
    std::uint64_t h = 1469598103934665603ull;
    // Prefixes mark the cell borders too: ("ab", "c") is hashed as 03 a b 02 c, but ("a", "bc") as
    // 02 a 03 b c.
    for (const unsigned char* q = start; q < p; ++q) {
        h ^= *q;
        h *= 1099511628211ull;
    }
    return h;
}
