// The many-desks case's audit check, fed a trail that holds together and the same trail with one
// fault planted: each fault a lost or doubled change would leave must fail the check.
#include "DeskAudit.h"

#include <QtTest>

using DeskAudit::Flags;
using DeskAudit::Input;

namespace {

// Two roots; the first is released, the second blocked, the release undone after the block of
// the first root overwrote it (nothing to give back), the block of the second undone, and the
// block of the first undone.
Input cleanTrail()
{
    Input in;
    in.licencesOf.insert(QStringLiteral("11111111"), {1, 2, 3});
    in.licencesOf.insert(QStringLiteral("22222222"), {4, 5});
    // Licence 5 starts with a null flag, not "N", so the trail also shows whether null survives a
    // block and its undo.
    in.before = {{1, "N"}, {2, "N"}, {3, "S"}, {4, "S"}, {5, QByteArray()}};
    // A row lists only the licences it changed, with the flag they had before. Row 10 releases 1
    // to 3 but lists 1-2, as 3 was already "S"; row 12 then finds all three at "S". Row 13 undoes
    // row 10 and lists nothing, because row 12 has left them at "N"; row 15 undoes row 12 and
    // lists 1-3.
    in.rows = {
        {10, QStringLiteral("11111111"), "S", R"([["N","1-2"]])", "a"},
        {11, QStringLiteral("22222222"), "N", R"([["S","4"],[null,"5"]])", "b"},
        {12, QStringLiteral("11111111"), "N", R"([["S","1-3"]])", "c"},
        {13, QStringLiteral("11111111"), "D", "[]", QByteArray("u1")},
        {14, QStringLiteral("22222222"), "D", R"([["N","4-5"]])", QByteArray("u2")},
        {15, QStringLiteral("11111111"), "D", R"([["N","1-3"]])", QByteArray("u3")},
    };
    in.written = {{"a", QStringLiteral("11111111"), true},
                  {"b", QStringLiteral("22222222"), false},
                  {"c", QStringLiteral("11111111"), false}};
    in.undos = {{13, "a"}, {14, "b"}, {15, "c"}};
    // Where replaying the rows ends: row 15 gives 1 to 3 back "S", row 14 gives 4 back "S" and 5
    // its null.
    in.after = {{1, "S"}, {2, "S"}, {3, "S"}, {4, "S"}, {5, QByteArray()}};
    return in;
}

DeskAudit::Row& row(Input& in, quint64 id)
{
    for (DeskAudit::Row& r : in.rows)
        if (r.id == id)
            return r;
    throw std::logic_error("no such row");
}

int count(const DeskAudit::Verdict& verdict, const QByteArray& counter)
{
    // An unknown name throws from at(), so a misspelt counter in the table can't be read as zero.
    const std::map<QByteArray, int> counters = {{"missing", verdict.missing},
                                                {"doubled", verdict.doubled},
                                                {"stray", verdict.stray},
                                                {"wrongPrevious", verdict.wrongPrevious},
                                                {"wrongFinal", verdict.wrongFinal}};
    return counters.at(counter);
}

// Wraps a plain function pointer, which a lambda without captures converts to, in a type the test
// table can carry as a column.
struct Plant
{
    void (*apply)(Input&) = nullptr;
};

} // namespace

Q_DECLARE_METATYPE(Plant)
Q_DECLARE_METATYPE(Flags)

