#include "Cases.h"
#include "Comandos.h"

#include "DeskCases.h"
#include "Filtro.h"
#include "Liberacao.h"
#include "Measure.h"
#include "PlatformDefaults.h"
#include "RawClient.h"
#include "Statements.h"
#include "TField.h"
#include "TZConnection.h"
#include "TZQuery.h"
#include "UQuery.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLocale>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <functional>
#include <numeric>
#include <stdexcept>

namespace {

using Cases::toJson;
using Measure::Stopwatch;

// Opened and read to the end, as a result is before it is sorted or counted.
void openCustomerList(TZQuery& query, const QString& filtro)
{
    query.Close();
    query.SQL().Assign(Statements::customerList());
    query.ParamByName(QStringLiteral("Filtro")).SetValue(filtro);
    query.Open();
    query.FetchAll();
}

// FNV-1a over the names and ids in a given order: equal only when both orders agree
// row for row, ties included.
struct OrderHash
{
    quint64 value = 1469598103934665603ull;
    void add(const QString& name, qint64 id)
    {
        for (const QChar c : name)
            mix(c.unicode());
        mix(0xffff);
        mix(quint64(id));
    }
    void mix(quint64 v)
    {
        value ^= v;
        value *= 1099511628211ull;
    }
    QString text() const { return QString::number(value, 16); }
};

QString hashQueryOrder(TZQuery& query)
{
    OrderHash hash;
    TField& name = query.FieldByName(QStringLiteral("Razão Social"));
    TField& id = query.FieldByName(QStringLiteral("Id. Pessoa"));
    const int count = query.RecordCount();
    for (int recNo = 1; recNo <= count; ++recNo) {
        query.SetRecNo(recNo);
        hash.add(name.AsString(), id.AsInteger());
    }
    return hash.text();
}

TZConnection* connectProgram(const CaseContext& context, QObject* owner = nullptr)
{
    auto* connection = new TZConnection(owner);
    connection->SetSettings(context.settings);
    connection->Connect();
    return connection;
}

// Case 1, ours: the lookup list opened on everything and counted.
QJsonObject openOurs(const CaseContext& context)
{
    std::unique_ptr<TZConnection> connection(connectProgram(context));
    TZQuery query;
    query.SetConnection(connection.get());
    QJsonObject out;
    out[QStringLiteral("idleKb")] = double(Measure::residentKb());
    Measure::resetPeak();
    Stopwatch watch;
    openCustomerList(query, QStringLiteral("%%"));
    const int rows = query.RecordCount();
    const double ms = watch.ms();
    out[QStringLiteral("peakKb")] = double(Measure::peakKb());
    out[QStringLiteral("ms")] = QJsonArray{ms};
    out[QStringLiteral("rows")] = rows;
    return out;
}

// Case 1, the floor: Connector/C streaming the same result, each cell made a QString.
QJsonObject openRaw(const CaseContext& context)
{
    RawClient client;
    client.connect(context.settings, QByteArray(), true);
    const QByteArray sql
        = Statements::withLiteral(Statements::customerList(), QStringLiteral("Filtro"), QStringLiteral("%%"));
    QJsonObject out;
    out[QStringLiteral("idleKb")] = double(Measure::residentKb());
    Measure::resetPeak();
    long long bytes = 0;
    Stopwatch watch;
    const long long rows = client.fetchAsStrings(sql, &bytes);
    const double ms = watch.ms();
    out[QStringLiteral("peakKb")] = double(Measure::peakKb());
    out[QStringLiteral("ms")] = QJsonArray{ms};
    out[QStringLiteral("rows")] = double(rows);
    out[QStringLiteral("bytes")] = double(bytes);
    return out;
}

} // namespace

QSqlDatabase Cases::openQtSql(const CaseContext& context, bool sessionLikeProgram)
{
    const ConnectionSettings& s = context.settings;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QStringLiteral("bench"));
    db.setDatabaseName(s.database);
    db.setUserName(s.user);
    db.setPassword(s.password);
    QStringList options;
    if (!s.socket.isEmpty()) {
        options << QStringLiteral("UNIX_SOCKET=") + s.socket;
    } else {
        db.setHostName(s.host);
        db.setPort(s.port);
    }
    if (s.compress)
        options << QStringLiteral("CLIENT_COMPRESS");
    db.setConnectOptions(options.join(QLatin1Char(';')));
    if (!db.open())
        throw std::runtime_error(("QMYSQL: " + db.lastError().text()).toStdString());
    if (sessionLikeProgram) {
        QSqlQuery setUp(db);
        for (const char* sql :
             {"SET SESSION autocommit = 0", "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED",
              "SET SESSION sql_mode = TRIM(BOTH ',' FROM REPLACE(REPLACE(CONCAT(',', @@SESSION.sql_mode, ','), "
              "',ONLY_FULL_GROUP_BY,', ','), ',ANSI_QUOTES,', ','))"})
            if (!setUp.exec(QString::fromLatin1(sql)))
                throw std::runtime_error(("QMYSQL: " + setUp.lastError().text()).toStdString());
    }
    return db;
}

