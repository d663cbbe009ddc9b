/*
 * Passes once through the data layer on a database that TestDb prepares: an accented,
 * parameterised query is opened, re-sorted and bookmarked, then a flag goes through SetConfig and
 * GetConfig on the same connection.
 */
#include "TestDb.h"
#include "TZConnection.h"
#include "TZQuery.h"
#include "UQuery.h"
#include "Variant.h"

#include <QtTest>

class TestSmoke : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { TestDb::create(true); }
    void opensCustomers()
    {
        TZConnection c;
        c.SetSettings(TestDb::settings());
        TZQuery q;
        q.SetConnection(&c);
        q.SQL().Add("SELECT p.idPessoa AS `Id. Pessoa`, p.razaoSocial AS `Razão Social`, p.cpfCnpj FROM pessoas p");
        q.SQL().Add("WHERE p.razaoSocial LIKE :Filtro OR p.cpfCnpj LIKE :Filtro ORDER BY p.idPessoa");
        // Filtro stands twice in the SQL, and this one value serves both places.
        q.ParamByName("Filtro").SetValue("%São%");
        q.Open();
        QVERIFY(q.RecordCount() > 0);
        QVERIFY(q.FieldByName("Razão Social").AsString().contains("São"));
        q.SetSortedFields("'Razão Social'");
        q.SetSortType(stDescending);
        q.First();
        const QByteArray bm = q.GetBookmark();
        q.Last();
        q.GotoBookmark(bm);
        QCOMPARE(q.RecNo(), 1);
        SetConfig("Concultas", "Form1__x", true, &c, true);
        QVERIFY(VarEqualsTrue(GetConfig("Concultas", "FORM1__X", false, &c)));
        SetConfig("Concultas", "Form1__x", false, &c, true);
        QVERIFY(!VarEqualsTrue(GetConfig("concultas", "form1__x", false, &c)));
        // The second write must update the row of the first, so one upper-case row is left.
        QCOMPARE(TestDb::scalar("SELECT COUNT(*) FROM configuracoes WHERE chave='FORM1__X'").toInt(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSmoke)
#include "test_smoke.moc"
