#include "CollationOrder.h"

#include "TField.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <type_traits>

namespace {

QCollator portugueseCollator()
{
    return QCollator(QLocale(QLocale::Portuguese, QLocale::Brazil));
}

// Primary weight ranks of the characters up to Latin Extended-B, learnt from the collator:
// printable ASCII sorted by primary weight, then every other character that weighs exactly as
// one of them (accented letters, ª, º, superscript digits...). 0 means "not known": texts with
// such a character go to the collator.
class PrimaryRanks
{
public:
    static const PrimaryRanks& instance()
    {
        static const PrimaryRanks ranks;
        return ranks;
    }
    std::uint8_t rank(char16_t c) const { return c < kSize ? m_rank[c] : 0; }

private:
    static constexpr char16_t kSize = 0x250;

    PrimaryRanks()
    {
        QCollator collator = portugueseCollator();
        auto text = [](char16_t c, const char* tail) { return QString(QChar(c)) + QLatin1String(tail); };
        // x before y at the primary level: "xb" < "ya" can only come from x's weight, since the
        // second letters point the other way.
        auto less = [&](char16_t x, char16_t y) { return collator.compare(text(x, "b"), text(y, "a")) < 0; };
        // Exactly one primary weight, equal to r's: rules out different weights, expansions
        // (two weights) and characters that weigh nothing at the primary level.
        auto same = [&](char16_t c, char16_t r) {
            return collator.compare(text(c, "b"), text(r, "a")) > 0 && collator.compare(text(r, "b"), text(c, "a")) > 0
                   && collator.compare(text(c, "b"), text(r, "c")) < 0
                   && collator.compare(text(r, "b"), text(c, "c")) < 0;
        };
        if (!less(u'a', u'b') || !less(u'b', u'c') || less(u'b', u'a'))
            return; // a collator that does not sort letters: leave everything to it

        std::vector<char16_t> ascii;
        for (char16_t c = 0x20; c < 0x7f; ++c) {
            // Insertion sort: a comparison that turned out inconsistent cannot derail it.
            auto at = ascii.end();
            while (at != ascii.begin() && less(c, *(at - 1)))
                --at;
            ascii.insert(at, c);
        }
        std::vector<char16_t> representatives;
        std::uint8_t next = 0;
        for (char16_t c : ascii) {
            if (!representatives.empty() && same(c, representatives.back())) {
                m_rank[c] = next;
            } else if (representatives.empty() || less(representatives.back(), c)) {
                representatives.push_back(c);
                m_rank[c] = ++next;
            }
        }
        for (char16_t c = 0x80; c < kSize; ++c) {
            const QChar ch(c);
            if (!ch.isPrint() || ch.isMark() || ch.isSpace())
                continue;
            const auto at = std::partition_point(representatives.begin(), representatives.end(),
                                                 [&](char16_t r) { return less(r, c); });
            if (at != representatives.end() && same(c, *at))
                m_rank[c] = m_rank[*at];
        }
    }