namespace {

// Case 1, what a Qt developer would write: QSqlQueryModel over QMYSQL, every row fetched.
QJsonObject openQtSqlModel(const CaseContext& context)
{
    QSqlDatabase db = Cases::openQtSql(context);
    const QString sql = QString::fromUtf8(
        Statements::withLiteral(Statements::customerList(), QStringLiteral("Filtro"), QStringLiteral("%%")));
    QJsonObject out;
    {
        QSqlQueryModel model;
        out[QStringLiteral("idleKb")] = double(Measure::residentKb());
        Measure::resetPeak();
        Stopwatch watch;
        model.setQuery(sql, db);
        if (model.lastError().isValid())
            throw std::runtime_error(("QMYSQL: " + model.lastError().text()).toStdString());
        while (model.canFetchMore())
            model.fetchMore();
        const int rows = model.rowCount();
        const double ms = watch.ms();
        // Reading every cell once, as a grid scrolled through the whole list would.
        Stopwatch readWatch;
        qsizetype chars = 0;
        const int columns = model.columnCount();
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                chars += model.data(model.index(r, c)).toString().size();
        out[QStringLiteral("readMs")] = readWatch.ms();
        out[QStringLiteral("peakKb")] = double(Measure::peakKb());
        out[QStringLiteral("ms")] = QJsonArray{ms};
        out[QStringLiteral("rows")] = rows;
        out[QStringLiteral("chars")] = double(chars);
    }
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
    return out;
}

// Case 2, ours: a title click on "Razão Social" in the lookup list (first click sorts
// descending, the second ascending), each measured on a freshly opened result.
QJsonObject sortOurs(const CaseContext& context)
{
    std::unique_ptr<TZConnection> connection(connectProgram(context));
    TZQuery query;
    query.SetConnection(connection.get());
    std::vector<double> first, second;
    double extraKb = 0;
    QString descHash, ascHash;
    for (int run = 0; run < context.runs; ++run) {
        query.SetSortedFields(QString());
        openCustomerList(query, QStringLiteral("%%"));
        const double idle = double(Measure::residentKb());
        Measure::resetPeak();
        Stopwatch watch;
        query.SetSortedFields(QStringLiteral("'Razão Social'"));
        query.SetSortType(stDescending);
        query.First();
        first.push_back(watch.ms());
        if (run == 0)
            descHash = hashQueryOrder(query);
        watch.restart();
        query.SetSortType(stAscending);
        query.First();
        second.push_back(watch.ms());
        extraKb = std::max(extraKb, double(Measure::peakKb()) - idle);
        if (run == 0)
            ascHash = hashQueryOrder(query);
    }
    QJsonObject out;
    out[QStringLiteral("first")] = toJson(first);
    out[QStringLiteral("second")] = toJson(second);
    out[QStringLiteral("extraKb")] = extraKb;
    out[QStringLiteral("descHash")] = descHash;
    out[QStringLiteral("ascHash")] = ascHash;
    out[QStringLiteral("rows")] = query.RecordCount();
    return out;
}

// Case 2, the obvious way: std::stable_sort over the same names with QCollator::compare.
QJsonObject sortBaseline(const CaseContext& context)
{
    std::vector<QString> names;
    std::vector<qint64> ids;
    {
        std::unique_ptr<TZConnection> connection(connectProgram(context));
        TZQuery query;
        query.SetConnection(connection.get());
        openCustomerList(query, QStringLiteral("%%"));
        names.reserve(std::size_t(query.RecordCount()));
        ids.reserve(std::size_t(query.RecordCount()));
        TField& name = query.FieldByName(QStringLiteral("Razão Social"));
        TField& id = query.FieldByName(QStringLiteral("Id. Pessoa"));
        const int count = query.RecordCount();
        for (int recNo = 1; recNo <= count; ++recNo) {
            query.SetRecNo(recNo);
            names.push_back(name.AsString());
            ids.push_back(id.AsInteger());
        }
    }
    QCollator collator(QLocale(QLocale::Portuguese, QLocale::Brazil));
    auto hashOf = [&](const std::vector<int>& order) {
        OrderHash hash;
        for (int i : order)
            hash.add(names[std::size_t(i)], ids[std::size_t(i)]);
        return hash.text();
    };
    std::vector<double> times;
    double extraKb = 0;
    QString ascHash, descHash;
    for (int run = 0; run < context.runs; ++run) {
        std::vector<int> order(names.size());
        std::iota(order.begin(), order.end(), 0);
        const double idle = double(Measure::residentKb());
        Measure::resetPeak();
        Stopwatch watch;
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return collator.compare(names[std::size_t(a)], names[std::size_t(b)]) < 0;
        });
        times.push_back(watch.ms());
        extraKb = std::max(extraKb, double(Measure::peakKb()) - idle);
        if (run == 0)
            ascHash = hashOf(order);
    }
    std::vector<int> order(names.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return collator.compare(names[std::size_t(b)], names[std::size_t(a)]) < 0; });
    descHash = hashOf(order);
    QJsonObject out;
    out[QStringLiteral("ms")] = toJson(times);
    out[QStringLiteral("extraKb")] = extraKb;
    out[QStringLiteral("ascHash")] = ascHash;
    out[QStringLiteral("descHash")] = descHash;
    out[QStringLiteral("rows")] = int(names.size());
    return out;
}

} // namespace

