/*
 * Checks named parameters in two steps: first as plain text, where FindParams has to list the
 * names that stand outside literals, comments and backticks, and then through the server, where a
 * value given to SetValue has to come back unchanged from a SELECT. Each table of cases is built
 * by a _data method, and Qt Test runs the method of the same name once per row. The scanning tests
 * need no connection, while each round trip opens its own with the settings of the database made
 * in initTestCase.
 */
#include "Exception.h"
#include "ParamParser.h"
#include "TestDb.h"
#include "TZConnection.h"
#include "TZQuery.h"

#include <QtTest>

#include <limits>

// Named parameters: where the parser finds them, and what a bound value looks like
// after a trip through the real server.
class TestParams : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { TestDb::create(false); }

    void findParams_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("names");

        QTest::newRow("plain") << "SELECT * FROM t WHERE a = :A AND b=:b" << QStringList{"A", "b"};
        QTest::newRow("repeated name") << "WHERE a LIKE :Filtro OR b LIKE :Filtro" << QStringList{"Filtro", "Filtro"};
        QTest::newRow("name ends at punctuation") << "IN (:a,:b) AND c=:c+1" << QStringList{"a", "b", "c"};
        QTest::newRow("accents and underscore") << "WHERE x = :Código AND y = :ação_1 AND z = :_z9"
                                                << QStringList{"Código", "ação_1", "_z9"};
        QTest::newRow("colons in single quotes") << "SELECT '10:30', 'a :no', :yes" << QStringList{"yes"};
        // The server sees 'x\' :no2': the backslash keeps the middle quote from closing the
        // literal, just as the doubled quote keeps :no inside the first one.
        QTest::newRow("doubled and escaped quotes") << "SELECT 'it''s :no', 'x\\' :no2', :yes" << QStringList{"yes"};
        // The SQL text is 'c:\\': the first backslash escapes the second, so the quote after them
        // does close the literal.
        QTest::newRow("backslash before closing quote") << "SELECT 'c:\\\\', :yes" << QStringList{"yes"};
        QTest::newRow("double-quoted text") << "SELECT \"x :no \\\" :no\" , :yes" << QStringList{"yes"};
        QTest::newRow("parameter right after a literal") << "SELECT ':no':yes" << QStringList{"yes"};
        QTest::newRow("backticks") << "SELECT `a:no`, `b``:no` FROM `t:no` WHERE c = :c" << QStringList{"c"};
        // The quoted name ends at the second backtick; a backslash taken as an escape here would
        // swallow :yes.
        QTest::newRow("backslash is plain in backticks") << "SELECT `a\\`, :yes" << QStringList{"yes"};
        QTest::newRow("dash comment") << "SELECT 1 -- :no\n, :yes" << QStringList{"yes"};
        QTest::newRow("dash comment at the end") << "SELECT :a --" << QStringList{"a"};
        // MySQL starts a comment at two dashes when a blank or control character follows, so
        // 1--:yes is a subtraction of a negated value.
        QTest::newRow("double dash without blank is minus") << "SELECT 1--:yes\n" << QStringList{"yes"};
        // The lone apostrophe belongs to the comment; if it opened a literal, :yes on the next
        // line would be lost.
        QTest::newRow("hash comment") << "SELECT 1 # :no ' \n FROM t WHERE a=:yes" << QStringList{"yes"};
        QTest::newRow("block comment") << "SELECT /* :no \n ' :no2 */ :yes" << QStringList{"yes"};
        QTest::newRow("unterminated block comment") << "SELECT :a /* :no" << QStringList{"a"};
        QTest::newRow("unterminated literal") << "SELECT :a, ':no" << QStringList{"a"};
        QTest::newRow("double colon") << "SELECT a::int, ::b, :c" << QStringList{"c"};
        // The colon of := is an operator, yet the colon right after its equals sign still starts a
        // parameter.
        QTest::newRow("assignment") << "SELECT @v:=:x, @w := 1" << QStringList{"x"};
        // The last colon ends the text, so the scan must not read a character after it.
        QTest::newRow("colon without a name") << "SELECT a : b, :1, : x, :" << QStringList{};
    }

    void findParams()
    {
        QFETCH(QString, sql);
        QFETCH(QStringList, names);
        QStringList found;
        for (const ParamOccurrence& p : FindParams(sql)) {
            // The occurrence covers exactly the colon and the name, so the statement can be rebuilt around it.
            QCOMPARE(sql.mid(p.start, p.length), QLatin1Char(':') + p.name);
            found << p.name;
        }
        // Comparing whole lists also checks order and repeats: :Filtro used twice is listed twice.
        QCOMPARE(found, names);
    }

    // A bound value reaches the server as the value itself: it can neither end the literal nor be
    // changed by the character set, and the parameter's name inside the value is not replaced again.
    void boundTextRoundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("quotes") << QString("O'Brien \"x\" `y` ''");
        QTest::newRow("backslashes") << QString("C:\\dir\\n\\' \\\\");
        QTest::newRow("injection") << QString("x'); DROP TABLE pessoas; -- ");
        QTest::newRow("LIKE wildcards") << QString("50% _x\\%");
        // The explicit length 3 keeps the NUL and the b; without it the text would end after the
        // a.
        QTest::newRow("NUL inside") << QString::fromUtf16(u"a\0b", 3);
        QTest::newRow("parameter names inside") << QString(":v :w ::v");
        QTest::newRow("accents") << QString("São João, Ação, Ü");
        QTest::newRow("non-BMP") << QString("😀 𠜎 \U0001F1E7\U0001F1F7");
        QTest::newRow("empty") << QString("");
        QTest::newRow("newlines") << QString("a\r\nb\tc");
    }

    void boundTextRoundTrip()
    {
        QFETCH(QString, value);
        TZConnection c;
        c.SetSettings(TestDb::settings());
        TZQuery q;
        q.SetConnection(&c);
        q.SQL().Add("SELECT :v AS v, CHAR_LENGTH(:v) AS n, ':v' AS lit -- :v");
        // The second :w is set nowhere, so it has to go out as NULL for the row to come back. The
        // line break between the two added lines ends the comment above; without it FROM would be
        // commented out.
        q.SQL().Add("FROM DUAL WHERE :w IS NULL");
        q.ParamByName("v").SetValue(value);
        q.Open();
        QCOMPARE(q.RecordCount(), 1);
        QCOMPARE(q.FieldByName("v").AsString(), value);
        // The server counts characters, so a non-BMP character mangled on the way would show here.
        QCOMPARE(q.FieldByName("n").AsInteger(), qint64(value.toUcs4().size()));
        QCOMPARE(q.FieldByName("lit").AsString(), QString(":v"));
    }

    void boundValueRoundTrip_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("null") << QVariant() << QString("<null>");
        QTest::newRow("bool") << QVariant(true) << QString("1");
        QTest::newRow("int64 minimum") << QVariant(std::numeric_limits<qint64>::min())
                                       << QString("-9223372036854775808");
        // A detour through a double would round this to 18446744073709551616.
        QTest::newRow("uint64 maximum") << QVariant(std::numeric_limits<quint64>::max())
                                        << QString("18446744073709551615");
        QTest::newRow("real") << QVariant(0.1) << QString("0.1");
        QTest::newRow("date") << QVariant(QDate(2024, 2, 29)) << QString("2024-02-29");
    }

    void boundValueRoundTrip()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        TZConnection c;
        c.SetSettings(TestDb::settings());
        TZQuery q;
        q.SetConnection(&c);
        q.SQL().SetText("SELECT :v AS v");
        // The statement says :v and the value is given to V: names match without regard to case.
        q.ParamByName("V").SetValue(value);
        q.Open();
        TField& v = q.FieldByName("v");
        QCOMPARE(v.IsNull() ? QString("<null>") : v.AsString(), text);
    }

    void unknownParameterIsAnError()
    {
        TZQuery q;
        q.SQL().SetText("SELECT :a");
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, q.ParamByName("b"));
    }
};

QTEST_GUILESS_MAIN(TestParams)
#include "test_params.moc"
