/*
 * Works out the order of a result's rows by one column as a list of row indexes. SortRows first
 * compares the cache's key with the request and, on a mismatch, has ascendingRows fill it again:
 * text goes to CollationOrder, everything else through stableOrder with a comparison suited to the
 * type. Both routes fill the ascending order and the run starts together, because descendingFrom
 * needs the two to build the descending order without sorting again.
 */
#include "SortKeys.h"

#include "CollationOrder.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <numeric>
#include <utility>

namespace {

// Ascending (nulls first), stable, with the start of every run of equal values marked.
template <typename Less>
void stableOrder(int count, const std::vector<char>& isNull, Less less, SortCache& sorted)
{
    std::vector<int>& order = sorted.ascending;
    order.resize(static_cast<std::size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const bool na = isNull[std::size_t(a)], nb = isNull[std::size_t(b)];
        // A null ranks below a value and two nulls rank equal, so less never has to compare a null
        // row, whose entry holds no real value.
        if (na || nb)
            return na && !nb;
        return less(a, b);
    });
    sorted.groupStart.assign(order.size(), 0);
    for (std::size_t i = 0; i < order.size(); ++i) {
        const int row = order[i];
        // The rows are already ascending, so a neighbour that is not less is equal. The values
        // null, null, 3, 3, 5 give the marks 1, 0, 1, 0, 1.
        sorted.groupStart[i] = i == 0 || isNull[std::size_t(order[i - 1])] != isNull[std::size_t(row)]
                               || (!isNull[std::size_t(row)] && less(order[i - 1], row));
    }
}

void ascendingRows(const RowStore& rows, int column, TFieldType type, bool eightBit, SortCache& sorted)
{
    if (IsTextFieldType(type)) {
        CollationOrder(rows, column, eightBit, sorted.ascending, sorted.groupStart);
        return;
    }

    const int count = rows.rowCount();
    std::vector<char> isNull(static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r)
        isNull[std::size_t(r)] = rows.isNull(r, column);

    if (IsIntegerFieldType(type)) {
        // Exact over the whole signed and unsigned 64-bit range: negatives first, then the rest.
        std::vector<std::pair<bool, std::uint64_t>> values(static_cast<std::size_t>(count));
        for (int r = 0; r < count; ++r) {
            if (isNull[std::size_t(r)])
                continue;
            const QByteArrayView bytes = rows.cell(r, column).trimmed();
            // The cast keeps the order among negatives: -5 becomes 2^64-5, below -1 as 2^64-1, and
            // the false in front puts both before zero.
            if (bytes.startsWith('-'))
                values[std::size_t(r)] = {false, std::uint64_t(bytes.toLongLong())};
            else
                values[std::size_t(r)] = {true, bytes.toULongLong()};
        }
        stableOrder(count, isNull, [&](int a, int b) { return values[std::size_t(a)] < values[std::size_t(b)]; },
                    sorted);
        return;
    }

    if (IsNumericFieldType(type)) {
        // Each cell is parsed once here, not at every comparison of the sort.
        std::vector<double> values(static_cast<std::size_t>(count));
        for (int r = 0; r < count; ++r)
            if (!isNull[std::size_t(r)])
                values[std::size_t(r)] = rows.cell(r, column).toDouble();
        stableOrder(count, isNull, [&](int a, int b) { return values[std::size_t(a)] < values[std::size_t(b)]; },
                    sorted);
        return;
    }

    stableOrder(count, isNull, [&](int a, int b) { return rows.cell(a, column) < rows.cell(b, column); }, sorted);
}

// Descending: the runs of equal values in reverse order, each run still in fetch order, so
// nulls come last.
std::vector<int> descendingFrom(const SortCache& sorted)
{
    std::vector<int> order;
    order.reserve(sorted.ascending.size());
    // Walks back run by run. Ascending rows 1, 4, 0, 3, 2 with marks 1, 0, 1, 0, 1 become 2, 0, 3,
    // 1, 4; reversing the whole list would also flip the equal rows.
    for (std::size_t end = sorted.ascending.size(); end > 0;) {
        std::size_t begin = end - 1;
        while (begin > 0 && !sorted.groupStart[begin])
            --begin;
        order.insert(order.end(), sorted.ascending.begin() + std::ptrdiff_t(begin),
                     sorted.ascending.begin() + std::ptrdiff_t(end));
        end = begin;
    }
    return order;
}

} // namespace

std::vector<int> SortRows(const RowStore& rows, int column, TFieldType type, bool descending, bool eightBit,
                          SortCache* cache)
{
    SortCache local;
    SortCache& sorted = cache ? *cache : local;
    const bool fresh = sorted.rows == &rows && sorted.version == rows.version() && sorted.column == column
                       && sorted.type == type && sorted.eightBit == eightBit;
    if (!fresh) {
        // The key is filled in only after the sort, so if sorting throws, the emptied cache
        // matches no later request.
        sorted = SortCache();
        ascendingRows(rows, column, type, eightBit, sorted);
        sorted.rows = &rows;
        sorted.version = rows.version();
        sorted.column = column;
        sorted.type = type;
        sorted.eightBit = eightBit;
    }
    return descending ? descendingFrom(sorted) : sorted.ascending;
}