    std::uint8_t m_rank[kSize] = {};
};

// A text with every character in the table: its primary weights, as one sortable key.
struct Key
{
    std::uint64_t prefix;     // the first eight ranks, big-endian, zero-padded
    std::uint64_t prefix2;    // the next eight
    const std::uint8_t* tail; // the ranks after the sixteenth
    std::uint32_t row;
    std::uint32_t length; // number of ranks
};

// Primary weights only, then the row: a total order, so an unstable sort gives a stable result.
int comparePrimary(const Key& a, const Key& b)
{
    if (a.prefix != b.prefix)
        return a.prefix < b.prefix ? -1 : 1;
    if (a.prefix2 != b.prefix2)
        return a.prefix2 < b.prefix2 ? -1 : 1;
    if (a.length <= 16 && b.length <= 16)
        return 0;
    const std::uint32_t la = a.length > 16 ? a.length - 16 : 0;
    const std::uint32_t lb = b.length > 16 ? b.length - 16 : 0;
    const std::uint32_t common = std::min(la, lb);
    for (std::uint32_t i = 0; i < common; ++i)
        if (a.tail[i] != b.tail[i])
            return a.tail[i] < b.tail[i] ? -1 : 1;
    return la == lb ? 0 : la < lb ? -1 : 1;
}

bool lessPrimary(const Key& a, const Key& b)
{
    const int c = comparePrimary(a, b);
    return c ? c < 0 : a.row < b.row;
}

struct Unknown
{
    int row;
    QString text;
};

struct Range
{
    int begin = 0;
    int end = 0;
    std::vector<int> nulls;
    std::vector<Key> keys;
    std::vector<std::uint8_t> tails;
    std::vector<Unknown> unknown; // texts with a character outside the table
};

class Texts
{
public:
    Texts(const RowStore& rows, int column, bool eightBit)
        : m_rows(rows)
        , m_column(column)
        , m_eightBit(eightBit)
    {
    }
    bool eightBit() const { return m_eightBit; }
    QByteArrayView bytes(int row) const { return m_rows.cell(row, m_column); }
    QString text(int row) const
    {
        const QByteArrayView cell = bytes(row);
        return m_eightBit ? FromWindows1252(cell) : QString::fromUtf8(cell);
    }

private:
    const RowStore& m_rows;
    int m_column;
    bool m_eightBit;
};

// Appends the primary weight ranks of one text to key (and tails); false when a character is
// outside the table. UTF-8 is read in place: only one- and two-byte characters can be in it.
template <typename Text>
bool rankText(const PrimaryRanks& ranks, const Text& text, Key& key, std::vector<std::uint8_t>& tails)
{
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < std::size_t(text.size());) {
        char16_t c;
        if constexpr (std::is_same_v<Text, QByteArrayView>) {
            const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
            if (p[0] < 0x80) {
                c = p[0];
                ++i;
            } else if ((p[0] & 0xe0) == 0xc0 && p[0] >= 0xc2 && i + 1 < std::size_t(text.size())
                       && (p[1] & 0xc0) == 0x80) {
                c = char16_t(((p[0] & 0x1f) << 6) | (p[1] & 0x3f));
                i += 2;
            } else {
                return false;
            }
        } else {
            c = text[qsizetype(i)].unicode();
            ++i;
        }
        const std::uint8_t weight = ranks.rank(c);
        if (!weight)
            return false;
        if (n < 8)
            key.prefix |= std::uint64_t(weight) << (56 - 8 * n);
        else if (n < 16)
            key.prefix2 |= std::uint64_t(weight) << (56 - 8 * (n - 8));
        else
            tails.push_back(weight);
        ++n;
    }
    key.length = n;
    return true;
}

void buildAndSort(const Texts& texts, Range& range)
{
    const PrimaryRanks& ranks = PrimaryRanks::instance();
    std::vector<std::size_t> tailAt; // offsets first: the tail buffer still grows
    range.keys.reserve(std::size_t(range.end - range.begin));
    for (int r = range.begin; r < range.end; ++r) {
        const QByteArrayView bytes = texts.bytes(r);
        if (bytes.isNull()) {
            range.nulls.push_back(r);
            continue;
        }
        Key key{0, 0, nullptr, std::uint32_t(r), 0};
        const std::size_t tail = range.tails.size();
        const bool known = texts.eightBit() ? rankText(ranks, texts.text(r), key, range.tails)
                                            : rankText(ranks, bytes, key, range.tails);
        if (!known) {
            range.tails.resize(tail);
            range.unknown.push_back({r, texts.text(r)});
            continue;
        }
        tailAt.push_back(tail);
        range.keys.push_back(key);
    }
    for (std::size_t i = 0; i < range.keys.size(); ++i)
        range.keys[i].tail = range.tails.data() + tailAt[i];
    std::sort(range.keys.begin(), range.keys.end(), lessPrimary);
}

// Texts with the same primary weights are mostly the very same text (kept in fetch order);
// the few that differ in accents or case are put in collation order here. Marks where each
// group of equal texts starts, for the descending order.
void settleTies(const Texts& texts, std::vector<Key>& keys, std::size_t begin, std::size_t end,
                std::vector<char>& groupStart)
{
    const QCollator collator = portugueseCollator();
    for (std::size_t first = begin; first < end;) {
        std::size_t last = first + 1;
        while (last < end && comparePrimary(keys[last - 1], keys[last]) == 0)
            ++last;
        groupStart[first] = 1;
        if (last - first > 1) {
            const QByteArrayView bytes = texts.bytes(int(keys[first].row));
            bool same = true;
            for (std::size_t i = first + 1; same && i < last; ++i)
                same = texts.bytes(int(keys[i].row)) == bytes;
            if (!same) {
                std::vector<std::pair<QString, Key>> run;
                for (std::size_t i = first; i < last; ++i)
                    run.emplace_back(texts.text(int(keys[i].row)), keys[i]);
                // Stable: the run is in fetch order already.
                std::stable_sort(run.begin(), run.end(),
                                 [&](const auto& a, const auto& b) { return collator.compare(a.first, b.first) < 0; });
                for (std::size_t i = first; i < last; ++i) {
                    keys[i] = run[i - first].second;
                    if (i > first)
                        groupStart[i] = collator.compare(run[i - first - 1].first, run[i - first].first) != 0;
                }
            }
        }
        first = last;
    }
}

} // namespace