// Runs ours and the peer alternately, so drift in the machine's load hits both alike.
QJsonObject Cases::alternate(int runs, const std::function<int()>& ours, const std::function<int()>& peer)
{
    std::vector<double> oursMs, peerMs;
    int rows = -1, peerRows = -1;
    // One unmeasured round warms the server's buffer pool and the client library.
    ours();
    peer();
    for (int run = 0; run < runs; ++run) {
        Stopwatch watch;
        rows = ours();
        oursMs.push_back(watch.ms());
        watch.restart();
        peerRows = peer();
        peerMs.push_back(watch.ms());
    }
    if (rows != peerRows)
        throw std::runtime_error(
            QStringLiteral("resultados diferentes: %1 linhas contra %2 do par").arg(rows).arg(peerRows).toStdString());
    QJsonObject out;
    out[QStringLiteral("ours")] = toJson(oursMs);
    out[QStringLiteral("peer")] = toJson(peerMs);
    out[QStringLiteral("rows")] = rows;
    return out;
}

QList<QByteArray> Cases::filterExchange(RawClient& client, const QString& code, bool auditTable)
{
    const QHash<QString, QString> values = {{QStringLiteral("Codigo"), Comandos::ValorCodigo(code)},
                                            {QStringLiteral("Raiz"), code.left(8)}};
    const QByteArray select = client.bind(Statements::licenceFilter().join(QLatin1Char('\n')), values);
    if (!auditTable)
        return {"ROLLBACK", select, "ROLLBACK"};
    return {"ROLLBACK", select, client.bind(Comandos::SelecionarUltimaAlteracao(), values), "ROLLBACK"};
}

int Cases::rawFilter(RawClient& client, const QString& code)
{
    try {
        return int(client.exchange(filterExchange(client, code, true)).value(1).size());
    } catch (const std::exception&) {
        // Without the audit table the last-change read fails, as ours does, and the server runs
        // nothing after it: the read's transaction then ends by a rollback of its own, as ours.
        client.exec("ROLLBACK");
        return int(client.exchange(filterExchange(client, code, false).mid(1)).value(0).size());
    }
}

bool Cases::hasAuditTable(RawClient& client)
{
    return !client.rows("SHOW TABLES LIKE 'liberacoes_log'").isEmpty();
}

