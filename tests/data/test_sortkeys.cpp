/*
 * Checks SortRows against a plain reference sort. The helpers turn a list of texts into a
 * one-column RowStore, sort the same list with QCollator, and compare the two lists of row indices
 * in both directions, with a SortCache and without. The text slots only supply data to that path;
 * the last two slots call SortRows directly, to cover a cache that outlives an edit and an integer
 * column. Since results are indices in fetch order, equal texts show whether ties kept their
 * places.
 */
#include "RowStore.h"
#include "SortKeys.h"
#include "TField.h"

#include <QCollator>
#include <QLocale>
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <numeric>
#include <optional>

// The in-memory sort by a text column must give exactly what a stable sort with
// QCollator::compare gives (nulls first ascending, last descending, ties in fetch order),
// whatever shortcuts it takes to get there.
class TestSortKeys : public QObject
{
    Q_OBJECT

    using Texts = std::vector<std::optional<QString>>;

    // A missing optional becomes a null cell, while an empty text becomes a cell of length zero,
    // so the two stay distinct. With eightBit the bytes are Latin-1, so such texts must keep to
    // characters that Latin-1 has.
    static void fill(RowStore& rows, const Texts& texts, bool eightBit = false)
    {
        rows.clear();
        rows.setColumnCount(1);
        for (const auto& text : texts) {
            rows.beginRow();
            if (text) {
                const QByteArray bytes = eightBit ? text->toLatin1() : text->toUtf8();
                rows.addCell(bytes.constData(), std::size_t(bytes.size()));
            } else {
                rows.addNull();
            }
            rows.endRow();
        }
    }

    // Sorts indices, not texts. Descending swaps the arguments of the comparison instead of
    // reversing the result, so equal texts stay in fetch order both ways. For "b", "a", null the
    // answer is {2, 1, 0} ascending and {0, 1, 2} descending.
    static std::vector<int> expected(const Texts& texts, bool descending)
    {
        QCollator collator(QLocale(QLocale::Portuguese, QLocale::Brazil));
        std::vector<int> order(texts.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const auto& ta = texts[std::size_t(a)];
            const auto& tb = texts[std::size_t(b)];
            // Nulls are settled before either optional is dereferenced. Two nulls give false in
            // both directions, which makes them a tie.
            if (!ta || !tb)
                return descending ? (ta && !tb) : (!ta && tb);
            return descending ? collator.compare(*tb, *ta) < 0 : collator.compare(*ta, *tb) < 0;
        });
        return order;
    }

    // The index after "#" tells equal texts apart, so a failure that only swaps duplicates can
    // still be read.
    static QString describe(const Texts& texts, const std::vector<int>& order)
    {
        QStringList out;
        for (int i : order)
            out << (texts[std::size_t(i)] ? *texts[std::size_t(i)] : QStringLiteral("<null>")) + QStringLiteral("#")
                       + QString::number(i);
        return out.join(QStringLiteral(" | "));
    }

    static void checkBothWays(const Texts& texts, bool eightBit = false)
    {
        // One store and one cache serve all four passes, so a cached order must not leak from one
        // direction into the other.
        RowStore rows;
        fill(rows, texts, eightBit);
        SortCache cache;
        // Ascending, descending and ascending again: the last two come from the cache.
        for (bool descending : {false, true, false, true}) {
            const std::vector<int> got = SortRows(rows, 0, ftWideString, descending, eightBit, &cache);
            const std::vector<int> want = expected(texts, descending);
            QVERIFY2(got == want,
                     qPrintable(QStringLiteral("%1\n got: %2\nwant: %3")
                                    .arg(descending ? "desc" : "asc", describe(texts, got), describe(texts, want))));
            QVERIFY(SortRows(rows, 0, ftWideString, descending, eightBit) == want); // and without one
        }
    }