class TestDeskAudit : public QObject
{
    Q_OBJECT

private slots:
    void faultsFailTheCheck_data()
    {
        QTest::addColumn<Plant>("plant");
        QTest::addColumn<QByteArray>("counter"); // empty when the trail must pass
        QTest::newRow("clean trail") << Plant{[](Input&) {}} << QByteArray();
        // The write of "b" is no longer reported but its row 11 stays; one unknown outcome
        // accounts for it, so the check passes. The same erase without it is the stray case below.
        QTest::newRow("unknown outcome that wrote") << Plant{[](Input& in) {
            in.written.erase(in.written.begin() + 1);
            in.unknown = 1;
        }} << QByteArray();
        QTest::newRow("written without a row") << Plant{[](Input& in) {
            in.written.push_back({"z", QStringLiteral("11111111"), true});
        }} << QByteArray("missing");
        // Row 10 still carries the id "a" but says "S", while the report now says block: a
        // matching id alone is not enough.
        QTest::newRow("row of another action")
            << Plant{[](Input& in) { in.written[0].liberar = false; }} << QByteArray("missing");
        QTest::newRow("one change, two rows") << Plant{[](Input& in) {
            in.rows.push_back({16, QStringLiteral("11111111"), "S", R"([])", "a"});
        }} << QByteArray("doubled");
        QTest::newRow("told not written, left a row")
            << Plant{[](Input& in) { in.written.erase(in.written.begin() + 1); }} << QByteArray("stray");
        QTest::newRow("undo nobody reported") << Plant{[](Input& in) { in.undos.pop_back(); }} << QByteArray("stray");
        QTest::newRow("undo reported without a row") << Plant{[](Input& in) {
            in.undos.push_back({99, "a"});
        }} << QByteArray("missing");
        // Row 10 left 1 to 3 at "S", so row 12 can't have found them at "N".
        QTest::newRow("previous flag not the trail's")
            << Plant{[](Input& in) { row(in, 12).anteriores = R"([["N","1-3"]])"; }} << QByteArray("wrongPrevious");
        // Licence 2 was at "N" too, so the release changed it and has to list it.
        QTest::newRow("changed a licence it did not list")
            << Plant{[](Input& in) { row(in, 10).anteriores = R"([["N","1"]])"; }} << QByteArray("wrongPrevious");
        // Row 12 put 3 at "N", so its undo owed it back. The final flag is set to agree with the
        // short list, leaving the list itself as the fault.
        QTest::newRow("undo kept a licence still at the change's flag") << Plant{[](Input& in) {
            row(in, 15).anteriores = R"([["N","1-2"]])";
            in.after[3] = "N";
        }} << QByteArray("wrongPrevious");
        QTest::newRow("change lost") << Plant{[](Input& in) { in.after[2] = "N"; }} << QByteArray("wrongFinal");
        QTest::newRow("undo lost") << Plant{[](Input& in) { in.after[4] = "N"; }} << QByteArray("wrongFinal");
        // The block turned 5 from null to "N"; its undo has to bring back null.
        QTest::newRow("null flag not restored")
            << Plant{[](Input& in) { in.after[5] = "N"; }} << QByteArray("wrongFinal");
    }

    void faultsFailTheCheck()
    {
        QFETCH(Plant, plant);
        QFETCH(QByteArray, counter);
        Input in = cleanTrail();
        plant.apply(in);
        const DeskAudit::Verdict verdict = DeskAudit::check(in);
        if (counter.isEmpty()) {
            QVERIFY2(verdict.ok(), qPrintable(verdict.summary()));
            return;
        }
        // The verdict must fail and the named counter must have risen; others may rise with it.
        QVERIFY2(!verdict.ok(), "the planted fault passed the check");
        QVERIFY2(count(verdict, counter) > 0, qPrintable(verdict.summary()));
    }

    void compactFlagsAreRead_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<Flags>("flags");
        QTest::newRow("ranges and null") << QByteArray(R"([["S","1-3,7"],[null,"9"]])") << true
                                         << Flags{{1, "S"}, {2, "S"}, {3, "S"}, {7, "S"}, {9, QByteArray()}};
        QTest::newRow("nothing changed") << QByteArray("[]") << true << Flags{};
        QTest::newRow("not json") << QByteArray("S:1-3") << false << Flags{};
        QTest::newRow("range backwards") << QByteArray(R"([["S","5-3"]])") << false << Flags{};
    }

    void compactFlagsAreRead()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        QFETCH(Flags, flags);
        const std::optional<Flags> read = DeskAudit::parseCompact(json);
        QCOMPARE(read.has_value(), valid);
        if (!valid)
            return;
        // Equal sizes, with each expected id found below, rule out extra licences.
        QCOMPARE(read->size(), flags.size());
        for (const auto& [id, flag] : flags) {
            QVERIFY2(read->count(id), qPrintable(QStringLiteral("licence %1 missing").arg(id)));
            // A null and an empty QByteArray compare equal, so nullness needs its own check.
            QCOMPARE(read->at(id).isNull(), flag.isNull());
            QCOMPARE(read->at(id), flag);
        }
    }
};

QTEST_GUILESS_MAIN(TestDeskAudit)
#include "test_desk_audit.moc"