int Cases::rawRelease(RawClient& client, const QString& code, bool release, bool auditTable)
{
    const QString flag = release ? QStringLiteral("S") : QStringLiteral("N");
    const QHash<QString, QString> codigo = {{QStringLiteral("Codigo"), Comandos::ValorCodigo(code)}};
    try {
        // The locking read alone, as the button sends it.
        const QList<QStringList> locked = client.exchange({client.bind(Comandos::TravarLicencas(), codigo)}).value(0);
        QList<QByteArray> writes;
        if (auditTable) {
            std::vector<Liberacao::FlagAnterior> before;
            for (const QStringList& row : locked)
                if (row.value(2) != flag)
                    before.push_back(
                        {row.value(0).toUInt(), row.value(2).isNull() ? QByteArray() : row.value(2).toUtf8()});
            // The same row as the button's, its mark included (the benchmark's audit table has the column,
            // under a unique index the server checks on every insert), made the same way.
            quint32 mark[4];
            QRandomGenerator::system()->fillRange(mark);
            writes << client.bind(
                Comandos::InserirRegistro(true, false),
                {{QStringLiteral("Marca"),
                  QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(mark), sizeof mark).toHex())},
                 {QStringLiteral("Usuario"), PlatformDefaults::systemUser().left(128)},
                 {QStringLiteral("Maquina"), QSysInfo::machineHostName().left(128)},
                 {QStringLiteral("Codigo"), code},
                 {QStringLiteral("Acao"), flag},
                 {QStringLiteral("Licencas"), QString::number(before.size())},
                 {QStringLiteral("Anteriores"), Auditoria::FlagsCompactas(before)}});
        }
        writes << client.bind(Comandos::AtualizarLicencas(release), codigo) << "COMMIT";
        client.exchange(writes);
        return int(locked.size());
    } catch (...) {
        try {
            client.exec("ROLLBACK");
        } catch (...) {
        }
        throw;
    }
}

namespace {

// Case 3: a type-ahead search for a word of a name, on the whole customer list.
QJsonObject search(const CaseContext& context)
{
    const QString pattern = QLatin1Char('%') + context.arg(QStringLiteral("word")) + QLatin1Char('%');
    std::unique_ptr<TZConnection> connection(connectProgram(context));
    TZQuery query;
    query.SetConnection(connection.get());
    RawClient client;
    client.connect(context.settings, QByteArray(), true);
    const QByteArray sql = Statements::withLiteral(Statements::customerList(), QStringLiteral("Filtro"), pattern);
    return Cases::alternate(
        context.runs,
        [&] {
            openCustomerList(query, pattern);
            return query.RecordCount();
        },
        [&] { return int(client.fetchAsStrings(sql)); });
}

// Case 4 (data layer only): Filtrar's work for a code, through the filter run the window makes.
QJsonObject filtrar(const CaseContext& context)
{
    const QString code = context.arg(QStringLiteral("code"));
    TZConnection connection;
    connection.SetSettings(context.settings);
    TZQuery query;
    query.SetConnection(&connection);
    RawClient client;
    client.connect(context.settings, QByteArray(), true);
    // The window keeps its query's base text the same way.
    query.SQL().Assign(Comandos::SelecionarLicencas());
    const QString base = query.SQL().Text();
    QJsonObject out = Cases::alternate(
        context.runs,
        [&] {
            Filtro::Abrir(query, base, code);
            return query.RecordCount();
        },
        [&] { return Cases::rawFilter(client, code); });
    // The filter's share for the last change, read again on the session the filter left.
    std::vector<double> lastChangeMs;
    for (int run = 0; run < context.runs; ++run) {
        Stopwatch watch;
        Auditoria::LerUltimaAlteracao(connection, Comandos::SelecionarUltimaAlteracaoDoCodigo(connection, code));
        lastChangeMs.push_back(watch.ms());
    }
    out[QStringLiteral("lastChange")] = toJson(lastChangeMs);
    return out;
}

} // namespace

