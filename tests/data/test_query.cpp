/*
 * Runs TZQuery against a real server over one shared TZConnection and checks what its callers rely
 * on: navigation, sorting, bookmarks, declared and calculated fields, Post, and rows that keep
 * arriving after Open. TestDb works on a session of its own, so it plays the other user, sees
 * posted changes after c.Commit(), and can kill the session under test. The table nomes is shared
 * and must keep its ten rows, while the editing tests fill their own tables. Since some tests end
 * the session, init() connects again before the next one.
 */
#include "Exception.h"
#include "TestDb.h"
#include "TZConnection.h"
#include "TZQuery.h"
#include "UQuery.h"
#include "Variant.h"

#include <QSignalSpy>
#include <QtTest>

#include <functional>

namespace {

// Runs the action and gives back the text of the Exception it threw, or a null string when it
// threw none, so a test can demand an error, look at its words, or demand silence. Other exception
// types pass through and fail the test.
QString errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Exception& e) {
        return e.message();
    }
    return QString();
}

// Letters without accents and case: what Portuguese collation treats as the same name.
QString folded(const QString& text)
{
    // Form D splits an accented letter into its base and a combining mark, and the loop drops the
    // mark: "Álvaro" becomes A, U+0301, l, v, a, r, o and ends as "alvaro".
    QString out;
    for (QChar c : text.normalized(QString::NormalizationForm_D))
        if (c.category() != QChar::Mark_NonSpacing)
            out += c.toLower();
    return out;
}

// Moves the query: the caller loses its current row and is left at Eof. The result needs a column
// named id.
QList<int> idsInOrder(TZQuery& q)
{
    QList<int> ids;
    for (q.First(); !q.Eof(); q.Next())
        ids << int(q.FieldByName("id").AsInteger());
    return ids;
}

// Longer than one slice of reading on any machine: the rest streams in after the opening.
constexpr int kLongRows = 300000;
// seq_1_to_300000 is a table of MariaDB's Sequence engine, which makes up its rows as they are
// read. Its upper bound has to equal kLongRows, since the tests compare counts and the last row
// with that constant.
const char* const kLong = "SELECT seq AS id, CONCAT('linha ', seq) AS nome FROM seq_1_to_300000";

// What is done to a query whose rows are still arriving. After each of these but Bookmark, no row
// may be left pending.
enum class NeedsAll { Count, Last, Sort, RecNo, Bookmark, Statement, Commit, OtherQuery, Config };

// The loops that read rows, and so run the calculated fields' handler.
enum class ReadBy { Opening, SortedOpening, Count, Sort, Slices };

} // namespace

// Qt Test carries data columns in QVariant, so both enums must be declared as metatypes before
// addColumn and QFETCH use them. The macro has to stand at global scope, which is why the unnamed
// namespace is closed here and opened again below.
Q_DECLARE_METATYPE(NeedsAll)
Q_DECLARE_METATYPE(ReadBy)

namespace {

// The aliases repeat valor and preco under names with a slash and an apostrophe, so sorting by a
// quoted name can be checked against the same id lists as the plain one. ORDER BY id fixes the
// fetch order that decides ties.
const char* const kAllRows = "SELECT id, nome, valor, preco, flag, nome AS `Razão Social`, valor AS `CPF/CNPJ`, "
                             "preco AS `O'Brien` FROM nomes ORDER BY id";

} // namespace

class TestQuery : public QObject
{
    Q_OBJECT
private:
    // Shared by the tests. Their queries are locals, so each is gone before the connection is.
    TZConnection c;

    // The connection may be closed, since opening connects. A query that is already open can be
    // passed too: the new text closes it, so Open runs the new statement.
    void openOn(TZQuery& q, const QString& sql)
    {
        q.SetConnection(&c);
        q.SQL().SetText(sql);
        q.Open();
    }

private slots:
    void initTestCase()
    {
        TestDb::create(false);
        TestDb::exec("CREATE TABLE nomes (id INT UNSIGNED NOT NULL PRIMARY KEY, nome VARCHAR(45) NULL, "
                     "valor INT NULL, preco DECIMAL(10,2) NULL, flag CHAR(1) NOT NULL) DEFAULT CHARSET=utf8mb4");
        // The values are picked for the sorting tests: valor is null in 4 and 10, preco is 2.50 in
        // 1 and 7, 'Ana' stands in both 3 and 7, and other names differ by case or accent alone. A
        // changed row means working out the expected id lists again.
        TestDb::exec("INSERT INTO nomes VALUES (1,'Bruno',10,2.50,'S'), (2,'ana',9,10.00,'N'), (3,'Ana',100,-1.00,'S'),"
                     "(4,'Álvaro',NULL,0.10,'N'), (5,NULL,-1,NULL,'s'), (6,'alvaro',20,3.00,'N'), (7,'Ana',5,2.50,''),"
                     "(8,'Éder',0,1.50,'N'), (9,'eder',2,100.00,'N'), (10,'Zé',NULL,0.00,'S')");
        TestDb::exec("CREATE TABLE editar (id INT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY, "
                     "nome VARCHAR(45) NOT NULL, obs VARCHAR(45) NULL) DEFAULT CHARSET=utf8mb4");
        // No row is inserted here: displayWidths reads the widths from the description of the
        // columns, which an empty result also has.
        TestDb::exec("CREATE TABLE larguras (t VARCHAR(45) NOT NULL, u INT UNSIGNED, i INT, c CHAR(1), d DATE, "
                     "m TEXT) DEFAULT CHARSET=utf8mb4");
        c.SetSettings(TestDb::settings());
    }

    // Qt Test calls this before each test and before each data row, so a test may end with the
    // session closed or killed.
    void init()
    {
        if (!c.Connected())
            c.Connect();
    }

    void openCloseAndAfterOpen()
    {
        // init() has just connected; the session is ended again so that opening has to connect by
        // itself.
        c.Disconnect();
        TZQuery q;
        int afterOpen = 0;
        q.AfterOpen = [&](TZQuery& dataSet) {
            QVERIFY(dataSet.Active());
            ++afterOpen;
        };
        openOn(q, "SELECT id FROM nomes");
        QVERIFY2(c.Connected(), "opening connects first");
        QCOMPARE(afterOpen, 1);
        q.Open(); // already open: not a new opening
        QCOMPARE(afterOpen, 1);
        q.Close();
        QVERIFY(!q.Active());
        q.Open();
        QCOMPARE(afterOpen, 2);
        q.SQL().Add("WHERE id > 5");
        QVERIFY2(!q.Active(), "changing the text closes");
        q.Open();
        QCOMPARE(afterOpen, 3);
        QCOMPARE(q.RecordCount(), 5);
    }