private slots:
    void matchesCollator_data()
    {
        QTest::addColumn<QStringList>("texts");
        auto row = [](const char* name, std::initializer_list<const char*> texts) {
            QStringList list;
            for (const char* t : texts)
                list << QString::fromUtf8(t);
            QTest::newRow(name) << list;
        };
        row("accents and case", {"Édson", "edson", "Edson", "édson", "Eduardo", "Éder", "eder", "Ana", "Âna", "ana"});
        row("cedilla and tilde", {"Conceição", "Conceicao", "CONCEIÇÃO", "Concepção", "Cão", "Cao", "cão", "Camões"});
        row("punctuation and blanks",
            {"Silva & Filhos", "Silva-Filhos", "Silva Filhos", "SilvaFilhos", "Silva, Filhos", "Silva. Filhos",
             "D'Ávila", "Dávila", "D Ávila", "S/A", "S.A.", "SA", "(Silva)", "\"Silva\""});
        row("digits", {"10 Irmãos", "2 Irmãos", "1 Irmão", "Loja 9", "Loja 10", "Loja 09", "0", "00", "A1", "A01"});
        row("empty and prefixes", {"", "a", "", "ab", "abc", "ABC", "abcdefghijklmnopq", "abcdefghijklmnop",
                                   "abcdefghijklmnopqr", "abcdefgh", "abcdefghi"});
        row("long shared prefixes",
            {"Comércio de Alimentos São Jorge Ltda", "Comercio de Alimentos Sao Jorge Ltda",
             "Comércio de Alimentos São Jorge Ltda.", "Comércio de Alimentos São Jorge Ltda - ME",
             "Comércio de Alimentos São Jorge", "Comércio de Alimentos São Jorge Ltda", "Comércio de Alimentos"});
        row("outside the learnt table", {"Straße",  "Strasse",  "Æther", "Aether",  "Nº 5",       "No 5",  "1ª Vara",
                                         "1a Vara", "Ñandu",    "Nandu", "e\u0301", "é",          "Ωmega", "Omega",
                                         "日本",    "a\u00a0b", "a b",   "ab",      "\U0001F600", "ﬁm",    "fim"});
        row("duplicates keep fetch order", {"Maria", "José", "Maria", "maria", "José", "Maria", "MARIA", "Jose"});
    }

    void matchesCollator()
    {
        QFETCH(QStringList, texts);
        Texts withNulls;
        for (int i = 0; i < texts.size(); ++i) {
            withNulls.emplace_back(texts[i]);
            // Puts a null after texts 1, 5, 9 and so on. Ten texts thus become 13 rows, with nulls
            // scattered through the fetch order instead of gathered at an end.
            if (i % 4 == 1)
                withNulls.emplace_back(std::nullopt);
        }
        checkBothWays(withNulls);
    }

    void eightBitText()
    {
        // Calculated 8-bit fields hold Windows-1252 bytes.
        checkBothWays({QStringLiteral("SIM"), QStringLiteral("NÃO"), std::nullopt, QStringLiteral("NAO"),
                       QStringLiteral("não"), QStringLiteral("SIM")},
                      true);
    }

    void largeResultOnTwoThreads()
    {
        // Big enough for the two-thread path, with plenty of ties and near-ties.
        const char* parts[]
            = {"José",    "Jose", "JOSÉ", "Silva", "Conceição", "Conceicao", "& Cia", "Ltda.", "Ltda", "S/A",
               "D'Ávila", "º",    "ß",    "1",     "2",         "10",        " ",     "-",     "Ana",  "Ânia"};
        // The fixed seed gives the same texts on each run, so a failure can be repeated.
        QRandomGenerator random(1234);
        Texts texts;
        for (int i = 0; i < 30000; ++i) {
            // About one row in fifty is null, some 600 of the 30000.
            if (random.bounded(50) == 0) {
                texts.emplace_back(std::nullopt);
                continue;
            }
            QString text;
            // One to four words, each followed by a blank about two times in three, so texts often
            // differ only in blanks or punctuation.
            const int words = 1 + int(random.bounded(4));
            for (int w = 0; w < words; ++w)
                text += QString::fromUtf8(parts[random.bounded(int(std::size(parts)))])
                        + (random.bounded(3) ? QStringLiteral(" ") : QString());
            texts.emplace_back(text);
        }
        checkBothWays(texts);
    }

    void staleCacheIsNotUsed()
    {
        RowStore rows;
        fill(rows, {QStringLiteral("b"), QStringLiteral("a")});
        SortCache cache;
        QCOMPARE(SortRows(rows, 0, ftWideString, false, false, &cache), (std::vector<int>{1, 0}));
        // A posted edit replaces a row in place: same count, new value.
        rows.beginReplace(1);
        rows.addCell("c", 1);
        rows.endRow();
        // The cache was filled while row 1 held "a". With "c" there the order turns round, so
        // reusing the old keys would give {1, 0} again.
        QCOMPARE(SortRows(rows, 0, ftWideString, false, false, &cache), (std::vector<int>{0, 1}));
        QCOMPARE(SortRows(rows, 0, ftWideString, true, false, &cache), (std::vector<int>{1, 0}));
    }

    void numbersStillSortByValue()
    {
        RowStore rows;
        rows.setColumnCount(1);
        for (const char* v : {"10", "9", "-3", "9", "100"}) {
            rows.beginRow();
            rows.addCell(v, std::strlen(v));
            rows.endRow();
        }
        rows.beginRow();
        rows.addNull();
        rows.endRow();
        SortCache cache;
        // Compared as text, "10" would come before "9". By value -3 (row 2) leads after the null
        // (row 5), and the two nines keep rows 1 and 3 in that order, also when descending.
        QCOMPARE(SortRows(rows, 0, ftInteger, false, false, &cache), (std::vector<int>{5, 2, 1, 3, 0, 4}));
        QCOMPARE(SortRows(rows, 0, ftInteger, true, false, &cache), (std::vector<int>{4, 0, 1, 3, 2, 5}));
    }
};

QTEST_GUILESS_MAIN(TestSortKeys)
#include "test_sortkeys.moc"
