#include "RowStore.h"

#include <QtTest>

// The rows of a result as the server sent them. A null QByteArray stands for SQL NULL, an empty
// one for the empty text; the store must keep the two apart.
using Row = QByteArrayList;
using Rows = QList<Row>;

namespace {

constexpr std::size_t kChunk = std::size_t(1) << 20; // the store's chunk size

QByteArray text(int length, char fill = 'x')
{
    QByteArray bytes(length, fill);
    for (int i = 0; i < length; i += 97)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

void addCell(RowStore& store, const QByteArray& cell)
{
    if (cell.isNull())
        store.addNull();
    else
        store.addCell(cell.constData(), std::size_t(cell.size()));
}

// Many rows of mixed lengths: they fill several chunks, and some begin near a chunk's end and
// have to be carried to the next one in the middle of being written.
Rows manyRows(int count)
{
    Rows rows;
    for (int r = 0; r < count; ++r)
        rows << Row{QByteArray::number(r), r % 7 == 0 ? QByteArray() : text(r % 300, 'p'),
                    r % 11 == 0 ? QByteArray("") : text(40 + r % 5000, 'q')};
    return rows;
}

QString describeCell(QByteArrayView cell, bool null)
{
    if (null)
        return QStringLiteral("<null>");
    return QStringLiteral("%1 bytes \"%2\"")
        .arg(cell.size())
        .arg(QString::fromLatin1(cell.first(qMin<qsizetype>(cell.size(), 20))));
}

// Compares one stored row with what was written; empty when they match.
QString mismatch(const RowStore& store, int row, const Row& expected, int columns)
{
    for (int c = 0; c < columns; ++c) {
        const QByteArray& want = expected[c];
        const bool null = store.isNull(row, c);
        const QByteArrayView got = store.cell(row, c);
        if (null != want.isNull() || (!null && got != QByteArrayView(want)))
            return QStringLiteral("row %1, column %2: stored %3, written %4")
                .arg(row)
                .arg(c)
                .arg(describeCell(got, null), describeCell(want, want.isNull()));
    }
    return QString();
}

} // namespace

class TestRowStore : public QObject
{
    Q_OBJECT

private slots:
    void cellsReadBackAsWritten_data()
    {
        QTest::addColumn<Rows>("rows");
        QTest::newRow("null and empty text") << Rows{{QByteArray(), QByteArray(""), QByteArray("a")}};
        QTest::newRow("row of nulls") << Rows{{QByteArray(), QByteArray(), QByteArray()}, {"1", "2", "3"}};
        // The length prefix grows by a byte at 127 and at 16,383 bytes.
        QTest::newRow("length prefix boundaries")
            << Rows{{text(126), text(127), text(128)}, {text(16382), text(16383), text(16384)}, {"", "x", ""}};
        QTest::newRow("binary bytes") << Rows{{QByteArray("\0\x80\xff", 3), QByteArray(1, '\0'), "fim"}};
        QTest::newRow("cell larger than a chunk")
            << Rows{{"antes", "", "x"}, {"1", text(int(kChunk) + 5), "depois"}, {"2", "a", "b"}};
        QTest::newRow("row larger than a chunk, cell by cell")
            << Rows{{text(int(kChunk) / 2), text(int(kChunk) / 2), text(int(kChunk) / 2)}, {"a", "b", "c"}};
        QTest::newRow("rows across many chunks") << manyRows(3000);
    }