// Case 4: "Liberar" + commit for a CNPJ root, against the raw client library sending the same
// statements in the same exchanges on a session it keeps, and (a note) the mariadb client running only
// the UPDATE and COMMIT. All alternate release and block, so every change writes rows; the client's
// start and connection are taken out by subtracting a run without statements.
QJsonObject Cases::releaseAgainstClient(const CaseContext& context, const std::function<void(bool)>& ours)
{
    const QString code = context.arg(QStringLiteral("code"));
    const QString codigo = Comandos::ValorCodigo(code);
    const int pairs = context.arg(QStringLiteral("pairs"), QStringLiteral("100")).toInt();
    RawClient raw;
    raw.connect(context.settings, QByteArray(), true);
    const bool auditTable = hasAuditTable(raw);
    int rows = 0;
    auto peer = [&](bool release) { rows = rawRelease(raw, code, release, auditTable); };

    // Both change the same licences, so each change must find them all at the other value: a round
    // releases and blocks, ours first in one round and the peer first in the next, so each side
    // releases in half of its changes and load that drifts weighs on both alike.
    // Warm-up, leaving every licence blocked.
    ours(true);
    ours(false);
    peer(true);
    peer(false);
    std::vector<double> oursMs, peerMs;
    const int rounds = std::max(context.runs, 101);
    for (int round = 0; round < rounds; ++round) {
        const bool oursFirst = round % 2 == 0;
        Stopwatch watch;
        if (oursFirst)
            ours(true);
        else
            peer(true);
        const double first = watch.ms();
        watch.restart();
        if (oursFirst)
            peer(false);
        else
            ours(false);
        const double second = watch.ms();
        oursMs.push_back(oursFirst ? first : second);
        peerMs.push_back(oursFirst ? second : first);
    }

    // The note: the mariadb client's script of bare changes, its start and connection taken out by
    // subtracting a run without statements.
    const QString options = Cases::writeClientOptions(context.settings);
    QByteArray script = "SET autocommit = 0;\n";
    for (int i = 0; i < pairs; ++i)
        for (bool release : {true, false})
            script += Statements::withLiteral(Statements::releaseUpdate(release), QStringLiteral("Codigo"), codigo)
                      + ";\nCOMMIT;\n";
    const QStringList clientArguments = {QStringLiteral("--skip-column-names"),
                                         QStringLiteral("--default-character-set=utf8mb4"), context.settings.database};
    std::vector<double> bareMs;
    try {
        for (int run = 0; run <= 3; ++run) {
            const double empty = Cases::clientMs(options, clientArguments, "SET autocommit = 0;\n");
            const double full = Cases::clientMs(options, clientArguments, script);
            if (run > 0) // the first warms up
                bareMs.push_back(std::max(0.0, full - empty) / (2 * pairs));
        }
    } catch (...) {
        QFile::remove(options);
        throw;
    }
    QFile::remove(options);
    QJsonObject out;
    out[QStringLiteral("ours")] = toJson(oursMs);
    out[QStringLiteral("peer")] = toJson(peerMs);
    out[QStringLiteral("client")] = toJson(bareMs);
    out[QStringLiteral("rows")] = rows;
    out[QStringLiteral("auditTable")] = auditTable;
    return out;
}

