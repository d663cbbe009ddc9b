#include "Exception.h"
#include "TestDb.h"
#include "TZConnection.h"
#include "UQuery.h"
#include "Variant.h"

#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(EDatabaseError::Kind)

namespace {

// The message of what the action raised, and what the database layer said it was.
struct Raised
{
    QString message;
    bool databaseKind = false;
    EDatabaseError::Kind kind = EDatabaseError::Kind::Other;
    unsigned int code = 0;
};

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

QStringList lastConfigRow()
{
    return TestDb::rows("SELECT grupo, chave, COALESCE(valor, '<null>') FROM configuracoes "
                        "ORDER BY idConfiguracao DESC LIMIT 1")
        .value(0);
}

} // namespace

class TestUQuery : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        TestDb::create(false);
        TestDb::exec("INSERT INTO pessoas (idPessoa, razaoSocial, nomeFantasia, cpfCnpj) "
                     "VALUES (1, 'Cliente Um', 'inicial', '12345678000199')");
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
        QTest::newRow("accents kept") << "Ação" << "chave_é" << QStringList{"AçãO", "CHAVE_é"} << "ação"
                                      << "Chave_é";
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
        const QString value = QString("valor de ") + QTest::currentDataTag();
        SetConfig(grupo, chave, value, &c, true);
        QCOMPARE(lastConfigRow(), stored + QStringList{value});
        QCOMPARE(GetConfig(lookupGrupo, lookupChave, QVariant(), &c).toString(), value);
    }

    // Only "a" to "z" change case, so keys that differ in the case of an accented letter are two keys.
    void accentedCaseMakesAnotherKey()
    {
        TZConnection c;
        c.SetSettings(TestDb::settings());
        SetConfig("Acentos", "chaveé", true, &c, true);
        SetConfig("Acentos", "chaveÉ", false, &c, true);
        QCOMPARE(TestDb::scalar("SELECT COUNT(*) FROM configuracoes WHERE grupo = 'ACENTOS'").toInt(), 2);
        QVERIFY(VarEqualsTrue(GetConfig("acentos", "CHAVEé", QVariant(), &c)));
        QVERIFY(!VarEqualsTrue(GetConfig("acentos", "CHAVEÉ", QVariant(), &c)));
    }

    void setConfigUpdatesAndCommits()
    {
        TZConnection c;
        c.SetSettings(TestDb::settings());
        const QString others = "SELECT valor FROM configuracoes WHERE grupo = 'COMMIT' AND chave = 'CHAVE'";
        SetConfig("Commit", "chave", "um", &c, true);
        QCOMPARE(TestDb::scalar(others).toString(), QString("um"));
        SetConfig("commit", "CHAVE", "dois", &c, false);
        QCOMPARE(GetConfig("Commit", "chave", QVariant(), &c).toString(), QString("dois"));
        QCOMPARE(TestDb::scalar(others).toString(), QString("um"));
        c.Commit();
        QCOMPARE(TestDb::scalar(others).toString(), QString("dois"));
        SetConfig("COMMIT", "Chave", "três", &c, true);
        QCOMPARE(TestDb::rows(others), (QList<QStringList>{{"três"}}));
    }

    void booleanReadsBack_data()
    {
        QTest::addColumn<bool>("value");
        QTest::newRow("true") << true;
        QTest::newRow("false") << false;
    }

    void booleanReadsBack()
    {
        QFETCH(bool, value);
        {
            TZConnection c;
            c.SetSettings(TestDb::settings());
            SetConfig("Concultas", "booleano", value, &c, true);
        }
        TZConnection c;
        c.SetSettings(TestDb::settings());
        QCOMPARE(VarEqualsTrue(GetConfig("Concultas", "booleano", !value, &c)), value);
    }

    void sqlExecuta_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("commit");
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
        TestDb::exec("UPDATE pessoas SET nomeFantasia = 'inicial' WHERE idPessoa = 1");
        const QString others = "SELECT nomeFantasia FROM pessoas WHERE idPessoa = 1";
        const QString tag = QTest::currentDataTag();
        TZConnection c;
        c.SetSettings(TestDb::settings());
        if (connected)
            c.Connect();
        QVERIFY(SQLExecuta(&c, "UPDATE pessoas\nSET nomeFantasia = :nome\nWHERE idPessoa = :Codigo", commit,
                           {{"nome", tag}, {"Codigo", 1}}));
        QCOMPARE(c.Connected(), connected);
        QCOMPARE(TestDb::scalar(others).toString(), durable ? tag : QString("inicial"));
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
        QTest::newRow("read, column valor missing")
            << false << "ALTER TABLE configuracoes DROP COLUMN valor"
            << "ALTER TABLE configuracoes ADD COLUMN valor VARCHAR(255) NULL" << "valor" << EDatabaseError::Kind::Other
            << 0u;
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
        QCOMPARE(raised.message.count(context), 1);
        QVERIFY2(raised.message.mid(context.size() + 1).contains(expected), qPrintable(raised.message));
        // The context line is added; what the failure was is kept for code that decides on it.
        QVERIFY(raised.databaseKind);
        QCOMPARE(kindName(raised.kind), kindName(kind));
        QCOMPARE(raised.code, code);
    }
};

QTEST_GUILESS_MAIN(TestUQuery)
#include "test_uquery.moc"