    // Every cell reads back as written, also while its row is still being written (a calculated
    // field's handler reads the row before its calculated cells are added, and adding one may
    // move the row to a new chunk).
    void cellsReadBackAsWritten()
    {
        QFETCH(Rows, rows);
        const int columns = int(rows.first().size());
        RowStore store;
        store.setColumnCount(columns);
        for (int r = 0; r < rows.size(); ++r) {
            store.beginRow();
            for (int c = 0; c < columns; ++c) {
                addCell(store, rows[r][c]);
                const QString wrong = mismatch(store, r, rows[r], c + 1);
                QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("while writing: ") + wrong));
            }
            store.endRow();
        }
        QCOMPARE(store.rowCount(), int(rows.size()));
        for (int r = 0; r < rows.size(); ++r) {
            const QString wrong = mismatch(store, r, rows[r], columns);
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }
    }

    void rowHash_data()
    {
        QTest::addColumn<Row>("first");
        QTest::addColumn<Row>("second");
        QTest::addColumn<int>("columns");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same values") << Row{"1", "Ana", ""} << Row{"1", "Ana", ""} << 3 << true;
        QTest::newRow("null is not the empty text") << Row{"1", QByteArray(), "x"} << Row{"1", "", "x"} << 3 << false;
        QTest::newRow("cell boundary moved") << Row{"ab", "c", "x"} << Row{"a", "bc", "x"} << 3 << false;
        QTest::newRow("one byte differs") << Row{"1", "Ana", "x"} << Row{"1", "Ane", "x"} << 3 << false;
        QTest::newRow("only the first columns count") << Row{"1", "Ana", "SIM"} << Row{"1", "Ana", "NÃO"} << 2 << true;
        QTest::newRow("a long cell") << Row{"1", text(20000), ""} << Row{"1", text(20000), ""} << 3 << true;
    }

    // Bookmarks find a row again by this hash: equal values give equal hashes wherever the rows
    // are stored, and different values do not collide in these simple ways.
    void rowHash()
    {
        QFETCH(Row, first);
        QFETCH(Row, second);
        QFETCH(int, columns);
        QFETCH(bool, equal);
        RowStore store;
        store.setColumnCount(3);
        const auto add = [&](const Row& row) {
            store.beginRow();
            for (const QByteArray& cell : row)
                addCell(store, cell);
            store.endRow();
        };
        add(first);
        // The second row lands in another chunk, behind rows of other values.
        add(Row{text(int(kChunk) - 100), "", ""});
        add(second);
        QCOMPARE(store.rowHash(0, columns) == store.rowHash(2, columns), equal);
    }

    void replaceKeepsTheOtherRows_data()
    {
        QTest::addColumn<Row>("replacement");
        QTest::newRow("shorter") << Row{"2", "b", ""};
        QTest::newRow("longer") << Row{"2", text(5000), text(300)};
        QTest::newRow("nulls") << Row{QByteArray(), QByteArray(), QByteArray()};
        QTest::newRow("larger than a chunk") << Row{"2", text(int(kChunk) + 1), "z"};
    }

    // A posted edit writes the row's new version: the row reads as the new values, its
    // neighbours as before, and the store says it changed (a kept sort is stale).
    void replaceKeepsTheOtherRows()
    {
        QFETCH(Row, replacement);
        Rows rows = manyRows(200);
        RowStore store;
        store.setColumnCount(3);
        for (const Row& row : rows) {
            store.beginRow();
            for (const QByteArray& cell : row)
                addCell(store, cell);
            store.endRow();
        }
        const std::uint64_t before = store.version();
        const int replaced = 100;
        store.beginReplace(replaced);
        for (const QByteArray& cell : replacement)
            addCell(store, cell);
        store.endRow();
        rows[replaced] = replacement;

        QVERIFY(store.version() != before);
        QCOMPARE(store.rowCount(), int(rows.size()));
        for (int r = 0; r < rows.size(); ++r) {
            const QString wrong = mismatch(store, r, rows[r], 3);
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }
    }

    // A closed query's storage is given back and can hold the next result.
    void clearGivesBackAndStartsAfresh()
    {
        RowStore store;
        store.setColumnCount(3);
        for (const Row& row : manyRows(500)) {
            store.beginRow();
            for (const QByteArray& cell : row)
                addCell(store, cell);
            store.endRow();
        }
        QVERIFY(store.bytesUsed() > 0);
        const std::uint64_t before = store.version();
        store.clear();
        QCOMPARE(store.rowCount(), 0);
        QCOMPARE(store.bytesUsed(), std::size_t(0));
        QVERIFY(store.version() != before);

        const Row row{"novo", QByteArray(), ""};
        store.beginRow();
        for (const QByteArray& cell : row)
            addCell(store, cell);
        store.endRow();
        QCOMPARE(store.rowCount(), 1);
        const QString wrong = mismatch(store, 0, row, 3);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
};

QTEST_GUILESS_MAIN(TestRowStore)
#include "test_rowstore.moc"