namespace {

// Case 4 (data layer only): the button's transaction, as Liberar and Bloquear run it.
QJsonObject liberar(const CaseContext& context)
{
    const QString codigo = context.arg(QStringLiteral("code"));
    std::unique_ptr<TZConnection> connection(connectProgram(context));
    return Cases::releaseAgainstClient(context,
                                       [&](bool release) { Liberacao::Executar(*connection, codigo, release); });
}

QJsonArray explainRows(RawClient& client, const QByteArray& sql, bool& usesIndex)
{
    QStringList names;
    const auto rows = client.rows("EXPLAIN " + sql, &names);
    QJsonArray out;
    out.append(names.join(QLatin1String(" | ")));
    bool pessoasByCode = false, licencasScan = false;
    const int table = names.indexOf(QStringLiteral("table"));
    const int type = names.indexOf(QStringLiteral("type"));
    const int key = names.indexOf(QStringLiteral("key"));
    for (const QStringList& row : rows) {
        QStringList cells;
        for (const QString& cell : row)
            cells << (cell.isNull() ? QStringLiteral("NULL") : cell);
        out.append(cells.join(QLatin1String(" | ")));
        if (row.value(table) == QLatin1String("p") && row.value(key) == QLatin1String("idx_pessoas_cpfCnpj"))
            pessoasByCode = true;
        if (row.value(table) == QLatin1String("l") && row.value(type) == QLatin1String("ALL"))
            licencasScan = true;
    }
    usesIndex = pessoasByCode && !licencasScan;
    return out;
}

// Case 4: the server's plan for the filter and the release.
QJsonObject explain(const CaseContext& context)
{
    const QString codigo = Comandos::ValorCodigo(context.arg(QStringLiteral("code")));
    RawClient client;
    client.connect(context.settings, QByteArray(), true);
    bool selectOk = false, updateOk = false;
    QJsonObject out;
    out[QStringLiteral("select")] = explainRows(
        client, Statements::withLiteral(Statements::licenceFilter(), QStringLiteral("Codigo"), codigo), selectOk);
    out[QStringLiteral("update")] = explainRows(
        client, Statements::withLiteral(Statements::releaseUpdate(true), QStringLiteral("Codigo"), codigo), updateOk);
    out[QStringLiteral("selectUsesIndex")] = selectOk;
    out[QStringLiteral("updateUsesIndex")] = updateOk;
    return out;
}

// A new search while the list still streams in: what dropping the rest of the rows costs. Ours
// (the query closed after its first slice: the statement is stopped) against reading the rest
// to its end, as freeing a streaming result does, after the same number of rows.
QJsonObject discard(const CaseContext& context)
{
    std::unique_ptr<TZConnection> connection(connectProgram(context));
    TZQuery query;
    query.SetConnection(connection.get());
    RawClient client;
    client.connect(context.settings, QByteArray(), true);
    const QByteArray sql
        = Statements::withLiteral(Statements::customerList(), QStringLiteral("Filtro"), QStringLiteral("%%"));
    std::vector<double> ours, drain;
    int held = 0;
    for (int run = 0; run <= context.runs; ++run) {
        query.Close();
        query.SQL().Assign(Statements::customerList());
        query.ParamByName(QStringLiteral("Filtro")).SetValue(QStringLiteral("%%"));
        query.Open();
        held = query.FetchedCount(); // a small result arrives whole: nothing is left to drop
        Stopwatch watch;
        query.Close();
        const double mine = watch.ms();
        const double theirs = client.drainAfter(sql, held);
        if (run == 0)
            continue; // warm-up
        ours.push_back(mine);
        drain.push_back(theirs);
    }
    QJsonObject out;
    out[QStringLiteral("ours")] = toJson(ours);
    out[QStringLiteral("peer")] = toJson(drain);
    out[QStringLiteral("held")] = held;
    return out;
}

const QHash<QString, std::function<QJsonObject(const CaseContext&)>>& table()
{
    static const QHash<QString, std::function<QJsonObject(const CaseContext&)>> cases = {
        {QStringLiteral("open.ours"), openOurs},        {QStringLiteral("open.raw"), openRaw},
        {QStringLiteral("open.qtsql"), openQtSqlModel}, {QStringLiteral("sort.ours"), sortOurs},
        {QStringLiteral("sort.base"), sortBaseline},    {QStringLiteral("search"), search},
        {QStringLiteral("filtrar"), filtrar},           {QStringLiteral("liberar"), liberar},
        {QStringLiteral("explain"), explain},           {QStringLiteral("discard"), discard},
        {QStringLiteral("desks"), DeskCases::run},
    };
    return cases;
}

} // namespace

namespace Cases {

double clientMs(const QString& optionsFile, const QStringList& arguments, const QByteArray& script)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Stopwatch watch;
    process.start(QStringLiteral("mariadb"),
                  QStringList{QStringLiteral("--defaults-extra-file=") + optionsFile, QStringLiteral("--batch")}
                      + arguments);
    if (!process.waitForStarted(10000))
        throw std::runtime_error("não foi possível iniciar o cliente mariadb");
    process.write(script);
    process.closeWriteChannel();
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error("o cliente mariadb falhou");
    process.readAllStandardOutput();
    return watch.ms();
}

QJsonArray toJson(const std::vector<double>& values)
{
    QJsonArray out;
    for (double v : values)
        out.append(v);
    return out;
}

bool has(const QString& name)
{
    return table().contains(name);
}

QJsonObject run(const QString& name, const CaseContext& context)
{
    return table().value(name)(context);
}

ConnectionSettings settingsFor(const QString& iniFile, const QString& database)
{
    ConnectionSettings settings = ConnectionSettings::Load(iniFile);
    if (!settings.error.isEmpty())
        throw std::runtime_error(("configuração: " + settings.error).toStdString());
    if (!database.isEmpty())
        settings.database = database;
    return settings;
}

QString writeClientOptions(const ConnectionSettings& settings)
{
    QTemporaryFile file(QDir::temp().filePath(QStringLiteral("tarvelo-bench-XXXXXX.cnf")));
    file.setAutoRemove(false);
    if (!file.open()) // QTemporaryFile creates the file private to its owner
        throw std::runtime_error("não foi possível criar o arquivo de opções do cliente");
    QByteArray text
        = "[client]\nuser=" + settings.user.toUtf8() + "\npassword=\"" + settings.password.toUtf8() + "\"\n";
    if (!settings.socket.isEmpty())
        text += "socket=" + settings.socket.toUtf8() + "\n";
    else
        text += "host=" + settings.host.toUtf8() + "\nport=" + QByteArray::number(settings.port) + "\n";
    file.write(text);
    file.close();
    return file.fileName();
}

} // namespace Cases