void CollationOrder(const RowStore& rows, int column, bool eightBit, std::vector<int>& ascending,
                    std::vector<char>& groupStart)
{
    const int count = rows.rowCount();
    const Texts texts(rows, column, eightBit);
    PrimaryRanks::instance(); // learnt once, before any thread needs it

    // Two halves on two threads where there is enough work to pay for the second thread.
    const bool split = count >= 20000 && std::thread::hardware_concurrency() >= 2;
    std::vector<Range> ranges(split ? 2 : 1);
    ranges.front().end = split ? count / 2 : count;
    if (split) {
        ranges.back().begin = count / 2;
        ranges.back().end = count;
        std::thread helper([&] { buildAndSort(texts, ranges.back()); });
        buildAndSort(texts, ranges.front());
        helper.join();
    } else {
        buildAndSort(texts, ranges.front());
    }

    std::vector<Key> keys;
    if (split) {
        keys.resize(ranges.front().keys.size() + ranges.back().keys.size());
        std::merge(ranges.front().keys.begin(), ranges.front().keys.end(), ranges.back().keys.begin(),
                   ranges.back().keys.end(), keys.begin(), lessPrimary);
        ranges.front().keys = std::vector<Key>();
        ranges.back().keys = std::vector<Key>();
    } else {
        keys.swap(ranges.front().keys);
    }

    std::vector<char> keyGroupStart(keys.size(), 0);
    std::size_t middle = keys.size() / 2;
    while (middle > 0 && middle < keys.size() && comparePrimary(keys[middle - 1], keys[middle]) == 0)
        ++middle;
    if (split && middle > 0 && middle < keys.size()) {
        std::thread helper([&] { settleTies(texts, keys, middle, keys.size(), keyGroupStart); });
        settleTies(texts, keys, 0, middle, keyGroupStart);
        helper.join();
    } else {
        settleTies(texts, keys, 0, keys.size(), keyGroupStart);
    }

    // The rare texts outside the table: sorted by the collator, then each placed by a binary
    // search among the others, so the collator runs about log(n) times per such text.
    const QCollator collator = portugueseCollator();
    std::vector<Unknown> unknown;
    for (Range& range : ranges)
        for (Unknown& u : range.unknown)
            unknown.push_back(std::move(u));
    std::stable_sort(unknown.begin(), unknown.end(), [&](const Unknown& a, const Unknown& b) {
        const int c = collator.compare(a.text, b.text);
        return c ? c < 0 : a.row < b.row;
    });

    // The whole ascending sequence: a known key (index into keys) or an unknown text (~index).
    std::vector<std::int64_t> sequence;
    sequence.reserve(keys.size() + unknown.size());
    std::size_t from = 0;
    for (std::size_t u = 0; u < unknown.size(); ++u) {
        const Unknown& text = unknown[u];
        const auto at = std::partition_point(keys.begin() + std::ptrdiff_t(from), keys.end(), [&](const Key& key) {
            const int c = collator.compare(texts.text(int(key.row)), text.text);
            return c ? c < 0 : int(key.row) < text.row;
        });
        const std::size_t position = std::size_t(at - keys.begin());
        for (; from < position; ++from)
            sequence.push_back(std::int64_t(from));
        sequence.push_back(~std::int64_t(u));
    }
    for (; from < keys.size(); ++from)
        sequence.push_back(std::int64_t(from));

    auto rowOf = [&](std::int64_t item) {
        return item >= 0 ? int(keys[std::size_t(item)].row) : unknown[std::size_t(~item)].row;
    };
    auto textOf = [&](std::int64_t item) {
        return item >= 0 ? texts.text(int(keys[std::size_t(item)].row)) : unknown[std::size_t(~item)].text;
    };

    // Nulls first, as one group; then the texts, a group starting wherever the text changes.
    ascending.clear();
    ascending.reserve(std::size_t(count));
    groupStart.clear();
    groupStart.reserve(std::size_t(count));
    for (const Range& range : ranges) {
        for (const int r : range.nulls) {
            groupStart.push_back(ascending.empty());
            ascending.push_back(r);
        }
    }
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        const std::int64_t item = sequence[i];
        bool starts = true;
        if (i > 0) {
            const std::int64_t before = sequence[i - 1];
            if (before >= 0 && item == before + 1)
                starts = keyGroupStart[std::size_t(item)] != 0;
            else
                starts = collator.compare(textOf(before), textOf(item)) != 0;
        }
        groupStart.push_back(starts);
        ascending.push_back(rowOf(item));
    }
}
