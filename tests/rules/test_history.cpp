// A customer's history read from the audit trail, and the reasons written into it, on sessions of
// their own without a window.
#include "Exception.h"
#include "Comandos.h"
#include "Historico.h"
#include "Liberacao.h"
#include "MixedRoot.h"
#include "PlatformDefaults.h"
#include "TZConnection.h"
#include "TZQuery.h"
#include "TestDb.h"

#include <QScopeGuard>
#include <QSysInfo>
#include <QTimeZone>
#include <QtTest>

#include <ctime>

using MixedRoot::logRows;
using MixedRoot::rootFlags;

class TestHistory : public QObject
{
    Q_OBJECT

    // The history of a code as the dialog shows it: one "code | what | licences | modules | reason"
    // line per row, newest first.
    static QStringList historyOf(TZConnection& connection, const QString& code)
    {
        TZQuery query;
        query.SetConnection(&connection);
        Historico::Preparar(query);
        Historico::Abrir(query, code);
        QStringList lines;
        for (query.First(); !query.Eof(); query.Next())
            lines << QStringList{query.FieldByName("codigo").DisplayText(), query.FieldByName("acao").DisplayText(),
                                 query.FieldByName("licencas").DisplayText(),
                                 query.FieldByName("anteriores").DisplayText(),
                                 query.FieldByName("motivo").DisplayText()}
                         .join(" | ");
        return lines;
    }

    static ConnectionSettings withPrompt(ConnectionSettings::ReasonPrompt prompt)
    {
        ConnectionSettings s = TestDb::settings();
        s.reasonPrompt = prompt;
        return s;
    }

private slots:
    void init() { MixedRoot::load(); }

