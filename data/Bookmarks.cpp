#include "Bookmarks.h"

#include "TZQuery.h"

#include <algorithm>
#include <cstring>

namespace {

// Bookmark layout: the row's place (int32), the hash of its values (uint64), the hash of its
// primary key (uint64) and whether the result had one (1 byte).
constexpr int kBookmarkSize = 21;

void mixHash(std::uint64_t& h, const void* data, std::size_t length)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < length; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
}

int lookup(const std::vector<std::pair<std::uint64_t, int>>& index, std::uint64_t hash)
{
    const auto found = std::lower_bound(index.begin(), index.end(), std::make_pair(hash, -1));
    return found != index.end() && found->first == hash ? found->second : -1;
}

} // namespace

void Bookmarks::clear()
{
    m_valueIndex.clear();
    m_valueIndex.shrink_to_fit();
    m_keyIndex.clear();
    m_keyIndex.shrink_to_fit();
}

std::uint64_t Bookmarks::keyHash(int row) const
{
    std::uint64_t h = 1469598103934665603ull;
    for (int c : m_query.m_columns.keyColumns) {
        const bool null = m_query.m_rows.isNull(row, c);
        const QByteArrayView bytes = m_query.m_rows.cell(row, c);
        const std::uint64_t length = null ? 0 : std::uint64_t(bytes.size()) + 1;
        mixHash(h, &length, sizeof length);
        mixHash(h, bytes.data(), std::size_t(bytes.size()));
    }
    return h;
}

QByteArray Bookmarks::make(int row) const
{
    const bool hasKey = !m_query.m_columns.keyColumns.empty();
    QByteArray bookmark(kBookmarkSize, Qt::Uninitialized);
    const qint32 place = row;
    const std::uint64_t values = m_query.m_rows.rowHash(row, m_query.m_dataColumns);
    const std::uint64_t key = hasKey ? keyHash(row) : 0;
    std::memcpy(bookmark.data(), &place, 4);
    std::memcpy(bookmark.data() + 4, &values, 8);
    std::memcpy(bookmark.data() + 12, &key, 8);
    bookmark[20] = hasKey ? 1 : 0;
    return bookmark;
}

// Its old place when that still holds the same values, else the row with the same values, else
// the row with the same primary key (changed since).
int Bookmarks::find(const QByteArray& bookmark) const
{
    if (!m_query.m_active || bookmark.size() != kBookmarkSize)
        return -1;
    qint32 place;
    std::uint64_t values, key;
    std::memcpy(&place, bookmark.constData(), 4);
    std::memcpy(&values, bookmark.constData() + 4, 8);
    std::memcpy(&key, bookmark.constData() + 12, 8);
    const bool hasKey = bookmark.at(20) != 0;
    const RowStore& rows = m_query.m_rows;
    const int dataColumns = m_query.m_dataColumns;
    if (place >= 0 && m_query.ensureRows(place + 1) && rows.rowHash(place, dataColumns) == values)
        return place;
    // Not at its old place: any row may be the one, so all of them are needed.
    m_query.ensureAllRows();
    const int count = rows.rowCount();

    auto build = [count](std::vector<std::pair<std::uint64_t, int>>& index, auto hashOf) {
        if (!index.empty() || count == 0)
            return;
        index.reserve(std::size_t(count));
        for (int r = 0; r < count; ++r)
            index.emplace_back(hashOf(r), r);
        std::sort(index.begin(), index.end()); // equal hashes: the first fetched row first
    };
    build(m_valueIndex, [&](int r) { return rows.rowHash(r, dataColumns); });
    int row = lookup(m_valueIndex, values);
    if (row < 0 && hasKey && !m_query.m_columns.keyColumns.empty()) {
        build(m_keyIndex, [this](int r) { return keyHash(r); });
        row = lookup(m_keyIndex, key);
    }
    return row;
}
