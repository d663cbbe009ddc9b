/*
 * Measures how soon the first screen of a root's history is ready, against a bare Connector/C
 * client doing the same reads, and prepares the audit rows for it. seed() writes those rows and
 * history() reads them, so seeding comes first when a long history is wanted. history() opens a
 * session for each side and binds the peer's statements once, then times both sides in turn. The
 * number of rows our side fetched decides how many the peer reads. Failed checks and requests
 * leave as exceptions.
 */
#include "HistoryCases.h"
#include "Comandos.h"

#include "Historico.h"
#include "Liberacao.h"
#include "Measure.h"
#include "RawClient.h"
#include "TZConnection.h"
#include "TZQuery.h"

#include <QJsonArray>

#include <algorithm>
#include <stdexcept>

namespace HistoryCases {

namespace {

using Measure::Stopwatch;

// Marks the seeded rows in usuarioSistema: seed() deletes by this value and inserts with it, so
// both must keep using the same one or the rows of earlier runs would pile up.
const QByteArray kOperator = "bench-historico";

// The rows the history dialog shows at once.
constexpr int kScreen = 25;

// Ours: the dialog's query prepared and opened, and its first screen's rows described (every
// shown column's text, as the grid paints them).
double oursFirstScreen(TZConnection& connection, const QString& root, int* rows)
{
    Stopwatch watch;
    TZQuery query;
    query.SetConnection(&connection);
    Historico::Preparar(query);
    Historico::Abrir(query, root);
    // Adding up the lengths gives a check at the end: rows fetched without a single character
    // described would make the time meaningless.
    qsizetype chars = 0;
    for (int row = 0; row < std::min(kScreen, query.FetchedCount()); ++row) {
        // The fields answer for the active row, so it has to move before their texts are read.
        query.SetActiveIndexSilently(row);
        for (const auto& field : query.Fields())
            if (field->Visible())
                chars += field->DisplayText().size();
    }
    // Taken before Close(), so dropping the remaining rows isn't counted.
    const double ms = watch.ms();
    if (chars == 0 && query.FetchedCount() > 0)
        throw std::runtime_error("o histórico não descreveu as linhas");
    *rows = query.FetchedCount();
    query.Close(); // the rest dropped, as when the dialog closes
    return ms;
}

// The peer: the same two statements and the ROLLBACK that ends the read, in one request; the
// modules read whole, then the same number of history rows, every cell made a QString.
double rawFirstScreen(RawClient& client, const QByteArray& modules, const QByteArray& history, int rows)
{
    MYSQL* mysql = client.handle();
    // Three statements travel in one request, so the connection must accept several at once and
    // the results must be taken in this order.
    const QByteArray text = modules + ";\n" + history + ";\nROLLBACK";
    Stopwatch watch;
    if (mysql_real_query(mysql, text.constData(), static_cast<unsigned long>(text.size())))
        throw std::runtime_error(mysql_error(mysql));
    QStringList cells;
    MYSQL_RES* lookup = mysql_store_result(mysql);
    if (!lookup)
        throw std::runtime_error(mysql_error(mysql));
    while (MYSQL_ROW row = mysql_fetch_row(lookup)) {
        const unsigned long* lengths = mysql_fetch_lengths(lookup);
        cells << QString::fromUtf8(row[0], qsizetype(lengths[0])) << QString::fromUtf8(row[1], qsizetype(lengths[1]));
    }
    mysql_free_result(lookup);
    // Zero means another result follows. Here -1 (none left) is a failure too, because the history
    // rows must come next.
    if (mysql_next_result(mysql) != 0)
        throw std::runtime_error(mysql_error(mysql));
    // Unbuffered, so only the rows asked for are taken inside the measured time;
    // mysql_store_result would bring in the whole history first.
    MYSQL_RES* result = mysql_use_result(mysql);
    if (!result)
        throw std::runtime_error(mysql_error(mysql));
    const unsigned int columns = mysql_num_fields(result);
    for (int n = 0; n < rows; ++n) {
        MYSQL_ROW row = mysql_fetch_row(result);
        if (!row)
            break;
        const unsigned long* lengths = mysql_fetch_lengths(result);
        for (unsigned int c = 0; c < columns; ++c)
            cells << (row[c] ? QString::fromUtf8(row[c], qsizetype(lengths[c])) : QString());
    }
    const double ms = watch.ms();
    mysql_free_result(result); // reads the rest away
    // The connection takes no new command until its results are consumed. The ROLLBACK has no
    // rows, so mysql_store_result gives null for it and there is nothing to free.
    while (mysql_next_result(mysql) == 0) {
        if (MYSQL_RES* rest = mysql_store_result(mysql))
            mysql_free_result(rest);
    }
    return ms;
}

QJsonObject history(const CaseContext& context)
{
    const QString root = context.arg(QStringLiteral("code"));
    TZConnection connection;
    connection.SetSettings(context.settings);
    connection.Connect();
    // As the window's session after a Filtrar: it knows the audit table and its columns.
    Auditoria::LerUltimaAlteracao(connection, Comandos::SelecionarUltimaAlteracaoDoCodigo(connection, root));

    RawClient client;
    client.connect(context.settings, QByteArray(), true);
    const QHash<QString, QString> codes = {{QStringLiteral("Codigo"), Comandos::ValorCodigo(root)},
                                           {QStringLiteral("Raiz"), root}};
    // The modules are looked up by the first eight characters, so a 14-character code and its root
    // bind the same value.
    const QByteArray modules =
        client.bind(Historico::SelecionarModulos(), {{QStringLiteral("Codigo"), Comandos::ValorCodigo(root.left(8))}});
    const QByteArray statement =
        client.bind(Historico::SelecionarHistorico(Historico::ColunaMotivo(connection)), codes);
    // Counted over the peer's own statement as a derived table, outside the timed rounds.
    const int total = client.rows("SELECT COUNT(*) FROM (" + statement + ") h").value(0).value(0).toInt();

    std::vector<double> ours, peer;
    int rows = 0;
    // One unmeasured round each, then alternately.
    oursFirstScreen(connection, root, &rows);
    // Must follow our round, which sets rows; with rows still 0 the peer would read no history.
    rawFirstScreen(client, modules, statement, rows);
    for (int run = 0; run < context.runs; ++run) {
        ours.push_back(oursFirstScreen(connection, root, &rows));
        peer.push_back(rawFirstScreen(client, modules, statement, rows));
    }
    QJsonObject out;
    out[QStringLiteral("ours")] = Cases::toJson(ours);
    out[QStringLiteral("peer")] = Cases::toJson(peer);
    out[QStringLiteral("rows")] = rows;
    out[QStringLiteral("total")] = total;
    return out;
}

} // namespace

void seed(RawClient& client, const QString& root, int changes)
{
    client.exec("DELETE FROM liberacoes_log WHERE usuarioSistema = '" + kOperator + "'");
    // GROUP_CONCAT cuts its result at this limit, and a cut list would spoil the JSON text built
    // below. The limit and the @ variables belong to the session, so these statements must all go
    // through the same client. Licences 5 and 9 give [["N","5,9"]] and a count of 2; with none,
    // the insert falls back to [] and 0.
    client.exec("SET SESSION group_concat_max_len = 16777216");
    const QHash<QString, QString> values = {{QStringLiteral("Raiz"), root},
                                            {QStringLiteral("Prefixo"), Comandos::ValorCodigo(root)},
                                            {QStringLiteral("Total"), QString::number(changes)}};
    // The root's licences, as a change of the root names them, and one of its CNPJs.
    client.exec(
        client.bind(QStringLiteral("SELECT CONCAT('[[\"N\",\"', GROUP_CONCAT(l.idLicenca ORDER BY l.idLicenca), "
                                   "'\"]]'), COUNT(*) INTO @anteriores, @licencas\n"
                                   "FROM licencas l JOIN pessoas p ON p.idPessoa = l.idPessoa\n"
                                   "WHERE p.cpfCnpj LIKE :Prefixo ESCAPE '|'"),
                    values));
    // MIN over no rows is NULL, so a root without a 14-character code stands in for it.
    client.exec(client.bind(QStringLiteral("SELECT COALESCE(MIN(cpfCnpj), :Raiz) INTO @cnpj FROM pessoas "
                                           "WHERE cpfCnpj LIKE :Prefixo ESCAPE '|' AND CHAR_LENGTH(cpfCnpj) = 14"),
                            values));
    // Five copies of these ten digits, crossed, number the rows from 0 to 99999, so one call
    // inserts at most 100000.
    const QString digits = QStringLiteral("(SELECT 0 d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION "
                                          "ALL SELECT 4 UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 "
                                          "UNION ALL SELECT 8 UNION ALL SELECT 9)");
    // Each row's values follow from n, one second apart and ending a second ago. Row 5 gets
    // PC-SUPORTE5, the root, action D and no reason; row 8 gets PC-SUPORTE1, the CNPJ, action D
    // and a reason.
    client.exec(client.bind(
        QStringLiteral(
            "INSERT INTO liberacoes_log (quando, usuarioBanco, usuarioSistema, maquina, codigo, acao, "
            "licencas, anteriores, motivo)\n"
            "SELECT NOW(6) - INTERVAL (:Total - n) SECOND, 'quelvaris@%', '%1', CONCAT('PC-SUPORTE', n % 7), "
            "IF(n % 4 = 0, @cnpj, :Raiz), ELT(1 + n % 3, 'S', 'N', 'D'), COALESCE(@licencas, 0), "
            "COALESCE(@anteriores, '[]'), IF(n % 2 = 0, CONCAT('Pedido do cliente, chamado ', n), NULL)\n"
            "FROM (SELECT a.d + 10 * b.d + 100 * c.d + 1000 * e.d + 10000 * f.d AS n\n"
            "      FROM %2 a, %2 b, %2 c, %2 e, %2 f) numeros\n"
            "WHERE n < :Total\n"
            "ORDER BY n")
            .arg(QString::fromLatin1(kOperator), digits),
        values));
    // Refreshes the table's statistics after the bulk change, so the optimizer plans the measured
    // reads for the rows now there.
    client.exec("ANALYZE TABLE liberacoes_log");
}

bool has(const QString& name)
{
    return name == QLatin1String("history");
}

QJsonObject run(const QString& name, const CaseContext& context)
{
    if (name == QLatin1String("history"))
        return history(context);
    throw std::runtime_error(("caso desconhecido: " + name).toStdString());
}

} // namespace HistoryCases