    // A root's history holds its own changes and those of every CNPJ within it; a whole CNPJ's holds
    // its own and its root's, never a sibling's; another root's changes never appear.
    void rowsOfRootAndOfWholeCode_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("expected");
        const QString sibling = "11222333000262 | Liberou | 2 | EST, FIN | ";
        const QString undo = "11222333000181 | Desfez a liberação | 5 | EST, FIN, NFE, OS, PDV | ";
        const QString branch = "11222333000181 | Liberou | 5 | EST, FIN, NFE, OS, PDV | Pagou o boleto";
        const QString root = "11222333 | Bloqueou | 6 | EST, FIN, NFE, OS, PDV | Inadimplente";
        QTest::newRow("root") << "11222333" << QStringList{sibling, undo, branch, root};
        QTest::newRow("branch with an undo") << "11222333000181" << QStringList{undo, branch, root};
        QTest::newRow("sibling branch") << "11222333000262" << QStringList{sibling, root};
        QTest::newRow("root without changes") << "77888999" << QStringList{};
        QTest::newRow("code of another length") << "1122233300" << QStringList{};
    }

    void rowsOfRootAndOfWholeCode()
    {
        QFETCH(QString, code);
        QFETCH(QStringList, expected);
        TZConnection connection;
        connection.SetSettings(TestDb::settings());
        Liberacao::Executar(connection, "11222333", false, {}, "Inadimplente");
        const Liberacao::Resultado release =
            Liberacao::Executar(connection, "11222333000181", true, {}, "Pagou o boleto");
        Liberacao::Desfazer(connection, release);
        Liberacao::Executar(connection, "44555666", true, {}, "Outro cliente");
        Liberacao::Executar(connection, "11222333000262", true);
        QCOMPARE(historyOf(connection, code), expected);
    }

    // Who and when, as the row was written: the operator's account and machine, the database
    // account, and the server's time in the desk's own clock (a desk in another time zone than the
    // server's).
    void rowSaysWhoAndWhen()
    {
#ifndef Q_OS_WIN
        // Windows takes its time zone from the system alone; elsewhere the desk moves to another zone.
        const QByteArray zone = qgetenv("TZ");
        qputenv("TZ", "America/Sao_Paulo");
        tzset();
        const auto restore = qScopeGuard([&] {
            if (zone.isNull())
                qunsetenv("TZ");
            else
                qputenv("TZ", zone);
            tzset();
        });
#endif
        TZConnection connection;
        connection.SetSettings(TestDb::settings());
        Liberacao::Executar(connection, "11222333", true);
        const QStringList written = TestDb::rows("SELECT DATE_FORMAT(quando, '%Y-%m-%dT%H:%i:%s'), "
                                                 "TIMESTAMPDIFF(SECOND, UTC_TIMESTAMP(), NOW()) FROM liberacoes_log")
                                        .value(0);
        QDateTime utc = QDateTime::fromString(written.value(0), Qt::ISODate);
        utc.setTimeZone(QTimeZone::utc());
        const QString expected =
            utc.addSecs(-written.value(1).toLongLong()).toLocalTime().toString("dd/MM/yyyy HH:mm:ss");
        TZQuery query;
        query.SetConnection(&connection);
        Historico::Preparar(query);
        Historico::Abrir(query, "11222333");
        QCOMPARE(query.FieldByName("segundos").DisplayText(), expected);
        QCOMPARE(query.FieldByName("usuarioSistema").DisplayText(),
                 PlatformDefaults::systemUser() + "@" + QSysInfo::machineHostName());
        QCOMPARE(query.FieldByName("usuarioBanco").AsString(), TestDb::scalar("SELECT CURRENT_USER()").toString());
    }

    // An audit table of an older version, without the reason's column: its history reads, with no
    // reason, whether the session learnt the table's columns first or not.
    void olderTableWithoutReasonColumn_data()
    {
        QTest::addColumn<bool>("sessionKnows");
        QTest::newRow("session that filtered") << true;
        QTest::newRow("session that did not") << false;
    }

    void olderTableWithoutReasonColumn()
    {
        QFETCH(bool, sessionKnows);
        TestDb::exec("ALTER TABLE liberacoes_log DROP COLUMN motivo");
        TZConnection writer;
        writer.SetSettings(TestDb::settings());
        Liberacao::Executar(writer, "11222333", false);
        TZConnection connection;
        connection.SetSettings(TestDb::settings());
        if (sessionKnows)
            Auditoria::LerUltimaAlteracao(connection,
                                          Comandos::SelecionarUltimaAlteracaoDoCodigo(connection, "11222333"));
        QCOMPARE(historyOf(connection, "11222333"), QStringList{"11222333 | Bloqueou | 6 | EST, FIN, NFE, OS, PDV | "});
        // The last change's line, read before the session knows the table, has no reason either.
        TZConnection fresh;
        fresh.SetSettings(TestDb::settings());
        const Auditoria::UltimaAlteracao last =
            Auditoria::LerUltimaAlteracao(fresh, Comandos::SelecionarUltimaAlteracaoDoCodigo(fresh, "11222333"));
        QVERIFY(last.Existe());
        QVERIFY(last.motivo.isEmpty());
    }

    // No audit table, or an account that may not read it: the history says so in one line naming
    // the script the DBA runs, whether the session learnt it before or finds it on the read.
    void outOfReachSaysWhy_data()
    {
        QTest::addColumn<QString>("table"); // "missing", or the right the account holds on it
        QTest::addColumn<bool>("sessionKnows");
        QTest::addColumn<QString>("script");
        QTest::newRow("missing, learnt by a filter") << "missing" << true << "db/audit.sql";
        QTest::newRow("missing, found on the read") << "missing" << false << "db/audit.sql";
        QTest::newRow("INSERT alone, learnt by a filter") << "INSERT" << true << "db/grants.sql";
        QTest::newRow("INSERT alone, found on the read") << "INSERT" << false << "db/grants.sql";
    }

    void outOfReachSaysWhy()
    {
        QFETCH(QString, table);
        QFETCH(bool, sessionKnows);
        QFETCH(QString, script);
        TestDb::AuditOutOfReach outOfReach(QStringLiteral("_hist"), table);
        ConnectionSettings account = outOfReach.account;
        TZConnection connection;
        connection.SetSettings(account);
        if (sessionKnows)
            Auditoria::LerUltimaAlteracao(connection,
                                          Comandos::SelecionarUltimaAlteracaoDoCodigo(connection, "11222333"));
        try {
            historyOf(connection, "11222333");
            QFAIL("the history opened");
        } catch (const Historico::EIndisponivel& e) {
            QVERIFY2(e.message().contains(script) && !e.message().contains('\n'), qPrintable(e.message()));
        }
    }

    // The read ends its transaction in its own exchange: once its rows are in, the session holds no
    // transaction, and a DBA's ALTER TABLE of the audit table never waits for an open history.
    void readHoldsNothing()
    {
        TZConnection connection;
        connection.SetSettings(TestDb::settings());
        for (int i = 0; i < 3; ++i)
            Liberacao::Executar(connection, "11222333", i % 2 == 0);
        TZQuery query;
        query.SetConnection(&connection);
        Historico::Preparar(query);
        Historico::Abrir(query, "11222333");
        QCOMPARE(query.RecordCount(), 3);
        const QString id = QString::fromLatin1(connection.FirstValue("SELECT CONNECTION_ID()"));
        QCOMPARE(TestDb::rows(TestDb::rootSettings(),
                              "SELECT COUNT(*) FROM information_schema.INNODB_TRX WHERE trx_mysql_thread_id = " + id),
                 (QList<QStringList>{{"0"}}));
        TestDb::exec("SET STATEMENT lock_wait_timeout = 2 FOR "
                     "ALTER TABLE liberacoes_log COMMENT = 'alterada com o histórico aberto'");
        QVERIFY(query.Active());
    }

    // A history row names licences by id, in ranges; the modules are looked up among those the
    // read fetched, whatever the size of a range.
    void modulesOfTheLicencesNamed_data()
    {
        QTest::addColumn<QByteArray>("anteriores");
        QTest::addColumn<QString>("modules");
        QTest::newRow("single ids") << QByteArray(R"([["S","1,3"]])") << "FIN, NFE";
        QTest::newRow("range and flags") << QByteArray(R"([["S","2-4"],[null,"7"]])") << "EST, NFE, PDV";
        QTest::newRow("range wider than the modules known")
            << QByteArray(R"([["N","1-4000000000"]])") << "EST, FIN, NFE, PDV";
        QTest::newRow("licences removed since") << QByteArray(R"([["N","90-95"]])") << "";
        QTest::newRow("nothing changed") << QByteArray("[]") << "";
        QTest::newRow("not the trail's form") << QByteArray(R"({"x":1})") << "";
        QTest::newRow("reversed range") << QByteArray(R"([["N","4-1"]])") << "";
    }

    void modulesOfTheLicencesNamed()
    {
        QFETCH(QByteArray, anteriores);
        QFETCH(QString, modules);
        const QHash<quint32, QString> known{{1, "FIN"}, {2, "EST"}, {3, "NFE"}, {4, "PDV"}, {7, "EST"}, {400, "FIN"}};
        QCOMPARE(Historico::ModulosDe(anteriores, known), modules);
    }

    // The reason is the operator's text: bound, kept exactly, up to the column's 255 characters.
    void reasonIsKeptAsTyped_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::newRow("quotes and SQL") << QStringLiteral("cliente d'Ávila\"; DROP TABLE licencas; -- \\ %_");
        QTest::newRow("255 characters, one beyond the BMP")
            << QString(254, QChar(0x263A)) + QString::fromUcs4(U"\U0001F600", 1);
        QTest::newRow("named parameter shape") << QStringLiteral(":Codigo :Motivo");
    }

    void reasonIsKeptAsTyped()
    {
        QFETCH(QString, reason);
        TZConnection connection;
        connection.SetSettings(TestDb::settings());
        Liberacao::Executar(connection, "11222333", false, {}, reason);
        QCOMPARE(TestDb::scalar("SELECT motivo FROM liberacoes_log").toString(), reason);
        QCOMPARE(MixedRoot::tables().contains("licencas"), true);
    }

    // When a change is refused for its reason, before anything is locked or written.
    void reasonRefusals_data()
    {
        QTest::addColumn<int>("prompt"); // ConnectionSettings::ReasonPrompt
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("column");
        QTest::addColumn<QString>("refusal"); // a part of the message; empty: the change goes through
        const int off = int(ConnectionSettings::ReasonPrompt::Off);
        const int optional = int(ConnectionSettings::ReasonPrompt::Optional);
        const int required = int(ConnectionSettings::ReasonPrompt::Required);
        QTest::newRow("256 characters") << off << QString(256, 'x') << true << "256 caracteres; o máximo é 255";
        QTest::newRow("required, blank") << required << "   " << true << "motivo=obrigatorio";
        QTest::newRow("optional, empty") << optional << "" << true << "";
        QTest::newRow("older table, a reason") << off << "x" << false << "coluna motivo";
        QTest::newRow("older table, asked for, empty") << optional << "" << false << "coluna motivo";
        QTest::newRow("older table, not asked, none") << off << "" << false << "";
    }

    void reasonRefusals()
    {
        QFETCH(int, prompt);
        QFETCH(QString, reason);
        QFETCH(bool, column);
        QFETCH(QString, refusal);
        if (!column)
            TestDb::exec("ALTER TABLE liberacoes_log DROP COLUMN motivo");
        TZConnection connection;
        connection.SetSettings(withPrompt(ConnectionSettings::ReasonPrompt(prompt)));
        QString message;
        try {
            Liberacao::Executar(connection, "11222333", false, {}, reason);
        } catch (const EDatabaseError& e) {
            message = e.message();
        }
        if (refusal.isEmpty()) {
            QVERIFY2(message.isEmpty(), qPrintable(message));
            QCOMPARE(logRows(), 1);
            return;
        }
        QVERIFY2(message.contains(refusal) && message.contains("Nada foi alterado"), qPrintable(message));
        QCOMPARE(rootFlags(), QString(MixedRoot::kMix));
        QCOMPARE(logRows(), 0);
        if (!column) {
            QVERIFY2(message.contains("audit.sql"), qPrintable(message));
            // The window asks this before the operator types anything.
            if (prompt != int(ConnectionSettings::ReasonPrompt::Off))
                QVERIFY_EXCEPTION_THROWN(Liberacao::ConferirMotivo(connection), EDatabaseError);
        }
    }

    // The reasons the dialog offers: this operator's, newest first, each once, none empty.
    void recentReasonsOfThisOperator()
    {
        TZConnection connection;
        connection.SetSettings(withPrompt(ConnectionSettings::ReasonPrompt::Optional));
        const QString me = PlatformDefaults::systemUser();
        int id = 0;
        for (const auto& [user, reason] : std::initializer_list<std::pair<QString, QString>>{
                 {me, "Inadimplente"}, {me, "Pagou"}, {me, "inadimplente"}, {"outro", "Do outro"}, {me, ""}})
            TestDb::exec(QStringLiteral("INSERT INTO liberacoes_log (id, usuarioBanco, usuarioSistema, maquina, "
                                        "codigo, acao, licencas, anteriores, motivo) "
                                        "VALUES (%1, 'x', '%2', 'PC', '11222333', 'N', 0, '[]', NULLIF('%3', ''))")
                             .arg(++id)
                             .arg(user, reason));
        Liberacao::ConferirMotivo(connection);
        const QStringList reasons = Historico::MotivosRecentes(connection);
        QCOMPARE(reasons.size(), 2);
        QCOMPARE(reasons.value(0).toLower(), QString("inadimplente"));
        QCOMPARE(reasons.value(1), QString("Pagou"));
    }
};

QTEST_GUILESS_MAIN(TestHistory)
#include "test_history.moc"
