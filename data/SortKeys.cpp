#include "SortKeys.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <numeric>

namespace {

template <typename Less>
std::vector<int> stableOrder(int count, const std::vector<char>& isNull, bool descending, Less less)
{
    std::vector<int> order(static_cast<std::size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    if (descending) {
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const bool na = isNull[std::size_t(a)], nb = isNull[std::size_t(b)];
            if (na || nb)
                return !na && nb; // nulls last when descending
            return less(b, a);
        });
    } else {
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const bool na = isNull[std::size_t(a)], nb = isNull[std::size_t(b)];
            if (na || nb)
                return na && !nb;
            return less(a, b);
        });
    }
    return order;
}

} // namespace

std::vector<int> SortRows(const RowStore& rows, int column, TFieldType type, bool descending)
{
    const int count = rows.rowCount();
    std::vector<char> isNull(static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r)
        isNull[std::size_t(r)] = rows.isNull(r, column);

    if (IsNumericFieldType(type)) {
        std::vector<double> values(static_cast<std::size_t>(count));
        for (int r = 0; r < count; ++r)
            if (!isNull[std::size_t(r)])
                values[std::size_t(r)] = rows.cell(r, column).toByteArray().toDouble();
        return stableOrder(count, isNull, descending,
                           [&](int a, int b) { return values[std::size_t(a)] < values[std::size_t(b)]; });
    }

    if (IsTextFieldType(type)) {
        // One collation key per row, then only key comparisons.
        std::vector<QCollatorSortKey> sortKeys;
        sortKeys.reserve(static_cast<std::size_t>(count));
        {
            QCollator collator(QLocale(QLocale::Portuguese, QLocale::Brazil));
            for (int r = 0; r < count; ++r) {
                const QByteArrayView bytes = isNull[std::size_t(r)] ? QByteArrayView() : rows.cell(r, column);
                const QString text = type == ftString ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
                sortKeys.push_back(collator.sortKey(text));
            }
        }
        return stableOrder(count, isNull, descending, [&](int a, int b) {
            return sortKeys[std::size_t(a)].compare(sortKeys[std::size_t(b)]) < 0;
        });
    }

    return stableOrder(count, isNull, descending,
                       [&](int a, int b) { return rows.cell(a, column) < rows.cell(b, column); });
}