    void recordCountAndNavigation()
    {
        TZQuery q;
        q.SetConnection(&c);
        q.SQL().SetText("SELECT id FROM nomes ORDER BY id");
        const QString closed = errorOf([&] { q.RecordCount(); });
        QVERIFY2(closed.contains("fechado"), qPrintable(closed));
        // A closed query has the record number 0, while asking it for the count is an error.
        QCOMPARE(q.RecNo(), 0);

        q.Open();
        QCOMPARE(q.RecordCount(), 10);
        QCOMPARE(q.RecNo(), 1);
        QVERIFY(q.Bof());
        q.Next();
        q.Next();
        QCOMPARE(q.RecNo(), 3);
        QCOMPARE(q.FieldByName("id").AsInteger(), 3);
        q.Last();
        QCOMPARE(q.RecNo(), 10);
        q.First();
        QCOMPARE(q.RecNo(), 1);
        // The usual loop visits every row once, the last one included.
        QCOMPARE(idsInOrder(q), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

        q.SQL().SetText("SELECT id FROM nomes WHERE id > 100");
        q.Open();
        QVERIFY(q.IsEmpty());
        // An empty result stands at both ends at once, so the usual loop over it does not run at
        // all. Its record number is 0 and its bookmark is empty, which GotoBookmark accepts as
        // nothing to do.
        QVERIFY(q.Eof() && q.Bof());
        QCOMPARE(q.RecordCount(), 0);
        QCOMPARE(q.RecNo(), 0);
        QVERIFY(q.GetBookmark().isEmpty());
    }

    void fieldErrors()
    {
        TZQuery q;
        openOn(q, "SELECT id, nome AS `Razão Social` FROM nomes");
        // The lookup ignores the case of accented letters too, Ã against ã, and the field keeps
        // the spelling of the SELECT.
        QCOMPARE(q.FieldByName("RAZÃO SOCIAL").FieldName(), QString("Razão Social"));
        const QString message = errorOf([&] { q.FieldByName("cpfCnpj"); });
        QVERIFY2(message.contains("cpfCnpj") && message.contains("não encontrado"), qPrintable(message));
        // FindField answers a missing name with null, where FieldByName raises.
        QVERIFY(q.FindField("cpfCnpj") == nullptr);
        // Two columns have the indexes 0 and 1, so 2 is the first one out of range.
        QVERIFY(!errorOf([&] { q.FieldByIndex(2); }).isEmpty());
        QVERIFY(!errorOf([&] { q.SetSortedFields("cpfCnpj"); }).isEmpty());
    }

    // Numbers sort by value and quoted names with blanks, slashes and quotes are accepted;
    // equal values keep the fetch order in both directions; nulls come first when ascending.
    void sortNumbers_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("type");
        QTest::addColumn<QList<int>>("ids");
        // By valor: null (4, 10), -1 (5), 0 (8), 2 (9), 5 (7), 9 (2), 10 (1), 20 (6), 100 (3).
        // Compared as text, 10 and 100 would come before 2.
        QTest::newRow("integer ascending") << "valor" << 0 << QList<int>{4, 10, 5, 8, 9, 7, 2, 1, 6, 3};
        // Not the ascending list reversed: 4 stays before 10, because rows with equal values keep
        // their fetch order.
        QTest::newRow("integer descending") << "valor" << 1 << QList<int>{3, 6, 1, 2, 7, 9, 8, 5, 4, 10};
        // By preco: null (5), -1.00 (3), 0.00 (10), 0.10 (4), 1.50 (8), 2.50 (1 and 7), 3.00 (6),
        // 10.00 (2), 100.00 (9).
        QTest::newRow("decimal ascending") << "preco" << 0 << QList<int>{5, 3, 10, 4, 8, 1, 7, 6, 2, 9};
        QTest::newRow("decimal descending") << "preco" << 1 << QList<int>{9, 2, 6, 1, 7, 8, 4, 10, 3, 5};
        QTest::newRow("quoted name with slash") << "'CPF/CNPJ'" << 0 << QList<int>{4, 10, 5, 8, 9, 7, 2, 1, 6, 3};
        // Inside the quotes a doubled apostrophe stands for one, so this names the column O'Brien,
        // a copy of preco.
        QTest::newRow("quoted name with quote") << "'O''Brien'" << 1 << QList<int>{9, 2, 6, 1, 7, 8, 4, 10, 3, 5};
    }

    void sortNumbers()
    {
        QFETCH(QString, field);
        QFETCH(int, type);
        QFETCH(QList<int>, ids);
        TZQuery q;
        openOn(q, kAllRows);
        // The field goes first: choosing a different field resets the order to ascending, so a
        // type set before it would be lost.
        q.SetSortedFields(field);
        q.SetSortType(TSortType(type));
        QCOMPARE(idsInOrder(q), ids);
    }

