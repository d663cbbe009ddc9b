/*
 * Tests GetConfig, SetConfig and SQLExecuta against a real database. Each case calls them on its
 * own TZConnection, then looks at the outcome through TestDb, which shows what is visible outside
 * that connection; this is how committed and pending changes are told apart. Some cases swap the
 * configuration table for one of another shape, and there the connections must be destroyed before
 * the table is put back. Failures are caught by raisedBy and compared by message, kind and native
 * code.
 */
#include "Exception.h"
#include "TestDb.h"
#include "TZConnection.h"
#include "UQuery.h"
#include "Variant.h"

#include <QtTest>

#include <algorithm>
#include <memory>

// Lets QTest::addColumn and QFETCH carry the kind, since test data travels through the meta-type
// system.
Q_DECLARE_METATYPE(EDatabaseError::Kind)

namespace {

// The message of what the action raised, and what the database layer said it was.
struct Raised
{
    QString message;
    // True only when an EDatabaseError was caught; kind and code mean nothing otherwise and keep
    // their defaults.
    bool databaseKind = false;
    EDatabaseError::Kind kind = EDatabaseError::Kind::Other;
    unsigned int code = 0;
};

// EDatabaseError is caught first, so its kind and code are kept and not reduced to a message. An
// action that raises nothing gives a default Raised with an empty message. Exceptions of other
// types pass through to the caller.
Raised raisedBy(const std::function<void()>& action)
{
    try {
        action();
    } catch (const EDatabaseError& e) {
        return {e.message(), true, e.kind(), e.nativeCode()};
    } catch (const Exception& e) {
        return {e.message()};
    }
    return {};
}

// The newest row by idConfiguracao, so this works only on a table that has that column, and it
// shows inserts, not updates of older rows. A NULL value comes back as the text <null>, and an
// empty table gives an empty list.
QStringList lastConfigRow()
{
    return TestDb::rows("SELECT grupo, chave, COALESCE(valor, '<null>') FROM configuracoes "
                        "ORDER BY idConfiguracao DESC LIMIT 1")
        .value(0);
}

// The configuration table in another shape for one test: the shipped one is set aside and
// comes back when the fixture goes (after every connection that read it is gone).
struct ConfigTableShape
{
    // The rename comes first because the new table takes over its name. Two of these must not be
    // alive at once: the second rename would find configuracoes_enviada already taken.
    explicit ConfigTableShape(const QString& columns)
    {
        TestDb::exec("RENAME TABLE configuracoes TO configuracoes_enviada");
        TestDb::exec("CREATE TABLE configuracoes (" + columns + ") DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci");
    }
    ~ConfigTableShape()
    {
        // Also on the way out of a failed test: a destructor that throws then would end the run.
        try {
            // The replacement has to go before the rename, which needs the name free.
            TestDb::exec("DROP TABLE configuracoes");
            TestDb::exec("RENAME TABLE configuracoes_enviada TO configuracoes");
        } catch (const std::exception& e) {
            qWarning("the configuration table was not put back: %s", e.what());
        }
    }
    // A copy would drop and rename a second time when it went out of scope.
    ConfigTableShape(const ConfigTableShape&) = delete;
    ConfigTableShape& operator=(const ConfigTableShape&) = delete;
};

// Stands for the table as it is: rowInAnotherCase builds no ConfigTableShape when the shape is
// empty.
const QString kShipped = QString();
// No primary key, and a column of its own that the program neither reads nor writes.
const QString kKeyless = "grupo VARCHAR(60) NOT NULL, chave VARCHAR(120) NOT NULL, valor VARCHAR(255) NULL, "
                         "origem VARCHAR(20) NULL DEFAULT 'tarvelo', INDEX (grupo, chave)";

// The shipped columns with a case-sensitive collation, as some DBAs set them.
const QString kCaseSensitive = "idConfiguracao INT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY, "
                               "grupo VARCHAR(60) COLLATE utf8mb4_bin NOT NULL, "
                               "chave VARCHAR(120) COLLATE utf8mb4_bin NOT NULL, valor VARCHAR(255) NULL, "
                               "INDEX (grupo, chave)";

// Every row of a group, whatever the case it was written in (and whatever the column's
// collation): group, key, value.
QList<QStringList> groupRows(const QString& grupo)
{
    // The explicit collation on grupo finds the group in any case, even where the column itself is
    // case-sensitive. Ordering by the binary collation gives one fixed order for keys that differ
    // only in case or accent, so whole lists can be compared.
    return TestDb::rows("SELECT grupo, chave, COALESCE(valor, '<null>') FROM configuracoes WHERE grupo COLLATE "
                        "utf8mb4_general_ci = '"
                        + grupo + "' ORDER BY chave COLLATE utf8mb4_bin, valor");
}

} // namespace

