#pragma once

#include <QByteArray>

#include <cstdint>
#include <utility>
#include <vector>

class TZQuery;

// A query's bookmarks. One names the row itself, not its place in the current order: a sort keeps
// it, and after a reopening it finds the row with the same values, or else the same primary key.
class Bookmarks
{
public:
    explicit Bookmarks(const TZQuery& query)
        : m_query(query)
    {
    }
    Bookmarks(const Bookmarks&) = delete;
    Bookmarks& operator=(const Bookmarks&) = delete;

    // The bookmark of a physical row.
    QByteArray make(int row) const;
    // The row a bookmark names, or -1 when the result no longer holds it.
    int find(const QByteArray& bookmark) const;
    // The rows changed: the indexes built for finding rows again are stale.
    void clear();

private:
    std::uint64_t keyHash(int row) const;

    const TZQuery& m_query;
    // Built on the first bookmark that is not at its old place, dropped when the rows change:
    // (hash, row) sorted by hash, for the rows' values and for their primary keys.
    mutable std::vector<std::pair<std::uint64_t, int>> m_valueIndex;
    mutable std::vector<std::pair<std::uint64_t, int>> m_keyIndex;
};