    void sortTextInPortuguese_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("type");
        QTest::newRow("ascending") << "nome" << 0;
        QTest::newRow("descending") << "nome" << 1;
        QTest::newRow("quoted name with accent and blank") << "'Razão Social'" << 0;
    }

    void sortTextInPortuguese()
    {
        QFETCH(QString, field);
        QFETCH(int, type);
        TZQuery q;
        openOn(q, kAllRows);
        q.SetSortedFields(field);
        q.SetSortType(TSortType(type));
        QStringList names;
        QList<int> ids;
        for (q.First(); !q.Eof(); q.Next()) {
            // A null name is kept as a null QString, which the checks below can tell from an empty
            // one.
            names << (q.FieldByName("nome").IsNull() ? QString() : q.FieldByName("nome").AsString());
            ids << int(q.FieldByName("id").AsInteger());
        }
        QCOMPARE(names.size(), 10);
        const bool descending = type == 1;
        QVERIFY2((descending ? names.last() : names.first()).isNull(), "null first ascending, last descending");
        QStringList keys;
        for (const QString& name : names)
            if (!name.isNull())
                keys << folded(name);
        // The expected order is made by sorting the same folded keys, so the test does not say
        // whether 'ana' or 'Ana' comes first, a choice left to the collation. After folding, the
        // names hold plain lower-case letters, for which comparing code units is enough.
        QStringList expected = keys;
        std::sort(expected.begin(), expected.end());
        if (descending)
            std::reverse(expected.begin(), expected.end());
        QCOMPARE(keys, expected); // "Álvaro" next to "alvaro", "Éder" next to "eder", "Zé" last
        QVERIFY2(ids.indexOf(3) < ids.indexOf(7), "the two rows named 'Ana' keep their fetch order");
    }

    void sortFieldAndOrder()
    {
        // The query has no connection yet: the sort field and order can be set on it all the same
        // and are kept until it opens.
        TZQuery q;
        q.SetSortedFields("valor");
        q.SetSortType(stDescending);
        // The field is compared without regard to case, so this is no change and the descending
        // order stays.
        q.SetSortedFields("VALOR");
        QCOMPARE(q.SortType(), stDescending); // the same field
        q.SetSortedFields("nome");
        QCOMPARE(q.SortType(), stAscending); // a different field resets the order
        q.SetSortedFields("valor");
        q.SetSortType(stDescending);

        // Set before opening, applied at every opening, starting on the first row of the sorted order.
        openOn(q, "SELECT id, valor FROM nomes ORDER BY id");
        QCOMPARE(q.RecNo(), 1);
        // Row 3 holds the largest valor, 100, so it leads the descending order although it is
        // third in the fetch order.
        QCOMPARE(q.FieldByName("id").AsInteger(), 3);
        // Moves off the first row, so that the checks after reopening cannot pass just because the
        // place was kept.
        q.Last();
        q.Close();
        q.Open();
        QCOMPARE(q.RecNo(), 1);
        QCOMPARE(q.FieldByName("id").AsInteger(), 3);
        q.SQL().SetText("SELECT id, valor FROM nomes WHERE id <> 3 ORDER BY id");
        q.Open();
        // The sort outlives a new text: 20, 10, 9, 5, 2, 0, -1, then the two nulls in fetch order.
        QCOMPARE(idsInOrder(q), (QList<int>{6, 1, 2, 7, 9, 8, 5, 4, 10}));
        // An empty field name takes the sort off and brings back the fetch order without
        // reopening.
        q.SetSortedFields(QString());
        QCOMPARE(idsInOrder(q), (QList<int>{1, 2, 4, 5, 6, 7, 8, 9, 10}));
    }

    void bookmarks()
    {
        TZQuery q;
        q.SetConnection(&c);
        q.GotoBookmark(QByteArray()); // nothing, even on a closed query
        q.SQL().SetText("SELECT id, nome, valor FROM nomes WHERE id <= :maximo ORDER BY id");
        q.ParamByName("maximo").SetValue(10);
        q.Open();
        // In id order the fourth row is id 4, the one whose valor is null; the checks below depend
        // on both facts.
        q.SetRecNo(4);
        const QByteArray bookmark = q.GetBookmark();
        QVERIFY(!bookmark.isEmpty());

        q.SetRecNo(2);
        q.GotoBookmark(QByteArray());
        QCOMPARE(q.RecNo(), 2);

        q.SetSortedFields("valor");
        q.SetSortType(stDescending);
        q.First();
        q.GotoBookmark(bookmark);
        QCOMPARE(q.FieldByName("id").AsInteger(), 4);
        // Descending, the eight rows with a value come first and the nulls follow in fetch order,
        // so row 4 stands at place 9, before row 10.
        QCOMPARE(q.RecNo(), 9);

        // Reopened in another order and with the row changed by someone else: still the same row.
        q.SetSortedFields(QString());
        q.SQL().SetText("SELECT id, nome, valor FROM nomes WHERE id <= :maximo ORDER BY id DESC");
        // The bookmark was taken while valor was null, and the row now reads 44. It is still
        // found, because id is the primary key and part of the result.
        TestDb::exec("UPDATE nomes SET valor = 44 WHERE id = 4");
        q.Open();
        // Puts the shared row back as the other tests expect it. The open query keeps the 44 it
        // has read, which shows that going to a bookmark does not read the row again.
        TestDb::exec("UPDATE nomes SET valor = NULL WHERE id = 4");
        q.GotoBookmark(bookmark);
        QCOMPARE(q.FieldByName("id").AsInteger(), 4);
        QCOMPARE(q.FieldByName("valor").AsInteger(), 44);

        q.Close();
        // With 3 as the limit, the result ends before the bookmarked row 4.
        q.ParamByName("maximo").SetValue(3);
        q.Open();
        q.Last();
        const QString message = errorOf([&] { q.GotoBookmark(bookmark); });
        QVERIFY2(!message.isEmpty(), "a row the result no longer holds");
        // The failed jump leaves the current row where it was, on the last of the three.
        QCOMPARE(q.RecNo(), 3);
        // Bytes that GetBookmark did not make are an error, unlike an empty bookmark.
        QVERIFY(!errorOf([&] { q.GotoBookmark("garbage"); }).isEmpty());
    }

    // Without a primary key in the result, the row's values are what identify it.
    void bookmarksWithoutKey()
    {
        TZQuery q;
        openOn(q, "SELECT nome, valor FROM nomes ORDER BY valor");
        // The server puts nulls first, so valor runs null, null, -1, 0, 2 and place 5 is 'eder'
        // with 2, a pair of values that no other row has.
        q.SetRecNo(5);
        const QString nome = q.FieldByName("nome").AsString();
        const QByteArray bookmark = q.GetBookmark();
        q.SQL().SetText("SELECT nome, valor FROM nomes ORDER BY nome");
        q.Open();
        q.GotoBookmark(bookmark);
        QCOMPARE(q.FieldByName("nome").AsString(), nome);
        q.SQL().SetText("SELECT nome, valor FROM nomes WHERE nome <> :n ORDER BY nome");
        // Leaves the bookmarked row out of the result, so its values match nothing.
        q.ParamByName("n").SetValue(nome);
        q.Open();
        QVERIFY(!errorOf([&] { q.GotoBookmark(bookmark); }).isEmpty());
    }

    // Fields declared before opening are bound by name and a compatible type, whatever the column order.
    void persistentFields_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<int>("type");
        // Empty when the opening must succeed; otherwise a name that the error message has to
        // contain.
        QTest::addColumn<QString>("error");
        QTest::newRow("unsigned integer") << "id" << int(ftLongWord) << QString();
        QTest::newRow("another integer type") << "id" << int(ftInteger) << QString();
        QTest::newRow("Unicode text") << "nome" << int(ftWideString) << QString();
        QTest::newRow("8-bit text") << "nome" << int(ftString) << QString();
        QTest::newRow("real for decimal") << "preco" << int(ftFloat) << QString();
        QTest::newRow("text for an integer") << "id" << int(ftWideString) << QString("id");
        QTest::newRow("integer for text") << "nome" << int(ftInteger) << QString("nome");
        QTest::newRow("missing column") << "cpfCnpj" << int(ftWideString) << QString("cpfCnpj");
    }

    void persistentFields()
    {
        QFETCH(QString, column);
        QFETCH(int, type);
        QFETCH(QString, error);
        TZQuery q;
        q.SetConnection(&c);
        TFieldDef flag;
        flag.fieldName = "flag";
        flag.size = 1;
        // Declared first although flag is the last column of the SELECT, so binding by position
        // would give it the value of id.
        q.AddFieldDef(flag);
        TFieldDef def;
        def.name = "q" + column;
        def.fieldName = column;
        def.dataType = TFieldType(type);
        def.displayLabel = "Rótulo";
        q.AddFieldDef(def);
        q.SQL().SetText("SELECT id, nome, valor, preco, flag FROM nomes WHERE id = 3");
        const QString message = errorOf([&] { q.Open(); });
        if (!error.isEmpty()) {
            QVERIFY2(message.contains(error), qPrintable(message));
            QVERIFY(!q.Active());
            // The failed opening left the session ready for the next statement.
            TZQuery other;
            openOn(other, "SELECT 1");
            QCOMPARE(other.RecordCount(), 1);
            return;
        }
        QVERIFY2(message.isEmpty(), qPrintable(message));
        // The SELECT has five columns, but the query has just the two declared fields, in the
        // order of their declaration.
        QCOMPARE(q.FieldCount(), 2);
        QCOMPARE(q.FieldByIndex(0).AsString(), QString("S"));
        QCOMPARE(q.FieldByIndex(1).DisplayLabel(), QString("Rótulo"));
        // Read as a real, the decimal -1.00 loses its trailing zeros, hence "-1".
        const QMap<QString, QString> expected{{"id", "3"}, {"nome", "Ana"}, {"preco", "-1"}};
        QCOMPARE(q.FieldByName(column).AsString(), expected.value(column));
    }

    // Computed once per fetched row when opening, stored with the row, never again while browsing.
    void calculatedFields()
    {
        TZQuery q;
        q.SetConnection(&c);
        TFieldDef id;
        id.fieldName = "id";
        id.dataType = ftLongWord;
        q.AddFieldDef(id);
        TFieldDef flag;
        flag.fieldName = "flag";
        flag.size = 1;
        q.AddFieldDef(flag);
        TFieldDef calc;
        calc.fieldName = "Atualizacao";
        calc.dataType = ftString;
        calc.size = 3;
        calc.kind = TFieldKind::fkCalculated;
        // The reference is used through every closing, reopening and sorting below, so the field
        // object has to live as long as the query does.
        TField& atualizacao = q.AddFieldDef(calc);
        int calls = 0;
        QList<QByteArray> bytesInHandler;
        q.OnCalcFields = [&](TZQuery& d) {
            ++calls;
            TField& field = d.FieldByName("Atualizacao");
            field.SetValue(d.FieldByName("flag").AsString() == "S" ? "SIM" : "NÃO");
            // Taken inside the handler, to show that the value is already turned into 8-bit text
            // when it is set and not later, when the row is stored.
            bytesInHandler << field.AsBytes();
        };
        q.SQL().SetText("SELECT id, flag FROM nomes ORDER BY id");
        q.Open();
        QCOMPARE(calls, 10);
        QCOMPARE(atualizacao.DisplayWidth(), 3);
        QCOMPARE(atualizacao.DataType(), ftString);

        // Sorting by the calculated field uses the stored values: the count of calls is still 10
        // after the sort, the loop and the bookmark.
        q.SetSortedFields("Atualizacao");
        q.SetSortType(stDescending);
        QCOMPARE(q.RecordCount(), 10);
        QMap<int, QByteArray> bytesById;
        for (q.First(); !q.Eof(); q.Next()) {
            const int row = int(q.FieldByName("id").AsInteger());
            // Rows 1, 3 and 10 have the flag 'S'. Row 5 has a small 's' and row 7 an empty flag,
            // and both count as not released because the handler compares with case.
            const bool released = QList<int>{1, 3, 10}.contains(row);
            QCOMPARE(atualizacao.AsString(), released ? QString("SIM") : QString("NÃO"));
            bytesById[row] = atualizacao.AsBytes();
        }
        QCOMPARE(bytesById[1], QByteArray("\x53\x49\x4D"));
        // In Windows-1252 Ã is the single byte C3; UTF-8 would take two bytes for it, and the word
        // would no longer fit a size of 3.
        QCOMPARE(bytesById[2], QByteArray("\x4E\xC3\x4F"));
        // Index 1 is the second call, made for row 2, whose flag is 'N'.
        QCOMPARE(bytesInHandler.value(1), QByteArray("\x4E\xC3\x4F"));
        q.GotoBookmark(q.GetBookmark());
        QCOMPARE(calls, 10);

        q.Close();
        q.Open();
        QCOMPARE(calls, 20);

        // 8-bit text is Windows-1252, where the euro sign has a byte of its own.
        q.OnCalcFields = [](TZQuery& d) { d.FieldByName("Atualizacao").SetValue("Aç€"); };
        // Setting another handler does not touch the rows already read; they are computed again at
        // the next opening.
        q.Close();
        q.Open();
        QCOMPARE(atualizacao.AsBytes(), QByteArray("\x41\xE7\x80"));
        QCOMPARE(atualizacao.AsString(), QString("Aç€"));
    }

    void failedOpenLeavesSessionUsable()
    {
        TZQuery q;
        q.SetConnection(&c);
        TFieldDef calc;
        calc.fieldName = "x";
        calc.kind = TFieldKind::fkCalculated;
        q.AddFieldDef(calc);
        q.OnCalcFields = [](TZQuery&) { throw EDatabaseError("falhou no cálculo"); };
        q.SQL().SetText("SELECT id FROM nomes");
        // The handler fails on the first row, with the rest of the result still to be read. Its
        // own text must reach the caller, and the second query then shows that nothing of that
        // result is left in the way on the connection.
        QCOMPARE(errorOf([&] { q.Open(); }), QString("falhou no cálculo"));
        QVERIFY(!q.Active());
        TZQuery other;
        openOn(other, "SELECT id FROM nomes");
        QCOMPARE(other.RecordCount(), 10);
    }

    void displayWidths_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("size");
        // Counted in characters: 45 characters of utf8mb4 may take 180 bytes, and neither number
        // here may be that.
        QTest::newRow("VARCHAR(45) utf8mb4") << "t" << 45 << 45;
        // The largest value, 4294967295, has ten digits; the signed type below needs eleven places
        // for -2147483648. The size is 0 because it is kept for text.
        QTest::newRow("INT UNSIGNED") << "u" << 10 << 0;
        QTest::newRow("INT") << "i" << 11 << 0;
        QTest::newRow("CHAR(1)") << "c" << 1 << 1;
        QTest::newRow("DATE") << "d" << 10 << 0;
    }

    void displayWidths()
    {
        QFETCH(QString, field);
        QFETCH(int, width);
        QFETCH(int, size);
        TZQuery q;
        openOn(q, "SELECT * FROM larguras");
        QCOMPARE(q.FieldByName(field).DisplayWidth(), width);
        QCOMPARE(q.FieldByName(field).Size(), size);
        QCOMPARE(q.FieldByName("t").Required(), true);
        QCOMPARE(q.FieldByName("m").DataType(), ftWideMemo);
    }

    // Rows are packed into large chunks; rows that cross a chunk's end, and rows longer than a chunk,
    // must come back whole, with their neighbours and their calculated values intact.
    void rowsAcrossChunks()
    {
        TZQuery q;
        q.SetConnection(&c);
        for (const char* name : {"n", "big", "tail"}) {
            TFieldDef def;
            def.fieldName = name;
            def.dataType = QByteArray(name) == "n" ? ftLargeint : ftWideMemo;
            q.AddFieldDef(def);
        }
        TFieldDef calc;
        calc.fieldName = "tamanho";
        calc.dataType = ftInteger;
        calc.kind = TFieldKind::fkCalculated;
        q.AddFieldDef(calc);
        q.OnCalcFields = [](TZQuery& d) {
            d.FieldByName("tamanho").SetValue(int(d.FieldByName("big").AsBytes().size()));
        };
        // Has to give the same lengths as the CASE in the statement below: 250997 for n = 1,
        // 289880 for n = 40, 1500010 and 1500025 for 10 and 25, and 3000000 for 30. No two rows
        // are equally long, so their ends fall at shifting places in the chunks.
        auto lengthOf = [](int n) { return n == 10 || n == 25 ? 1500000 + n : n == 30 ? 3000000 : 250000 + n * 997; };
        q.SQL().Add("WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 40)");
        // The letter changes with each row, B for n = 1 and A for n = 26, so a piece of a
        // neighbouring row would show up as a wrong letter.
        q.SQL().Add("SELECT n, REPEAT(CHAR(65 + n % 26 USING utf8mb4),");
        q.SQL().Add("  CASE WHEN n IN (10, 25) THEN 1500000 + n WHEN n = 30 THEN 3000000");
        q.SQL().Add("  ELSE 250000 + n * 997 END) AS big,");
        q.SQL().Add("  CONCAT('fim', n) AS tail FROM s ORDER BY n");
        q.Open();
        QCOMPARE(q.RecordCount(), 40);
        for (q.First(); !q.Eof(); q.Next()) {
            const int n = int(q.FieldByName("n").AsInteger());
            QCOMPARE(n, q.RecNo());
            const QByteArray big = q.FieldByName("big").AsBytes();
            QCOMPARE(big, QByteArray(lengthOf(n), char(65 + n % 26)));
            QCOMPARE(q.FieldByName("tail").AsString(), QString("fim%1").arg(n));
            QCOMPARE(q.FieldByName("tamanho").AsInteger(), qint64(lengthOf(n)));
        }
    }

    void editAndPost()
    {
        // The editing tests share this table, so each empties it first and does not depend on the
        // order in which they run.
        TestDb::exec("DELETE FROM editar");
        TestDb::exec("INSERT INTO editar (id, nome, obs) VALUES (1, 'um', NULL), (2, 'dois', 'x')");
        TZQuery q;
        openOn(q, "SELECT id, nome, obs FROM editar ORDER BY id");
        q.SetRecNo(2);
        q.Edit();
        QCOMPARE(q.FieldByName("nome").AsString(), QString("dois"));
        q.FieldByName("nome").SetValue("DOIS");
        q.FieldByName("obs").Clear();
        q.Post();
        QCOMPARE(q.FieldByName("nome").AsString(), QString("DOIS"));
        QVERIFY(q.FieldByName("obs").IsNull());
        // TestDb's session still reads the old name: Post writes inside the transaction of c,
        // which ends at the Commit further down.
        QCOMPARE(TestDb::scalar("SELECT nome FROM editar WHERE id = 2").toString(), QString("dois"));

        q.Append();
        q.FieldByName("nome").SetValue("três");
        // An apostrophe and a backslash, which must be stored as they are and not end or change
        // the literal.
        q.FieldByName("obs").SetValue("o'k\\");
        q.Post();
        // Post brings the id made by the server into the row. DELETE does not restart the
        // AUTO_INCREMENT counter, so the exact number depends on earlier tests and is only known
        // to be above 2.
        const qint64 newId = q.FieldByName("id").AsInteger();
        QVERIFY(newId > 2);
        QCOMPARE(q.RecordCount(), 3);

        q.First();
        q.Edit();
        q.FieldByName("obs").SetValue("editado");
        q.Cancel();
        // Cancel brings back the null that was read, and the final comparison shows that "editado"
        // did not reach the table either.
        QVERIFY(q.FieldByName("obs").IsNull());
        c.Commit();
        QCOMPARE(TestDb::rows("SELECT id, nome, COALESCE(obs, '-') FROM editar ORDER BY id"),
                 (QList<QStringList>{{"1", "um", "-"}, {"2", "DOIS", "-"}, {QString::number(newId), "três", "o'k\\"}}));
    }

    // The row is found by its primary key even when the window declared fields without it.
    void postWithoutKeyField()
    {
        TestDb::exec("DELETE FROM editar");
        TestDb::exec("INSERT INTO editar (id, nome) VALUES (1, 'um'), (2, 'dois')");
        TZQuery q;
        q.SetConnection(&c);
        TFieldDef nome;
        nome.fieldName = "nome";
        q.AddFieldDef(nome);
        q.SQL().SetText("SELECT id, nome FROM editar ORDER BY id");
        q.Open();
        q.Last();
        q.Edit();
        q.FieldByName("nome").SetValue("segundo");
        q.Post();
        c.Commit();
        QCOMPARE(TestDb::rows("SELECT nome FROM editar ORDER BY id"), (QList<QStringList>{{"um"}, {"segundo"}}));
    }

    void postOfVanishedRowIsAnError()
    {
        TestDb::exec("DELETE FROM editar");
        TestDb::exec("INSERT INTO editar (id, nome) VALUES (1, 'um')");
        TZQuery q;
        openOn(q, "SELECT id, nome FROM editar");
        // The row goes away after it was read, so the query still shows it and lets it be edited;
        // the error comes when Post finds no row to change.
        TestDb::exec("DELETE FROM editar");
        q.Edit();
        q.FieldByName("nome").SetValue("outro");
        QVERIFY(!errorOf([&] { q.Post(); }).isEmpty());
        // Ends the transaction of the failed Post, so that no lock it may hold keeps a later
        // test's DELETE from TestDb's session waiting.
        c.Commit();
    }

    // A result longer than the first slice: whatever needs every row reads the rest at once, and the
    // rows read are those the server sent, in its order.
    void streamedRowsReadWhenNeeded_data()
    {
        QTest::addColumn<NeedsAll>("action");
        QTest::newRow("contagem") << NeedsAll::Count;
        QTest::newRow("última linha") << NeedsAll::Last;
        QTest::newRow("ordenação") << NeedsAll::Sort;
        QTest::newRow("número de registro não lido") << NeedsAll::RecNo;
        QTest::newRow("marcador de linha não lida") << NeedsAll::Bookmark;
        QTest::newRow("outro comando na conexão") << NeedsAll::Statement;
        QTest::newRow("commit") << NeedsAll::Commit;
        QTest::newRow("outra consulta na conexão") << NeedsAll::OtherQuery;
        QTest::newRow("SetConfig") << NeedsAll::Config;
    }

    void streamedRowsReadWhenNeeded()
    {
        QFETCH(NeedsAll, action);
        TZQuery q;
        QByteArray bookmark;
        // The bookmark comes from an earlier opening that read up to the last row but one. After
        // closing, the second opening starts with unread rows again, so going to the bookmark has
        // to fetch them.
        if (action == NeedsAll::Bookmark) {
            openOn(q, kLong);
            q.SetRecNo(kLongRows - 1);
            bookmark = q.GetBookmark();
            q.Close();
        }
        openOn(q, kLong);
        // If the first slice held the whole result, the actions below would have nothing left to
        // read and would prove nothing.
        QVERIFY2(q.RowsPending(), "the result must be longer than the first slice");
        QVERIFY(q.FetchedCount() > 0);
        QCOMPARE(q.RecNo(), 1);
        switch (action) {
        case NeedsAll::Count:
            QCOMPARE(q.RecordCount(), kLongRows);
            break;
        case NeedsAll::Last:
            q.Last();
            QVERIFY(q.Eof());
            QCOMPARE(q.FieldByName("id").AsInteger(), kLongRows);
            break;
        case NeedsAll::Sort:
            q.SetSortedFields("id");
            q.SetSortType(stDescending);
            q.First();
            QCOMPARE(q.FieldByName("id").AsInteger(), kLongRows);
            // Takes the sort off again, because the check at the end of the test expects the id to
            // equal the record number.
            q.SetSortedFields(QString());
            break;
        case NeedsAll::RecNo:
            q.SetRecNo(kLongRows - 1);
            QCOMPARE(q.RecNo(), kLongRows - 1);
            QCOMPARE(q.FieldByName("nome").AsString(), QString("linha %1").arg(kLongRows - 1));
            // From place 299999 the first Next reaches the last row and the second finds the end;
            // the record number stays at 300000.
            q.Next();
            q.Next();
            QVERIFY(q.Eof());
            QCOMPARE(q.RecNo(), kLongRows);
            break;
        case NeedsAll::Bookmark:
            q.GotoBookmark(bookmark);
            QCOMPARE(q.FieldByName("id").AsInteger(), kLongRows - 1);
            break;
        case NeedsAll::Statement:
            // A MySQL session carries one unbuffered result at a time, so the rest of the rows
            // must be read before another statement can be sent. The commit and the second query
            // below meet the same rule.
            c.Execute("DO 1");
            break;
        case NeedsAll::Commit:
            c.Commit();
            break;
        case NeedsAll::OtherQuery: {
            TZQuery other;
            openOn(other, "SELECT COUNT(*) FROM nomes");
            QCOMPARE(other.FieldByIndex(0).AsInteger(), 10);
            break;
        }
        case NeedsAll::Config:
            SetConfig("Concultas", "STREAM", true, &c, true);
            QVERIFY(VarEqualsTrue(GetConfig("Concultas", "STREAM", false, &c)));
            break;
        }
        // A row found by its place needs the rows up to it, not the rest.
        if (action == NeedsAll::Bookmark)
            QVERIFY(q.FetchedCount() >= kLongRows - 1);
        else
            QVERIFY(!q.RowsPending());
        // For the bookmark this reads the rows that may still be left; for the other actions there
        // is nothing more to read, and calling it must do no harm.
        q.FetchAll();
        QVERIFY(!q.RowsPending());
        QCOMPARE(q.FetchedCount(), kLongRows);
        QVERIFY(q.Active());
        q.SetRecNo(kLongRows / 2);
        QCOMPARE(q.FieldByName("id").AsInteger(), kLongRows / 2);
    }

    // Left alone, the rest arrives in slices from the event loop, each announced once, in order;
    // the current row does not move.
    void rowsStreamInFromTheEventLoop()
    {
        TZQuery q;
        // The spies are in place before the opening, so no announcement is missed.
        QSignalSpy appended(&q, &TZQuery::RowsAppended);
        QSignalSpy completed(&q, &TZQuery::FetchCompleted);
        openOn(q, kLong);
        QVERIFY(q.RowsPending());
        // The rows read by the opening itself are not announced. Row indexes count from 0, so this
        // count is also the index of the first row to be announced.
        const int first = q.FetchedCount();
        q.Next();
        q.Next();
        QCOMPARE(q.RecNo(), 3);
        // This wait runs the event loop, and the slices arrive in it; the two moves above were
        // made while rows were still pending.
        QTRY_VERIFY_WITH_TIMEOUT(!q.RowsPending(), 60000);
        QCOMPARE(completed.count(), 1);
        QVERIFY(appended.count() >= 1);
        // Each signal carries the first and last index of its slice, both included. If the opening
        // read 1000 rows, the first range has to start at 1000, and if it ends at 1999 the next
        // one starts at 2000. A gap, an overlap or a wrong order fails the comparison, and the
        // last range has to end at 299999.
        int next = first;
        for (const QList<QVariant>& range : appended) {
            QCOMPARE(range.at(0).toInt(), next);
            next = range.at(1).toInt() + 1;
        }
        QCOMPARE(next, kLongRows);
        QCOMPARE(q.RecNo(), 3);
        QCOMPARE(q.FieldByName("id").AsInteger(), 3);
        q.Last();
        QCOMPARE(q.FieldByName("nome").AsString(), QString("linha %1").arg(kLongRows));
    }

    // Closing (a new search) while rows still arrive: the server stops the statement instead of
    // sending the rest, and the session takes the next statement at once. When the stop cannot be
    // ordered, the rest is read past instead.
    void closingWhileRowsArriveDropsTheRest_data()
    {
        QTest::addColumn<bool>("stopAllowed");
        QTest::newRow("comando parado") << true;
        QTest::newRow("sem segunda sessão: lido até o fim") << false;
    }

    void closingWhileRowsArriveDropsTheRest()
    {
        QFETCH(bool, stopAllowed);
        // Five million rows leave the server plenty to send when the stop arrives. Without the
        // stop every row has to be read, so the shorter result is enough.
        const int rows = stopAllowed ? 5000000 : kLongRows;
        // Asks the server how many rows it has sent to this session. It runs on c itself, so it is
        // called before the long query opens and after it closes; in between it would have to read
        // the pending rows.
        auto rowsSent = [this] {
            return QString::fromUtf8(c.FirstValue("SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
                                                  "WHERE VARIABLE_NAME = 'ROWS_SENT'"))
                .toLongLong();
        };
        const qint64 before = rowsSent();
        TZQuery q;
        openOn(q, QString("SELECT seq FROM seq_1_to_%1").arg(rows));
        QVERIFY(q.RowsPending());
        const QString password = c.Settings().password;
        // The session of c is already logged in and does not need the password again. The stop is
        // ordered from a second session, which logs in with these settings and is refused now.
        if (!stopAllowed)
            c.Settings().password = "sem acesso";
        q.Close();
        // Restored at once, because later connections of the shared c use the same settings.
        c.Settings().password = password;
        QVERIFY(!q.RowsPending());
        QVERIFY(!q.Active());
        QVERIFY(c.Connected());
        // The extra 1 is the row of the first count itself, sent after the counter was read. If
        // that count gave 100, the counter then stands at 101, and after 300000 rows the second
        // count gives 300101: less 100, less 1, exactly 300000.
        const qint64 sent = rowsSent() - before - 1;
        // Some rows are already on their way when the stop is ordered, so the exact number varies;
        // less than half shows that the server did not send them all.
        if (stopAllowed)
            QVERIFY2(sent < rows / 2, qPrintable(QString::number(sent)));
        else
            QCOMPARE(sent, qint64(rows));
        TZQuery next;
        openOn(next, "SELECT COUNT(*) FROM nomes");
        QCOMPARE(next.FieldByIndex(0).AsInteger(), 10);
    }

    // A failure in a later slice (the session or its statement killed on the server) closes the
    // query and is announced once; the next opening works.
    void failureInALaterSlice_data()
    {
        QTest::addColumn<QString>("kill");
        QTest::addColumn<bool>("stillConnected");
        // KILL ends the whole session, while KILL QUERY ends the statement and leaves the session
        // open, which is what the second column expects.
        QTest::newRow("sessão encerrada") << "KILL %1" << false;
        QTest::newRow("comando interrompido") << "KILL QUERY %1" << true;
    }

    void failureInALaterSlice()
    {
        QFETCH(QString, kill);
        QFETCH(bool, stillConnected);
        // Asked before the long query opens, since another statement on c would first read all of
        // its rows.
        const QString session = QString::fromUtf8(c.FirstValue("SELECT CONNECTION_ID()"));
        TZQuery q;
        QSignalSpy failed(&q, &TZQuery::FetchFailed);
        QSignalSpy closed(&q, &TZQuery::Closed);
        // Fifty million rows, so the server is still sending when the kill arrives from the other
        // session.
        openOn(q, "SELECT seq FROM seq_1_to_50000000");
        QVERIFY(q.RowsPending());
        TestDb::exec(kill.arg(session));
        // The failure shows up while the event loop reads a slice, where no caller could catch an
        // exception, so the signal is what tells of it.
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 60000);
        QVERIFY(!q.Active());
        QVERIFY(!q.RowsPending());
        QCOMPARE(closed.count(), 1);
        QCOMPARE(c.Connected(), stillConnected);
        const QString message = failed.first().first().toString();
        if (!stillConnected)
            QVERIFY2(message.contains("perdida"), qPrintable(message));
        QVERIFY(!message.isEmpty());
        TZQuery next;
        // When the session was killed, this opening also has to connect again.
        openOn(next, "SELECT COUNT(*) FROM nomes");
        QCOMPARE(next.FieldByIndex(0).AsInteger(), 10);
    }

    // A calculated field's handler that finds the session lost, in whichever loop reads its row: the
    // loss itself reaches the caller (not a refusal to close the query being read), the query is
    // closed, the session ends cleanly, and the connection and the same query work again. A handler
    // may also carry on past the loss (a lookup with a fallback): the loss is still reported.
    void sessionLostInACalculatedField_data()
    {
        QTest::addColumn<ReadBy>("readBy");
        // With goesOn the handler swallows the error and still sets its value, so the reading loop
        // has to notice the lost session by itself.
        QTest::addColumn<bool>("goesOn");
        QTest::newRow("abertura") << ReadBy::Opening << false;
        QTest::newRow("abertura ordenada") << ReadBy::SortedOpening << false;
        QTest::newRow("contagem lê o resto") << ReadBy::Count << false;
        QTest::newRow("ordenação lê o resto") << ReadBy::Sort << false;
        QTest::newRow("fatias do laço de eventos") << ReadBy::Slices << false;
        QTest::newRow("abertura, cálculo segue") << ReadBy::Opening << true;
        QTest::newRow("contagem, cálculo segue") << ReadBy::Count << true;
    }

    void sessionLostInACalculatedField()
    {
        QFETCH(ReadBy, readBy);
        QFETCH(bool, goesOn);
        // These three read the failing row after Open has returned, so they need the long result.
        // The other two need it read within the opening, for which ten rows will do.
        const bool streamed = readBy == ReadBy::Count || readBy == ReadBy::Sort || readBy == ReadBy::Slices;
        const int rows = streamed ? kLongRows : 10;
        TZQuery q;
        q.SetConnection(&c);
        TFieldDef id;
        id.fieldName = "id";
        id.dataType = ftLargeint;
        q.AddFieldDef(id);
        TFieldDef calc;
        calc.fieldName = "dobro";
        calc.dataType = ftLargeint;
        calc.kind = TFieldKind::fkCalculated;
        q.AddFieldDef(calc);
        bool lose = true;
        q.OnCalcFields = [&](TZQuery& d) {
            const qint64 row = d.FieldByName("id").AsInteger();
            // The last row: on a long result, one the opening's first slice does not read.
            if (lose && row == rows) {
                // The loss happens once: when the same query opens again further down, this row is
                // computed like the others.
                lose = false;
                try {
                    // Stands in for a statement that finds the session gone: Fail throws this
                    // error, and c no longer counts as connected afterwards. 2013 is the MySQL
                    // client's code for a connection lost during a query.
                    c.Fail(EDatabaseError("a sessão caiu", EDatabaseError::Kind::ConnectionLost, 2013));
                } catch (const EDatabaseError&) {
                    if (!goesOn)
                        throw;
                }
            }
            d.FieldByName("dobro").SetValue(row * 2);
        };
        q.SQL().SetText(QString("SELECT seq AS id FROM seq_1_to_%1").arg(rows));
        // Set before the opening, so the sort is part of Open; for ReadBy::Sort it is set later,
        // on the open query, and reads the remaining rows.
        if (readBy == ReadBy::SortedOpening)
            q.SetSortedFields("id");
        QSignalSpy closed(&q, &TZQuery::Closed);
        QSignalSpy failed(&q, &TZQuery::FetchFailed);

        QString message;
        EDatabaseError::Kind kind = EDatabaseError::Kind::Other;
        unsigned int code = 0;
        // Keeps the text, kind and code of the database error that reaches the caller. If none
        // does, the message stays empty and the kind stays Other, and the checks below fail.
        auto raised = [&](const std::function<void()>& action) {
            try {
                action();
            } catch (const EDatabaseError& e) {
                message = e.message();
                kind = e.kind();
                code = e.nativeCode();
            }
        };
        if (!streamed) {
            raised([&] { q.Open(); });
        } else {
            q.Open();
            QVERIFY2(q.RowsPending(), "the result must be longer than the first slice");
            if (readBy == ReadBy::Count)
                raised([&] { q.RecordCount(); });
            else if (readBy == ReadBy::Sort)
                raised([&] { q.SetSortedFields("id"); });
        }
        if (readBy == ReadBy::Slices) {
            // Nothing leaves the event loop: the failure is announced, with its own text.
            QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 60000);
            message = failed.first().first().toString();
        }
        // When the handler carried on, its error is gone and the loss is reported in other words,
        // so the text and the code are checked for the case where it was thrown on.
        if (!goesOn)
            QCOMPARE(message, QString("a sessão caiu"));
        if (readBy != ReadBy::Slices) {
            QVERIFY2(!message.isEmpty(), "the loss must be reported");
            QCOMPARE(kindName(kind), kindName(EDatabaseError::Kind::ConnectionLost));
            if (!goesOn)
                QCOMPARE(code, 2013u);
            // An error that already reached the caller is not announced by the signal as well, or
            // the user would be told twice.
            QCOMPARE(failed.count(), 0);
        }
        QVERIFY(!q.Active());
        QVERIFY(!q.RowsPending());
        // Closing is announced for a query that had finished opening. One that fails within Open
        // was never open, so it sends no signal.
        QCOMPARE(closed.count(), streamed ? 1 : 0);
        QVERIFY(!c.Connected());

        // Nothing of the loop is left holding the session: it can be ended and opened again.
        QCOMPARE(errorOf([&] { c.Disconnect(); }), QString());
        c.Connect();
        q.Open();
        QCOMPARE(q.RecordCount(), rows);
        q.Last();
        // The last row is the one whose handler failed before; it now holds its value, 600000 for
        // the long result.
        QCOMPARE(q.FieldByName("dobro").AsInteger(), 2 * qint64(rows));
        QCOMPARE(errorOf([&] { c.Disconnect(); }), QString());
        QVERIFY(!q.Active());
    }

    // A table without a primary key: the edited row is found by every value it was read with, read
    // as the server holds it (microseconds, decimals, bits, bytes, the case of an accented letter),
    // and only one of two rows alike in every column changes.
    void editWithoutPrimaryKey()
    {
        TestDb::exec("DROP TABLE IF EXISTS semchave");
        TestDb::exec("CREATE TABLE semchave (nome VARCHAR(20) NOT NULL, quando DATETIME(6) NOT NULL, "
                     "preco DECIMAL(12,4) NOT NULL, taxa DOUBLE NOT NULL, ligado BIT(1) NOT NULL, bits BIT(4) NULL, "
                     "dados VARBINARY(8) NULL, obs VARCHAR(10) NULL) DEFAULT CHARSET=utf8mb4");
        // %1 is the value of obs. The first two rows are alike in every column; the next three
        // differ from them by the case of the name, by one microsecond and by 0.0001 in preco, so
        // a comparison that rounds or ignores case would take one for another.
        const QString row = "('José', '2024-01-02 03:04:05.123456', 12.3456, 0.1, b'1', b'1010', X'00FF', %1)";
        TestDb::exec("INSERT INTO semchave VALUES " + row.arg("NULL") + ", " + row.arg("NULL")
                     + ", ('JOSÉ', '2024-01-02 03:04:05.123456', 12.3456, 0.1, b'1', b'1010', X'00FF', NULL)"
                       ", ('José', '2024-01-02 03:04:05.123457', 12.3456, 0.1, b'1', b'1010', X'00FF', NULL)"
                       ", ('José', '2024-01-02 03:04:05.123456', 12.3457, 0.1, b'1', b'1010', X'00FF', NULL)"
                       ", ('José', '2024-01-02 03:04:05.123456', 12.3456, 0.1, b'0', NULL, NULL, 'outro')");
        TZQuery q;
        // Gives the rows a known order: the two equal ones, then 12.3457, then the later
        // microsecond, then JOSÉ, whose capitals sort lower in the binary collation, and last the
        // row with ligado 0.
        openOn(q, "SELECT * FROM semchave ORDER BY ligado DESC, nome COLLATE utf8mb4_bin DESC, quando, preco");
        QCOMPARE(q.FieldByName("ligado").Value(), QVariant(true));
        // b'1010' read as a number is 10, while the single bit of ligado reads as true or false.
        QCOMPARE(q.FieldByName("bits").AsInteger(), 10);
        // Opening leaves the query on the first row, one of the equal pair, so the search by
        // values matches two rows and must still change one.
        q.Edit();
        q.FieldByName("obs").SetValue("mudou");
        q.Post();
        // This row has null in bits and dados. In SQL a null is not equal to a null, so finding
        // the row needs a comparison that takes nulls into account.
        q.Last();
        QCOMPARE(q.FieldByName("ligado").Value(), QVariant(false));
        q.Edit();
        q.FieldByName("ligado").SetValue(true);
        q.Post();
        c.Commit();
        QCOMPARE(TestDb::rows("SELECT nome, CAST(quando AS CHAR), preco, ligado + 0, HEX(dados), COALESCE(obs, '-') FROM semchave "
                              "ORDER BY obs, nome COLLATE utf8mb4_bin, quando, preco"),
                 (QList<QStringList>{{"JOSÉ", "2024-01-02 03:04:05.123456", "12.3456", "1", "00FF", "-"},
                                     {"José", "2024-01-02 03:04:05.123456", "12.3456", "1", "00FF", "-"},
                                     {"José", "2024-01-02 03:04:05.123456", "12.3457", "1", "00FF", "-"},
                                     {"José", "2024-01-02 03:04:05.123457", "12.3456", "1", "00FF", "-"},
                                     {"José", "2024-01-02 03:04:05.123456", "12.3456", "1", "00FF", "mudou"},
                                     {"José", "2024-01-02 03:04:05.123456", "12.3456", "1", "<null>", "outro"}}));

        // Gone since it was read: an error, not a silent no-op.
        TestDb::exec("DELETE FROM semchave WHERE preco = 12.3457");
        // The third row in the query's order is the one with 12.3457, which the other session has
        // just deleted; the query still holds it as it was read.
        q.First();
        q.Next();
        q.Next();
        QCOMPARE(q.FieldByName("preco").AsString(), QString("12.3457"));
        q.Edit();
        q.FieldByName("obs").SetValue("tarde");
        QVERIFY(!errorOf([&] { q.Post(); }).isEmpty());
        c.Commit();
    }

    // A session killed on the server: the error says so, every query of the connection is closed,
    // and the next opening connects afresh.
    void lostConnection()
    {
        TZQuery open;
        // One row, read whole at the opening: this query has nothing pending and still has to be
        // closed when its connection is lost.
        openOn(open, "SELECT CONNECTION_ID() AS id");
        const qint64 session = open.FieldByName("id").AsInteger();
        TestDb::exec(QString("KILL %1").arg(session));
        TZQuery q;
        // The client learns of the kill when it next uses the session, so the error appears in
        // this opening and not before.
        const QString message = errorOf([&] { openOn(q, "SELECT id FROM nomes"); });
        QVERIFY2(message.contains("perdida"), qPrintable(message));
        QVERIFY(!c.Connected());
        QVERIFY(!open.Active());
        QVERIFY(!q.Active());
        // The same query object opens again with no call to Connect.
        q.Open();
        QCOMPARE(q.RecordCount(), 10);
    }
};

QTEST_GUILESS_MAIN(TestQuery)
#include "test_query.moc"