// The slots run in the order declared and share the database made in initTestCase. Rows written by
// one slot are still there for the next, so slots use groups or keys of their own, or reset what
// they need first.
class TestUQuery : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        TestDb::create(false);
        TestDb::exec("INSERT INTO pessoas (idPessoa, razaoSocial, nomeFantasia, cpfCnpj) "
                     "VALUES (1, 'Cliente Um', 'inicial', '12345678000199')");
        // A pair that exists but holds NULL, for the "null value" case of getConfigDefault, which
        // asks for it in another case.
        TestDb::exec("INSERT INTO configuracoes (grupo, chave, valor) VALUES ('NULO', 'CHAVE', NULL)");
    }

    void getConfigDefault_data()
    {
        QTest::addColumn<QString>("grupo");
        QTest::addColumn<QString>("chave");
        QTest::addColumn<QVariant>("fallback");
        QTest::newRow("missing pair, Boolean") << "Concultas" << "nada" << QVariant(false);
        QTest::newRow("missing pair, integer") << "Concultas" << "nada" << QVariant(42);
        QTest::newRow("null value") << "nulo" << "Chave" << QVariant(QString("padrão"));
    }

    void getConfigDefault()
    {
        QFETCH(QString, grupo);
        QFETCH(QString, chave);
        QFETCH(QVariant, fallback);
        TZConnection c;
        c.SetSettings(TestDb::settings());
        // The comparison is with the fallback itself: a missing pair and a stored NULL must both
        // hand it back unchanged. The test never calls Connect, so the connection checked next can
        // only have been opened by this read.
        QCOMPARE(GetConfig(grupo, chave, fallback, &c), fallback);
        QVERIFY2(c.Connected(), "reading connects, and the connection stays connected");
    }

    // Stored upper-cased (ASCII letters only) and found again with any mixture of ASCII case.
    void setConfigStoresUpperCase_data()
    {
        QTest::addColumn<QString>("grupo");
        QTest::addColumn<QString>("chave");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("lookupGrupo");
        QTest::addColumn<QString>("lookupChave");
        QTest::newRow("ASCII") << "Concultas" << "Form1__Lista_Auxiliar_de_Clientes"
                               << QStringList{"CONCULTAS", "FORM1__LISTA_AUXILIAR_DE_CLIENTES"} << "cONCULTAS"
                               << "form1__lista_AUXILIAR_de_clientes";
        // Only the ASCII letters change: in "Ação" the "A" is already a capital and "o" becomes
        // "O", while "ç" and "ã" stay, which gives "AçãO". The lookup "ação" is folded to the same
        // text.
        QTest::newRow("accents kept") << "Ação" << "chave_é" << QStringList{"AçãO", "CHAVE_é"} << "ação"
                                      << "Chave_é";
        // Without the C++ escapes the key is O'Brien\'; -- and it comes back whole only if quote,
        // backslash and dashes are treated as data and not as SQL.
        QTest::newRow("quotes and backslash") << "grupo'x" << "O'Brien\\'; --"
                                              << QStringList{"GRUPO'X", "O'BRIEN\\'; --"} << "Grupo'X"
                                              << "o'bRIEN\\'; --";
    }

    void setConfigStoresUpperCase()
    {
        QFETCH(QString, grupo);
        QFETCH(QString, chave);
        QFETCH(QStringList, stored);
        QFETCH(QString, lookupGrupo);
        QFETCH(QString, lookupChave);
        TZConnection c;
        c.SetSettings(TestDb::settings());
        // The row's tag makes the value different in each case, so a row left by an earlier case
        // cannot pass for this one.
        const QString value = QString("valor de ") + QTest::currentDataTag();
        SetConfig(grupo, chave, value, &c, true);
        // Relies on the pair being new: an update would keep the old id, and lastConfigRow would
        // then show some other row.
        QCOMPARE(lastConfigRow(), stored + QStringList{value});
        QCOMPARE(GetConfig(lookupGrupo, lookupChave, QVariant(), &c).toString(), value);
    }

    // A row written by another program in another case is the same pair: found, and rewritten
    // upper-case in place rather than joined by a second row. A difference in an accented letter
    // (in its case, or the accent itself) makes another pair.
    void rowInAnotherCase_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("storedGrupo");
        QTest::addColumn<QString>("storedChave");
        QTest::addColumn<QString>("grupo");
        QTest::addColumn<QString>("chave");
        QTest::addColumn<bool>("samePair");
        // The stored names are what the other program wrote; grupo and chave are what SetConfig is
        // given. samePair holds when both sides are equal after folding "a" to "z": "chaveé" and
        // "Chaveé" both become "CHAVEé", but "CHAVEÉ" keeps its own last letter.
        const struct
        {
            const char* name;
            const char* storedGrupo;
            const char* storedChave;
            const char* grupo;
            const char* chave;
            bool samePair;
        } cases[] = {
            {"mixed case", "Concultas", "Form1__Lista", "Concultas", "Form1__Lista", true},
            {"lower case", "concultas", "form1__lista", "CONCULTAS", "Form1__LISTA", true},
            {"same accented letter", "acentuadas", "chaveé", "ACENTUADAS", "Chaveé", true},
            {"accented letter in another case", "Acentuadas", "chaveé", "ACENTUADAS", "CHAVEÉ", false},
            {"accent missing", "Acentuadas", "chavee", "acentuadas", "chaveé", false},
        };
        // Each of the five cases runs on each of the three shapes, which makes fifteen rows, and
        // the label keeps their names apart.
        const std::pair<QString, const char*> shapes[] = {
            {kShipped, ""}, {kKeyless, ", without a primary key"}, {kCaseSensitive, ", case-sensitive columns"}};
        for (const auto& [shape, label] : shapes)
            for (const auto& c : cases)
                QTest::addRow("%s%s", c.name, label)
                    << shape << QString::fromUtf8(c.storedGrupo) << QString::fromUtf8(c.storedChave)
                    << QString::fromUtf8(c.grupo) << QString::fromUtf8(c.chave) << c.samePair;
    }

    void rowInAnotherCase()
    {
        QFETCH(QString, shape);
        QFETCH(QString, storedGrupo);
        QFETCH(QString, storedChave);
        QFETCH(QString, grupo);
        QFETCH(QString, chave);
        QFETCH(bool, samePair);
        std::unique_ptr<ConfigTableShape> table;
        // Held outside the block below, so the replaced table outlives the connection that uses
        // it.
        if (!shape.isEmpty())
            table = std::make_unique<ConfigTableShape>(shape);
        // On the shipped table the rows of earlier cases remain. The collation clears the group in
        // whatever case it was left.
        TestDb::exec("DELETE FROM configuracoes WHERE grupo COLLATE utf8mb4_general_ci = '" + storedGrupo + "'");
        TestDb::exec("INSERT INTO configuracoes (grupo, chave, valor) VALUES ('" + storedGrupo + "', '" + storedChave
                     + "', 'de outro programa')");
        {
            // The inner block ends the connection before the table is read through TestDb and,
            // later, dropped; a session still holding the table could make the drop wait.
            TZConnection c;
            c.SetSettings(TestDb::settings());
            // Reading comes before writing, while the other program's row is the only one in the
            // group: its value if the pair matches, the fallback if not.
            QCOMPARE(GetConfig(grupo, chave, "padrão", &c).toString(),
                     samePair ? QString("de outro programa") : QString("padrão"));
            SetConfig(grupo, chave, "do Tarvelo", &c, true);
        }
        const QStringList ours{UpperAscii(grupo), UpperAscii(chave), "do Tarvelo"};
        const QStringList theirs{storedGrupo, storedChave, "de outro programa"};
        QList<QStringList> expected{ours};
        // For the same pair only our upper-case row may be left, as the old one was rewritten. For
        // different pairs both must stand, with the foreign row untouched.
        if (!samePair) {
            expected << theirs;
            // UTF-8 byte order is the order of utf8mb4_bin used in groupRows. "CHAVEÉ" therefore
            // comes before "chaveé", because "C" sorts before "c".
            std::sort(expected.begin(), expected.end(), [](const QStringList& a, const QStringList& b) {
                return a.value(1).toUtf8() < b.value(1).toUtf8();
            });
        }
        QCOMPARE(groupRows(storedGrupo), expected);
    }

    // Without a primary key the row is found by the values it was read with: exactly that row
    // changes, also beside rows that the column's collation cannot tell from it.
    void rowWithoutPrimaryKeyIsUpdatedInPlace()
    {
        ConfigTableShape table(kKeyless);
        // The table's collation takes all three keys as equal, and their values are the same too.
        // Only an exact comparison of the key can pick out the row to change.
        TestDb::exec("INSERT INTO configuracoes (grupo, chave, valor, origem) VALUES "
                     "('SEMCHAVE', 'CHAVEé', '1', 'outro'), ('SEMCHAVE', 'CHAVEÉ', '1', 'outro'),"
                     "('SEMCHAVE', 'CHAVEE', '1', 'outro')");
        {
            TZConnection c;
            c.SetSettings(TestDb::settings());
            // The second write is an update of the row the first one inserted, and so on.
            for (const bool value : {true, false, true, false})
                SetConfig("SemChave", "nova", value, &c, true);
            SetConfig("semchave", "chaveé", "2", &c, true);
            QCOMPARE(GetConfig("SEMCHAVE", "CHAVEé", QVariant(), &c).toString(), QString("2"));
            // The fallback is true, so a row that was not found would fail here instead of passing
            // as false.
            QVERIFY(!VarEqualsTrue(GetConfig("SEMCHAVE", "NOVA", true, &c)));
        }
        // Four writes of "nova" leave one row, holding the last value, false, as "0". Of the three
        // similar keys only "CHAVEé" moved to "2".
        QCOMPARE(groupRows("SEMCHAVE"), (QList<QStringList>{{"SEMCHAVE", "CHAVEE", "1"},
                                                            {"SEMCHAVE", "CHAVEÉ", "1"},
                                                            {"SEMCHAVE", "CHAVEé", "2"},
                                                            {"SEMCHAVE", "NOVA", "0"}}));
        // SetConfig does not know origem, so an update leaves 'outro' in place. Deleting and
        // inserting the row again would give it the default 'tarvelo' and bring the count down to
        // 2. The NOVA row has that default and is not counted.
        QCOMPARE(TestDb::scalar("SELECT COUNT(*) FROM configuracoes WHERE origem = 'outro'").toInt(), 3);
    }

    // Only "a" to "z" change case, so keys that differ in the case of an accented letter are two keys.
    void accentedCaseMakesAnotherKey()
    {
        TZConnection c;
        c.SetSettings(TestDb::settings());
        SetConfig("Acentos", "chaveé", true, &c, true);
        SetConfig("Acentos", "chaveÉ", false, &c, true);
        // The table's collation takes "É" and "é" as equal, so a lookup that relied on it alone
        // would update the first row, and the count would be 1.
        QCOMPARE(TestDb::scalar("SELECT COUNT(*) FROM configuracoes WHERE grupo = 'ACENTOS'").toInt(), 2);
        QVERIFY(VarEqualsTrue(GetConfig("acentos", "CHAVEé", QVariant(), &c)));
        QVERIFY(!VarEqualsTrue(GetConfig("acentos", "CHAVEÉ", QVariant(), &c)));
    }

    void setConfigUpdatesAndCommits()
    {
        TZConnection c;
        c.SetSettings(TestDb::settings());
        // Read through TestDb and not through c, so it shows only what c has committed.
        const QString others = "SELECT valor FROM configuracoes WHERE grupo = 'COMMIT' AND chave = 'CHAVE'";
        SetConfig("Commit", "chave", "um", &c, true);
        QCOMPARE(TestDb::scalar(others).toString(), QString("um"));
        // Without a commit the new value is visible to c itself, while the other reader still gets
        // "um" until c.Commit() below.
        SetConfig("commit", "CHAVE", "dois", &c, false);
        QCOMPARE(GetConfig("Commit", "chave", QVariant(), &c).toString(), QString("dois"));
        QCOMPARE(TestDb::scalar(others).toString(), QString("um"));
        c.Commit();
        QCOMPARE(TestDb::scalar(others).toString(), QString("dois"));
        SetConfig("COMMIT", "Chave", "três", &c, true);
        // Three spellings of the pair were written, and a single row must come back.
        QCOMPARE(TestDb::rows(others), (QList<QStringList>{{"três"}}));
    }

    // Whatever type the vendor gave `valor`, a stored Boolean reads back as the same Boolean.
    void booleanReadsBack_data()
    {
        QTest::addColumn<QString>("valor");
        QTest::addColumn<bool>("value");
        // Six column types with both states give twelve rows.
        for (const char* type : {"VARCHAR(255)", "CHAR(1)", "BIT(1)", "TINYINT(1)", "INT", "VARBINARY(10)"})
            for (const bool value : {true, false})
                QTest::addRow("%s, %s", type, value ? "true" : "false") << QString::fromLatin1(type) << value;
    }

    void booleanReadsBack()
    {
        QFETCH(QString, valor);
        QFETCH(bool, value);
        // Declared before the connections. Locals are destroyed in reverse order, so each
        // connection is gone before the table is dropped.
        ConfigTableShape table("id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, grupo VARCHAR(60) NOT NULL, "
                               "chave VARCHAR(120) NOT NULL, valor "
                               + valor + " NULL");
        {
            TZConnection c;
            c.SetSettings(TestDb::settings());
            SetConfig("Concultas", "booleano", value, &c, true);
            // Written over a stored value of the other state, as a second tick does.
            SetConfig("Concultas", "booleano", !value, &c, true);
            // The third write brings back the wanted state, so for true the column goes true,
            // false, true, and both directions of change are covered for each type.
            SetConfig("Concultas", "booleano", value, &c, true);
        }
        TZConnection c;
        c.SetSettings(TestDb::settings());
        // Read on a new connection with the opposite state as fallback, so a row that was not
        // found cannot pass for the right answer.
        QCOMPARE(VarEqualsTrue(GetConfig("Concultas", "booleano", !value, &c)), value);
    }

    void sqlExecuta_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("commit");
        // Whether another session sees the change as soon as the call returns.
        QTest::addColumn<bool>("durable");
        QTest::newRow("disconnected, commit") << false << true << true;
        QTest::newRow("disconnected, no commit") << false << false << false;
        QTest::newRow("connected, commit") << true << true << true;
        QTest::newRow("connected, no commit") << true << false << false;
    }

    // Leaves the connection as it found it; without a commit the change waits for the caller's.
    void sqlExecuta()
    {
        QFETCH(bool, connected);
        QFETCH(bool, commit);
        QFETCH(bool, durable);
        // Undoes what the previous case committed, so "inicial" below means that this case's
        // change is not visible.
        TestDb::exec("UPDATE pessoas SET nomeFantasia = 'inicial' WHERE idPessoa = 1");
        const QString others = "SELECT nomeFantasia FROM pessoas WHERE idPessoa = 1";
        const QString tag = QTest::currentDataTag();
        TZConnection c;
        c.SetSettings(TestDb::settings());
        if (connected)
            c.Connect();
        // The tag is the new value, so the row shows which case wrote it.
        QVERIFY(SQLExecuta(&c, "UPDATE pessoas\nSET nomeFantasia = :nome\nWHERE idPessoa = :Codigo", commit,
                           {{"nome", tag}, {"Codigo", 1}}));
        QCOMPARE(c.Connected(), connected);
        QCOMPARE(TestDb::scalar(others).toString(), durable ? tag : QString("inicial"));
        // Only here does a session with a pending change remain. In the disconnected case without
        // commit the connection is closed again, and the change is gone with it.
        if (connected && !commit) {
            c.Commit();
            QCOMPARE(TestDb::scalar(others).toString(), tag);
        }
    }

    void sqlExecutaFailure_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::newRow("disconnected") << false;
        QTest::newRow("connected") << true;
    }

    // The server's error passes unchanged, and a connection the function opened is closed again.
    void sqlExecutaFailure()
    {
        QFETCH(bool, connected);
        TZConnection c;
        c.SetSettings(TestDb::settings());
        if (connected)
            c.Connect();
        const Raised raised = raisedBy([&] { SQLExecuta(&c, "UPDATE tabela_inexistente SET x = 1", true); });
        QVERIFY2(raised.message.contains("tabela_inexistente") && raised.databaseKind, qPrintable(raised.message));
        // The state from before the call must hold after an error too: closed if the function had
        // to open the connection, open if the caller had.
        QCOMPARE(c.Connected(), connected);
    }

    void configFailures_data()
    {
        QTest::addColumn<bool>("writing");
        QTest::addColumn<QString>("breakage");
        QTest::addColumn<QString>("repair");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<EDatabaseError::Kind>("kind");
        QTest::addColumn<unsigned int>("code");
        const QString renamed = "RENAME TABLE configuracoes TO configuracoes_fora";
        const QString renamedBack = "RENAME TABLE configuracoes_fora TO configuracoes";
        QTest::newRow("read, table missing") << false << renamed << renamedBack << "configuracoes' doesn't exist"
                                             << EDatabaseError::Kind::Other << 1146u;
        QTest::newRow("write, table missing") << true << renamed << renamedBack << "configuracoes' doesn't exist"
                                              << EDatabaseError::Kind::Other << 1146u;
        // The table is there but the field is not, so the error has no native code and must name
        // the column.
        QTest::newRow("read, column valor missing")
            << false << "ALTER TABLE configuracoes DROP COLUMN valor"
            << "ALTER TABLE configuracoes ADD COLUMN valor VARCHAR(255) NULL" << "valor" << EDatabaseError::Kind::Other
            << 0u;
        // No statement breaks anything here; the missing breakage makes configFailures use a wrong
        // password instead.
        QTest::newRow("read, cannot connect") << false << QString() << QString() << "Access denied"
                                              << EDatabaseError::Kind::AccessDenied << 1045u;
    }

    // One error: the function's context line, a carriage return, and the caught message.
    void configFailures()
    {
        QFETCH(bool, writing);
        QFETCH(QString, breakage);
        QFETCH(QString, repair);
        QFETCH(QString, expected);
        QFETCH(EDatabaseError::Kind, kind);
        QFETCH(unsigned int, code);
        if (!breakage.isEmpty())
            TestDb::exec(breakage);
        // A scope guard: the deleter runs even for a null pointer, and also when a failed check
        // returns early. It is declared before the connection, so the connection is gone by the
        // time the repair alters the table.
        const auto repairs = std::shared_ptr<void>(nullptr, [&](void*) {
            if (!repair.isEmpty())
                TestDb::exec(repair);
        });
        TZConnection c;
        ConnectionSettings settings = TestDb::settings();
        if (breakage.isEmpty())
            settings.password = "SenhaErrada_9Xq";
        c.SetSettings(settings);
        const QString context = writing ? "Erro SetConfig." : "Erro GetConfig.";
        const Raised raised = raisedBy([&] {
            if (writing)
                SetConfig("Concultas", "chave", true, &c, true);
            else
                GetConfig("Concultas", "chave", false, &c);
        });
        QVERIFY2(raised.message.startsWith(context + "\r"), qPrintable(raised.message));
        // The context line must not be added again when the error passes through more than one
        // level.
        QCOMPARE(raised.message.count(context), 1);
        // Skips the context and the carriage return, so the expected text must come from the
        // caught message. "Erro GetConfig." has 15 characters, and the search starts at 16.
        QVERIFY2(raised.message.mid(context.size() + 1).contains(expected), qPrintable(raised.message));
        // The context line is added; what the failure was is kept for code that decides on it.
        QVERIFY(raised.databaseKind);
        // Compared by name, so a failure prints readable kinds.
        QCOMPARE(kindName(raised.kind), kindName(kind));
        QCOMPARE(raised.code, code);
    }
};

QTEST_GUILESS_MAIN(TestUQuery)
#include "test_uquery.moc"
