#include "RowStore.h"

#include <cstring>

void RowStore::clear()
{
    m_chunks.clear();
    m_chunkSizes.clear();
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_used = 0;
    m_bytes = 0;
    m_current = -1;
}

char* RowStore::reserve(std::size_t bytes)
{
    if (m_chunks.empty() || m_used + bytes > m_chunkSizes.back()) {
        // A row never straddles two chunks: move the part already written to the new chunk.
        std::size_t carried = 0;
        const unsigned char* oldStart = nullptr;
        if (m_current >= 0 && !m_chunks.empty()) {
            oldStart = m_rows[std::size_t(m_current)];
            carried = std::size_t(reinterpret_cast<const char*>(m_chunks.back().get()) + m_used
                                  - reinterpret_cast<const char*>(oldStart));
        }
        const std::size_t size = std::max(kChunk, (carried + bytes) * 2);
        m_chunks.emplace_back(new char[size]);
        m_chunkSizes.push_back(size);
        char* base = m_chunks.back().get();
        if (carried) {
            std::memcpy(base, oldStart, carried);
            m_bytes += carried;
        }
        if (m_current >= 0)
            m_rows[std::size_t(m_current)] = reinterpret_cast<const unsigned char*>(base);
        m_used = carried;
    }
    char* at = m_chunks.back().get() + m_used;
    m_used += bytes;
    m_bytes += bytes;
    return at;
}

void RowStore::beginRow()
{
    m_current = -1;
    if (m_chunks.empty() || m_used >= m_chunkSizes.back())
        reserve(1);
    m_rows.push_back(reinterpret_cast<const unsigned char*>(m_chunks.back().get() + m_used));
    m_current = int(m_rows.size()) - 1;
}

void RowStore::beginReplace(int row)
{
    m_current = -1;
    if (m_chunks.empty() || m_used >= m_chunkSizes.back())
        reserve(1);
    m_rows[std::size_t(row)] = reinterpret_cast<const unsigned char*>(m_chunks.back().get() + m_used);
    m_current = row;
}

// Length prefix: (length + 1) as a base-128 varint; 0 marks a null cell.
void RowStore::addCell(const char* data, std::size_t length)
{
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
    char* at = reserve(1);
    *at = 0;
}

const unsigned char* RowStore::rowStart(int row) const
{
    return m_rows[std::size_t(row)];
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

QByteArrayView RowStore::cell(int row, int column) const
{
    const unsigned char* p = rowStart(row);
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
    const unsigned char* p = rowStart(row);
    std::uint64_t v = 0;
    for (int c = 0;; ++c) {
        p = readPrefix(p, v);
        if (c == column)
            return v == 0;
        p += v ? std::size_t(v - 1) : 0;
    }
}

std::uint64_t RowStore::rowHash(int row) const
{
    // FNV-1a over the row's packed cells: the same values give the same hash after a reopen.
    const unsigned char* p = rowStart(row);
    std::uint64_t h = 1469598103934665603ull;
    std::uint64_t v = 0;
    for (int c = 0; c < m_columns; ++c) {
        const unsigned char* cellStart = p;
        p = readPrefix(p, v);
        p += v ? std::size_t(v - 1) : 0;
        for (const unsigned char* q = cellStart; q < p; ++q) {
            h ^= *q;
            h *= 1099511628211ull;
        }
    }
    return h;
}
