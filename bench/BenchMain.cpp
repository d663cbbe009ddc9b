// The benchmark's driver: seeds a throwaway server, runs every case in child processes
// (this same program with --child), and prints and saves the table.
#include "Cases.h"
#include "Comandos.h"
#include "ChildProcess.h"
#include "DataGenerator.h"
#include "DelayLink.h"
#include "HistoryCases.h"
#include "Measure.h"
#include "RawClient.h"
#include "Report.h"
#include "Statements.h"
#include "Liberacao.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace {

// Turns a child's JSON array of run times into numbers. A key the child did not send reads as an
// undefined value, whose array is empty, so the result is an empty vector and not an error; an
// element that is not a number counts as 0.
std::vector<double> values(const QJsonValue& array)
{
    std::vector<double> out;
    for (const QJsonValue& v : array.toArray())
        out.push_back(v.toDouble());
    return out;
}

// Children send the figure of each run and not a summary, so the middle is taken here, on the
// driver's side. Used where a bare number is needed for a ratio or a note; the rows themselves are
// mostly handed the whole series.
double medianOf(const QJsonValue& array)
{
    return Measure::median(values(array));
}

// Steady clock rather than wall time, because guiCases subtracts a moment read here from moments
// read in the child process. That works only while both sides read the same clock with the same
// starting point: spawned at 5000 and filled at 5640 gives a start-up of 640 ms.
double monotonicMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes kilobytes of 1024 bytes, the unit of the peakKb and idleKb figures: 2048 gives 2. Figures
// in plain bytes need one more division, as openCases does for the raw size of the result.
double mb(double kb)
{
    return kb / 1024.0;
}

// Progress goes to stderr so that stdout carries nothing but the finished table and can be
// redirected to a file.
void say(const QString& text)
{
    std::fprintf(stderr, "bench: %s\n", qPrintable(text));
}

// Keeps the first three fields of the line, the 1, 5 and 15 minute averages, and drops the process
// counts after them: "0.52 0.40 0.31 1/345 6789" becomes "0.52 0.40 0.31". Where the file can't be
// opened the report shows "?" and the run goes on.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll().split(' ').mid(0, 3).join(' '));
}

// Describes the machine for the report's header from the two /proc files. A file that can't be
// read, or lacks the expected line, leaves its part of the text empty and doesn't stop the
// benchmark.
QString machineLine()
{
    QString cpu, memory;
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly))
        for (const QByteArray& line : cpuinfo.readAll().split('\n'))
            if (line.startsWith("model name")) {
                // The file repeats this line for each logical processor, so the first one is
                // enough and the loop stops there. The name is what follows the colon.
                cpu = QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
                break;
            }
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (meminfo.open(QIODevice::ReadOnly))
        for (const QByteArray& line : meminfo.readAll().split('\n'))
            if (line.startsWith("MemTotal:")) {
                // The 9 is the length of "MemTotal:". What follows is padded with spaces and ends
                // in the unit, so it is trimmed and cut at the first space; two divisions by 1024
                // then turn kB into GiB, 16384000 giving 15.6.
                const double kb = line.mid(9).trimmed().split(' ').value(0).toDouble();
                memory = QString::number(kb / 1024 / 1024, 'f', 1) + QStringLiteral(" GiB");
            }
    // The two texts go in with a single arg call, so a percent sign inside the processor's name
    // can't be taken for the marker of the memory.
    return QStringLiteral("máquina: %1 núcleos (%2), %3 de memória").arg(QThread::idealThreadCount()).arg(cpu, memory);
}

// Runs a script statement by statement on the client's current database, so the caller has to
// choose it with USE first. A statement ends only where a line ends in a semicolon: the scripts
// must close the last one that way, put no comment after the semicolon, and start each statement
// on a line of its own.
void runSqlFile(RawClient& client, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(("não foi possível ler " + path).toStdString());
    QByteArray statement;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Blank and comment lines are dropped only between statements. Once one has begun they are
        // kept, since they may lie inside a quoted text, and the server skips them by itself
        // elsewhere.
        if (statement.isEmpty() && (line.trimmed().isEmpty() || line.trimmed().startsWith("--")))
            continue;
        statement += line + '\n';
        // The trimmed copy is used for the test alone, so trailing spaces or a carriage return
        // don't hide the semicolon, while the text sent stays as written.
        if (line.trimmed().endsWith(';')) {
            client.exec(statement);
            statement.clear();
        }
    }
}

// Holds the options of one run and the report it builds. main fills the public fields and calls
// exec once; each method ending in Cases then starts child processes, turns their JSON into report
// rows and appends them to m_report. Two results pass between steps through fields: m_rawOpenMs
// and m_auditRows, both of which must be set before the method that reads them.
class Driver
{
public:
    QString config;
    // May be empty on entry. exec puts the name from the resolved settings here before anything
    // else reads it, and the children are given that name.
    QString database;
    // Left empty by main, in which case exec derives a name. Its tables are dropped and rebuilt on
    // seeding, so it must not name a database whose contents matter.
    QString demoDatabase;
    QString outDir;
    // Path of the program with the window's cases; empty means they are not measured. Each method
    // that needs it tests for that and leaves a row saying so, or falls back to the data layer.
    QString guiProgram;
    // Matters only while seeding. The report and the choice of the probe customer go by the rows
    // counted in the database, which can differ when seeding is skipped.
    int customers = 1000000;
    // The least number of runs per case. Several methods raise it, to 5, 11 or 101, where the
    // figures are too small or too noisy for so few.
    int runs = 3;
    bool seed = true;
    // Must be in ascending order: desksCases takes the single desk's median as its base before it
    // reaches the larger counts, and treats the last entry as the heaviest load. main sorts what
    // the user typed.
    QList<int> desks = {1, 8, 32, 64};
    double deskSeconds = 12;

    int exec();

private:
    QJsonObject child(const QString& name, int childRuns, const QStringList& args = {}, bool gui = false);
    void seedData(const ConnectionSettings& settings);
    void openCases();
    void lookupCases();
    void sortCases();
    void searchCase();
    void releaseCases(const QString& code);
    void guiCases();
    void farCases(const QString& code);
    void desksCases();
    void historyCases(const QString& code);
    // The settings of the run led through a delay link, encrypted and compressed, in a private file.
    QString farConfig(const DelayLink& link, QTemporaryDir& dir) const;
    double cliMs(const QString& options, const QByteArray& script) const;

    // This same executable, started again as the child for the cases that need no window.
    QString program() const { return QCoreApplication::applicationFilePath(); }
    Report m_report;
    QString m_root, m_full;
    // Median of the raw client's whole read, left by openCases for the input row of lookupCases.
    // It stays NAN, and shows as no figure, if that case hasn't run.
    double m_rawOpenMs = NAN;
    // Size of the audit table as text ready for a note. exec sets it before releaseCases quotes
    // it.
    QString m_auditRows;
};

// Runs one case in a process of its own and gives back the JSON it reports, so memory peaks and
// caches of one case don't reach the next. The offscreen platform lets the window's cases paint
// without a display. It is tied to the run's own config and database: cases that go through a
// delay link or use the demo database call ChildProcess::run themselves.
QJsonObject Driver::child(const QString& name, int childRuns, const QStringList& args, bool gui)
{
    say(QStringLiteral("caso %1").arg(name));
    return ChildProcess::run(gui ? guiProgram : program(), name, config, database, childRuns, args,
                             {QStringLiteral("QT_QPA_PLATFORM=offscreen")});
}

// Builds both databases from nothing: the small demo one used by the start-up case, then the large
// one with the generated customers and a filled audit table. Data already in the tables it drops
// is lost. One session does it all, so the order of the USE statements decides which database each
// script lands in.
void Driver::seedData(const ConnectionSettings& settings)
{
    RawClient client;
    // The session opens on information_schema, which exists on every server, because the two
    // databases named below may not have been created yet.
    client.connect(settings, QByteArray("information_schema"), false, true);
    // IF NOT EXISTS lets a second seeding run over the first. The character set is applied only
    // when the database is created; one that is already there keeps its own.
    for (const QString& db : {database, demoDatabase})
        client.exec("CREATE DATABASE IF NOT EXISTS `" + db.toUtf8()
                    + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");

    client.exec("USE `" + demoDatabase.toUtf8() + '`');
    client.exec("DROP TABLE IF EXISTS pessoas, licencas, cidades, configuracoes");
    runSqlFile(client, QStringLiteral(TARVELO_SOURCE_DIR "/db/schema.sql"));
    runSqlFile(client, QStringLiteral(TARVELO_SOURCE_DIR "/db/demo.sql"));

    // Leaves the demo database. From here to the end of the method each statement acts on the
    // measured one, the audit table included.
    client.exec("USE `" + database.toUtf8() + '`');
    // Removes itself and the generated files when the method returns, by which time load must have
    // read them. With a million customers the files are large, so the system's temporary folder
    // needs room for them.
    QTemporaryDir work(QDir::temp().filePath(QStringLiteral("tarvelo-bench-XXXXXX")));
    if (!work.isValid())
        throw std::runtime_error("não foi possível criar a pasta temporária dos dados");
    DataGenerator generator(customers);
    Measure::Stopwatch watch;
    generator.writeFiles(work.path());
    say(QStringLiteral("dados gerados em %1 s: %2 clientes, %3 licenças")
            .arg(watch.ms() / 1000, 0, 'f', 1)
            .arg(customers)
            .arg(generator.licences()));
    // Follows writeFiles, whose files it reads from the same folder, and takes the schema along
    // with them.
    generator.load(client, work.path(), QStringLiteral(TARVELO_SOURCE_DIR "/db/schema.sql"));

    // The audit table with a history as long as the customer list (a third of it for roots), so
    // Filtrar's reading of the last change is measured against a full index.
    watch.restart();
    client.exec("DROP TABLE IF EXISTS liberacoes_log");
    runSqlFile(client, QStringLiteral(TARVELO_SOURCE_DIR "/db/audit.sql"));
    // One row for each customer whose document has 14 characters, with figures derived from
    // idPessoa so that a new seeding gives the same mix. Customer 21 gets a change 21 seconds old
    // by suporte1; 21 divides by 3, so it is logged under the first 8 digits, and being odd it
    // gets 'N'. Customer 22 is logged under its full code with 'S'. The seconds keep the times of
    // different customers apart.
    client.exec("INSERT INTO liberacoes_log (quando, usuarioBanco, usuarioSistema, maquina, codigo, acao, licencas, "
                "anteriores) SELECT NOW(6) - INTERVAL idPessoa SECOND, 'quelvaris@%', "
                "CONCAT('suporte', idPessoa % 20), CONCAT('PC-SUPORTE', idPessoa % 20), "
                "IF(idPessoa % 3 = 0, LEFT(cpfCnpj, 8), cpfCnpj), IF(idPessoa % 2 = 0, 'S', 'N'), 5, "
                "'[[\"N\",\"1-5\"]]' FROM pessoas WHERE CHAR_LENGTH(cpfCnpj) = 14");
    // Refreshes the index statistics after the bulk insert, so the optimizer plans with the
    // table's new size. The row estimate that exec quotes in the report comes from the same
    // statistics.
    client.exec("ANALYZE TABLE liberacoes_log");
    say(QStringLiteral("auditoria preenchida em %1 s").arg(watch.ms() / 1000, 0, 'f', 1));
}

// Must run before lookupCases, which needs the raw median stored here. Each round starts three
// children, or five with the window built, and the medians over the rounds feed two report rows
// without the window and six with it.
void Driver::openCases()
{
    // With the window built, ours is the picker's way: the click on ". . .", the caller's opening, the
    // dialog's showing, the rows streaming in while the list is on screen. The data layer alone
    // (opened and read at once) is judged against the raw loop, and the window against a peer that
    // paints too (QSqlQueryModel in a QTableView). Each run is a process of its own, every side in
    // turn, round by round.
    const bool gui = !guiProgram.isEmpty();
    // Each round gives one sample per side, so at least five are taken even at the default of
    // three runs.
    const int rounds = std::max(runs, 5);
    std::vector<double> ours, first, data, raw, qt, oursKb, dataKb, rawKb, qtKb, qtRead, viewFirst, viewComplete;
    double bytes = 0;
    for (int run = 0; run < rounds; ++run) {
        const QJsonObject d = child(QStringLiteral("open.ours"), 1);
        const QJsonObject r = child(QStringLiteral("open.raw"), 1);
        const QJsonObject q = child(QStringLiteral("open.qtsql"), 1);
        // Without the window's program these two point at results already read. The row check
        // below then compares them with themselves in effect, and their figures are not recorded.
        const QJsonObject o = gui ? child(QStringLiteral("lookup.open"), 1, {}, true) : d;
        const QJsonObject v = gui ? child(QStringLiteral("qtsql.view"), 1, {}, true) : q;
        // The raw client's count is the reference. A side that read fewer rows would look faster
        // than it is, so a difference ends the whole benchmark instead of giving a misleading row.
        const double rows = r[QStringLiteral("rows")].toDouble();
        for (const QJsonObject* each : {&d, &q, &o, &v})
            if ((*each)[QStringLiteral("rows")].toDouble() != rows)
                throw std::runtime_error("o caso 1 leu números de linhas diferentes");
        data.push_back(medianOf(d[QStringLiteral("ms")]));
        raw.push_back(medianOf(r[QStringLiteral("ms")]));
        qt.push_back(medianOf(q[QStringLiteral("ms")]));
        qtRead.push_back(q[QStringLiteral("readMs")].toDouble());
        // Memory is counted above the connected but idle process, which leaves out the libraries
        // and the session. An idle 20480 kB and a peak of 225280 kB give 204800 kB, shown as 200
        // MB.
        dataKb.push_back(d[QStringLiteral("peakKb")].toDouble() - d[QStringLiteral("idleKb")].toDouble());
        rawKb.push_back(r[QStringLiteral("peakKb")].toDouble() - r[QStringLiteral("idleKb")].toDouble());
        qtKb.push_back(q[QStringLiteral("peakKb")].toDouble() - q[QStringLiteral("idleKb")].toDouble());
        // Overwritten in each round and not collected: the result read is the same one, so its
        // size in bytes is too.
        bytes = r[QStringLiteral("bytes")].toDouble();
        if (gui) {
            ours.push_back(medianOf(o[QStringLiteral("ms")]));
            first.push_back(o[QStringLiteral("firstMs")].toDouble());
            oursKb.push_back(o[QStringLiteral("peakKb")].toDouble() - o[QStringLiteral("idleKb")].toDouble());
            viewFirst.push_back(medianOf(v[QStringLiteral("first")]));
            viewComplete.push_back(medianOf(v[QStringLiteral("complete")]));
        }
    }
    // Kept beyond this method as the time during which a program that reads the whole list at once
    // would answer nothing.
    m_rawOpenMs = Measure::median(raw);
    const double rawMb = bytes / 1024 / 1024;
    const double dataMb = mb(Measure::median(dataKb));
    ReportRow a;
    a.caso = QStringLiteral("1 abrir lista de clientes (\"%%\"), camada de dados: resultado inteiro");
    a.par = QStringLiteral("Connector/C (use_result, QString por célula)");
    a.setOurs(data);
    a.setPeer(raw);
    a.oursMb = dataMb;
    // Streaming, the raw loop keeps no rows: its peak says nothing about holding a result.
    a.meta
        = QStringLiteral("tempo <= 1,1x; memória da consulta <= 1,4x dos bytes brutos (%1 MB)").arg(rawMb, 0, 'f', 1);
    // Both limits have to hold. With a peer of 1000 ms and 150 MB of raw data, ours may take up to
    // 1100 ms and 210 MB. The memory is set against the data's size and not against the peer's
    // peak, for the reason given above.
    a.cumprida = a.oursMs <= 1.1 * a.peerMs && dataMb <= 1.4 * rawMb;
    a.nota = QStringLiteral("memória = pico acima do processo conectado ocioso, lida de uma vez: %1x dos bytes brutos; "
                            "o laço cru não guarda as linhas (pico %2 MB)")
                 .arg(dataMb / rawMb, 0, 'f', 2)
                 .arg(mb(Measure::median(rawKb)), 0, 'f', 1);
    m_report.rows.push_back(a);

    ReportRow b;
    b.caso = a.caso;
    b.par = QStringLiteral("QSqlQueryModel (QMYSQL), todas as linhas");
    b.setOurs(data);
    b.setPeer(qt);
    b.oursMb = a.oursMb;
    b.peerMb = mb(Measure::median(qtKb));
    b.meta = QStringLiteral("à frente em tempo e memória");
    // Strict on both sides: a tie in time or in memory counts as not met.
    b.cumprida = b.oursMs < b.peerMs && b.oursMb < b.peerMb;
    b.nota = QStringLiteral("ler todas as células do modelo custa mais %1 ms").arg(Measure::median(qtRead), 0, 'f', 0);
    m_report.rows.push_back(b);

    // The rows from here on use the series filled only when the window's program ran; without it
    // they are empty.
    if (!gui)
        return;
    ReportRow w;
    w.caso = QStringLiteral("1 abrir lista de clientes (\"%%\") como o seletor: do clique ao resultado inteiro");
    w.par = QStringLiteral("QSqlQueryModel (QMYSQL) num QTableView: da consulta a todas as linhas, primeira tela "
                           "pintada");
    w.setOurs(ours);
    w.setPeer(viewComplete);
    w.oursMb = mb(Measure::median(oursKb));
    w.meta = QStringLiteral("tempo <= 1,1x");
    w.cumprida = w.oursMs <= 1.1 * w.peerMs;
    w.nota = QStringLiteral("ambos pintam; nós MB inclui o diálogo e a grade");
    m_report.rows.push_back(w);

    // Copies the row before it to keep our figures and the case's label, then replaces the peer,
    // the goal, the verdict and the note. A field left out here would carry over from the other
    // comparison.
    ReportRow wr = w;
    wr.par = QStringLiteral("Connector/C (use_result, QString por célula), sem janela");
    wr.setPeer(raw);
    wr.meta = QStringLiteral("nota, sem meta");
    // -1, neither met nor missed, goes with the rows that are there for information and have no
    // goal.
    wr.cumprida = -1;
    wr.nota = QStringLiteral("a janela pinta e cresce a grade enquanto lê; o laço cru não pinta nada");
    m_report.rows.push_back(wr);

    ReportRow c;
    c.caso = QStringLiteral("1 primeira tela após o clique em \". . .\" (linhas pintadas)");
    c.par = QStringLiteral("Connector/C, leitura inteira");
    c.setOurs(first);
    c.setPeer(raw);
    c.meta = QStringLiteral("<= 150 ms e <= 0,1x");
    // An absolute and a relative limit together, so the stricter one decides: a peer at 3000 ms
    // would allow 300, but 150 still binds, while a peer at 1000 ms allows only 100.
    c.cumprida = c.oursMs <= 150 && c.oursMs <= 0.1 * c.peerMs;
    // The note gives the slowest first screen beside the median. Taking the largest element needs
    // a series that isn't empty, which the minimum of five rounds ensures.
    c.nota = QStringLiteral("o seletor abre a consulta e o diálogo a mostra: uma só leitura; pior de %1: %2 ms")
                 .arg(first.size())
                 .arg(*std::max_element(first.begin(), first.end()), 0, 'f', 0);
    m_report.rows.push_back(c);

    // Same figures of ours as the row above, now against the model and view that paint too, so
    // only being faster is asked and not a tenth of the time.
    ReportRow v = c;
    v.par = QStringLiteral("QSqlQueryModel (QMYSQL) num QTableView");
    v.setPeer(viewFirst);
    v.meta = QStringLiteral("à frente");
    v.cumprida = v.oursMs < v.peerMs;
    v.nota = QStringLiteral("o QtSql guarda o resultado inteiro antes da primeira tela");
    m_report.rows.push_back(v);
}

// Measures the list while it is in use: a broad typed search, the answer to input while rows
// arrive, and dropping a read that is no longer wanted. The last needs no window and is measured
// in both configurations.
void Driver::lookupCases()
{
    // A row without figures is added instead of leaving the case out, so a reader of the table
    // sees that it was skipped and why.
    if (guiProgram.isEmpty()) {
        ReportRow row;
        row.caso = QStringLiteral("1 busca ampla, resposta à entrada e primeira tela do QtSql");
        row.nota = QStringLiteral("não medido: --no-gui, ou tarvelo_bench_gui não foi compilado");
        m_report.rows.push_back(row);
    } else {
        const QString word = DataGenerator::broadSearchWord();
        // Seconds each, on a shared machine: a few more rounds than the default, in turns with the peers.
        const int searchRuns = std::max(runs, 5);
        // One child yields all the series used by the next three rows, first, complete, raw and
        // viewComplete, so those rows compare runs made side by side on the same load.
        const QJsonObject s =
            child(QStringLiteral("lookup.search"), searchRuns, {QStringLiteral("word=") + word}, true);
        ReportRow first;
        first.caso = QStringLiteral("1 busca digitada ampla \"%1\": primeira tela").arg(word);
        first.par = QStringLiteral("Connector/C, mesmo comando inteiro");
        first.setOurs(values(s[QStringLiteral("first")]));
        first.setPeer(values(s[QStringLiteral("raw")]));
        first.meta = QStringLiteral("<= 150 ms e <= 0,1x");
        first.cumprida = first.oursMs <= 150 && first.oursMs <= 0.1 * first.peerMs;
        first.nota = QStringLiteral("%1 linhas; do fim da pausa de digitação às linhas pintadas")
                         .arg(s[QStringLiteral("rows")].toInt());
        m_report.rows.push_back(first);
        // Starts from the first-screen row, so everything that differs for the whole result must
        // be set again, the note included; that one waits until the second child below has run.
        ReportRow whole = first;
        whole.caso = QStringLiteral("1 busca digitada ampla \"%1\": resultado inteiro").arg(word);
        whole.par = QStringLiteral("QSqlQueryModel (QMYSQL) num QTableView, mesmo comando: todas as linhas, primeira "
                                   "tela pintada");
        whole.setOurs(values(s[QStringLiteral("complete")]));
        whole.setPeer(values(s[QStringLiteral("viewComplete")]));
        whole.meta = QStringLiteral("tempo <= 1,1x");
        whole.cumprida = whole.oursMs <= 1.1 * whole.peerMs;
        // The same search with the rest read at once after the first slice: what reading in slices while
        // the list is on screen costs, apart from the machine's noise.
        const QJsonObject once = child(QStringLiteral("lookup.search"), searchRuns,
                                       {QStringLiteral("word=") + word, QStringLiteral("atOnce=1")}, true);
        // The two medians come from the same child, so their ratio is free of the load at the time
        // of the first one: 1200 ms against 1000 gives 1.20x.
        const double onceMs = medianOf(once[QStringLiteral("complete")]);
        const double onceRaw = medianOf(once[QStringLiteral("raw")]);
        whole.nota = QStringLiteral("lido em fatias com a lista na tela, em turnos com os pares; lido de uma vez "
                                    "depois da primeira fatia: %1 ms contra %2 do laço cru (%3x)")
                         .arg(onceMs, 0, 'f', 1)
                         .arg(onceRaw, 0, 'f', 1)
                         .arg(onceMs / onceRaw, 0, 'f', 2);
        m_report.rows.push_back(whole);
        ReportRow wholeRaw = whole;
        wholeRaw.par = QStringLiteral("Connector/C, mesmo comando inteiro, sem janela");
        wholeRaw.setPeer(values(s[QStringLiteral("raw")]));
        wholeRaw.meta = QStringLiteral("nota, sem meta");
        wholeRaw.cumprida = -1;
        wholeRaw.nota = QStringLiteral("a lista pinta enquanto lê; o laço cru não pinta nada");
        m_report.rows.push_back(wholeRaw);

        // The child reports two times for each input: until the answer was painted, and until it
        // was merely handled. The goal is set on the first; the second goes into the note, to tell
        // slow painting from a blocked event loop.
        const QJsonObject in = child(QStringLiteral("lookup.input"), runs, {}, true);
        std::vector<double> shown = values(in[QStringLiteral("shown")]);
        std::vector<double> handled = values(in[QStringLiteral("handled")]);
        // Sorted in place because the percentiles below index into the series and its last element
        // is read as the maximum.
        std::sort(shown.begin(), shown.end());
        std::sort(handled.begin(), handled.end());
        // Picks the value at position q times the count, rounded down and held to the last index.
        // With 41 inputs the median is index 20 and the 95th percentile index 38; with 4 the
        // median is the upper of the middle two. An empty series gives NAN.
        auto at = [](const std::vector<double>& v, double q) {
            return v.empty() ? NAN : v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
        };
        ReportRow input;
        input.caso = QStringLiteral("1 resposta à entrada enquanto as linhas chegam (tecla, roda, clique)");
        input.par = QStringLiteral("Connector/C: nada responde até o fim da leitura");
        // The slowest input is the figure shown, because the goal is for each one and not for the
        // typical one. It is assigned directly for that reason instead of handing the series to
        // setOurs.
        input.oursMs = shown.empty() ? NAN : shown.back();
        input.peerMs = m_rawOpenMs;
        input.meta = QStringLiteral("cada uma <= 50 ms");
        // No inputs measured counts as a miss, so a child that reported nothing can't pass the
        // goal.
        input.cumprida = !shown.empty() && shown.back() <= 50;
        input.nota = QStringLiteral("%1 entradas em momentos aleatórios até a pintura da resposta: mediana %2, p95 %3, "
                                    "máx %4 ms; atendidas (sem pintar): mediana %5, máx %6 ms")
                         .arg(shown.size())
                         .arg(at(shown, 0.5), 0, 'f', 1)
                         .arg(at(shown, 0.95), 0, 'f', 1)
                         .arg(shown.empty() ? NAN : shown.back(), 0, 'f', 1)
                         .arg(at(handled, 0.5), 0, 'f', 1)
                         .arg(handled.empty() ? NAN : handled.back(), 0, 'f', 1);
        m_report.rows.push_back(input);
    }

    // Compares two ways of leaving a half-read result: stopping the query from a second session,
    // and reading to the end. The held figure says how many rows had been read when the list was
    // dropped.
    const QJsonObject d = child(QStringLiteral("discard"), runs);
    ReportRow drop;
    drop.caso = QStringLiteral("1 nova busca durante a leitura: descartar o resto da lista");
    drop.par = QStringLiteral("ler o resto até o fim (mysql_free_result)");
    drop.setOurs(values(d[QStringLiteral("ours")]));
    drop.setPeer(values(d[QStringLiteral("peer")]));
    drop.meta = QStringLiteral("menor que ler o resto");
    drop.cumprida = drop.oursMs < drop.peerMs;
    drop.nota = QStringLiteral("nós: KILL QUERY por uma segunda sessão curta, depois só o que já estava a caminho; "
                               "depois de %1 linhas")
                    .arg(d[QStringLiteral("held")].toInt());
    m_report.rows.push_back(drop);
}

// Times the two title clicks of our sort against a stable sort with a collator, each in its own
// child. Speed alone isn't enough: both sides send a hash of the order they reached, and a
// different order fails the row.
void Driver::sortCases()
{
    const QJsonObject ours = child(QStringLiteral("sort.ours"), runs);
    const QJsonObject base = child(QStringLiteral("sort.base"), runs);
    const bool sameDesc = ours[QStringLiteral("descHash")] == base[QStringLiteral("descHash")];
    const bool sameAsc = ours[QStringLiteral("ascHash")] == base[QStringLiteral("ascHash")];
    const double baseMs = medianOf(base[QStringLiteral("ms")]);
    // One figure for the pair of clicks, so both rows show the same memory.
    const double oursMb = mb(ours[QStringLiteral("extraKb")].toDouble());
    // Each tuple ties a label to the key of its series and to the hash comparison for its
    // direction. The first is spelled out with its type so that the list has one; the second
    // converts to it. Both directions are judged against the same base time.
    for (const auto& [label, key, same] :
         {std::tuple<QString, QString, bool>{QStringLiteral("2 ordenar \"Razão Social\", 1º clique (desc)"),
                                             QStringLiteral("first"), sameDesc},
          {QStringLiteral("2 ordenar \"Razão Social\", 2º clique (asc)"), QStringLiteral("second"), sameAsc}}) {
        ReportRow row;
        row.caso = label;
        row.par = QStringLiteral("std::stable_sort + QCollator::compare");
        row.setOurs(values(ours[key]));
        row.peerMs = baseMs;
        row.oursMb = oursMb;
        row.meta = QStringLiteral("tempo <= 0,6x");
        // With a base of 1000 ms a click may take 600, and then only if the order matched.
        row.cumprida = same && row.oursMs <= 0.6 * row.peerMs;
        row.nota = (same ? QStringLiteral("mesma ordem que o par, empates na ordem de leitura")
                         : QStringLiteral("ORDEM DIFERENTE da do par"))
                   + QStringLiteral("; nós MB = memória extra do clique (chaves e a ordem guardada)");
        m_report.rows.push_back(row);
    }
}

// The data layer's typed search over the whole list against the raw client with the same
// statement, taken in one child with at least five runs. The window's version of a search is in
// lookupCases.
void Driver::searchCase()
{
    const QString word = DataGenerator::searchWord();
    const QJsonObject r = child(QStringLiteral("search"), std::max(runs, 5), {QStringLiteral("word=") + word});
    ReportRow row;
    row.caso = QStringLiteral("3 busca digitada \"%1\" na lista inteira").arg(word);
    row.par = QStringLiteral("Connector/C, mesmo comando");
    row.setOurs(values(r[QStringLiteral("ours")]));
    row.setPeer(values(r[QStringLiteral("peer")]));
    row.meta = QStringLiteral("tempo <= 1,1x");
    row.cumprida = row.oursMs <= 1.1 * row.peerMs;
    row.nota = QStringLiteral("%1 linhas").arg(r[QStringLiteral("rows")].toInt());
    m_report.rows.push_back(row);
}

// Expects the probe customer's 14-digit code, checked by exec, and uses its first 8 digits as the
// root. It measures the filter for both lengths, then the release with and without the audit
// table, and last asks the server for the plans, whose text goes below the table.
void Driver::releaseCases(const QString& code)
{
    const bool form = !guiProgram.isEmpty();
    const QString who = form ? QStringLiteral("TForm1") : QStringLiteral("camada de dados");
    // A filter takes well under a millisecond: only many runs, taken in turns with the peers, can tell
    // such figures apart.
    const int filterRuns = std::max(runs, 101);
    // The root first, which may match several customers, and then the full code. Each length gets
    // its own child and its own rows.
    for (const QString& c : {code.left(8), code}) {
        const QJsonObject r = child(QStringLiteral("filtrar"), filterRuns, {QStringLiteral("code=") + c});
        ReportRow row;
        row.caso = QStringLiteral("4 Filtrar %1 dígitos (%2), camada de dados").arg(c.size()).arg(c);
        row.par = QStringLiteral("Connector/C na sessão que mantém, numa troca: ROLLBACK + mesmo SELECT + última "
                                 "alteração + ROLLBACK");
        row.setOurs(values(r[QStringLiteral("ours")]));
        row.setPeer(values(r[QStringLiteral("peer")]));
        const double lastChange = medianOf(r[QStringLiteral("lastChange")]);
        row.meta = QStringLiteral("tempo <= 1,1x; última alteração <= 1 ms");
        // The reading of the last change has a limit of its own, because its cost could hide
        // inside a ratio: a filter within 1.1x of a slow peer would still fail if that reading
        // took over 1 ms.
        row.cumprida = row.oursMs <= 1.1 * row.peerMs && lastChange <= 1;
        row.nota = QStringLiteral("%1 cliente(s); Filtro::Abrir; ambos mantêm a sessão e, numa só ida e volta, "
                                  "desfazem o que não foi confirmado, leem a última alteração (%2 ms, em %3 linhas "
                                  "de auditoria) e encerram a transação da leitura")
                       .arg(r[QStringLiteral("rows")].toInt())
                       .arg(lastChange, 0, 'f', 2)
                       .arg(m_auditRows);
        m_report.rows.push_back(row);
        if (!form)
            continue;

        // The same code again through the real window, where the time runs from the click to the
        // painted rows. The child returns three series taken in turns: ours, qt and the raw peer.
        const QJsonObject w = child(QStringLiteral("filtrar.form"), filterRuns, {QStringLiteral("code=") + c}, true);
        ReportRow window;
        window.caso =
            QStringLiteral("4 Filtrar %1 dígitos (%2) pela janela, clique até as linhas pintadas").arg(c.size()).arg(c);
        window.par = QStringLiteral("QSqlQueryModel (QMYSQL) num QTableView na sessão que mantém, a mesma troca, "
                                    "até as linhas pintadas");
        window.setOurs(values(w[QStringLiteral("ours")]));
        window.setPeer(values(w[QStringLiteral("qt")]));
        const double windowLastChange = medianOf(w[QStringLiteral("lastChange")]);
        window.meta = QStringLiteral("tempo <= 1,1x; última alteração <= 1 ms");
        window.cumprida = window.oursMs <= 1.1 * window.peerMs && windowLastChange <= 1;
        window.nota = QStringLiteral("%1 cliente(s); TForm1::btnFiltrarClick e a grade pintada; o par mostra o "
                                     "SELECT no QTableView e a última alteração numa linha abaixo; última alteração "
                                     "%2 ms")
                          .arg(w[QStringLiteral("rows")].toInt())
                          .arg(windowLastChange, 0, 'f', 2);
        m_report.rows.push_back(window);
        // The raw peer of the same child, shown for reference. It paints nothing, so it gets no
        // goal.
        ReportRow windowRaw = window;
        windowRaw.par = QStringLiteral("Connector/C na sessão que mantém, a mesma troca, sem janela");
        windowRaw.setPeer(values(w[QStringLiteral("peer")]));
        windowRaw.meta = QStringLiteral("nota, sem meta");
        windowRaw.cumprida = -1;
        windowRaw.nota = QStringLiteral("a janela pinta a grade; o par cru não pinta nada (em turnos com os dois "
                                        "outros)");
        m_report.rows.push_back(windowRaw);
    }

    // The button's own transaction (Liberacao::Executar: the locking read, the audit row, the UPDATE,
    // the COMMIT), with the audit table and without it (renamed away for the run).
    for (const bool audit : {true, false}) {
        // Declared outside the try block so that the session which renamed the table away is still
        // open to bring it back, on success and on failure alike. It connects only in the round
        // without auditing.
        RawClient admin;
        if (!audit) {
            admin.connect(Cases::settingsFor(config, database), QByteArray(), false);
            // A rename keeps the rows and the index, so the filled history comes back as it was
            // without a new seeding. To the child the table simply doesn't exist.
            admin.exec("RENAME TABLE liberacoes_log TO liberacoes_log_fora");
        }
        QJsonObject r;
        // The name is restored before the error goes on. Otherwise the database would stay without
        // its audit table, for the cases that follow and for a later run with --skip-seed.
        try {
            r = child(form ? QStringLiteral("liberar.form") : QStringLiteral("liberar"), std::max(runs, 101),
                      {QStringLiteral("code=") + code.left(8), QStringLiteral("pairs=200")}, form);
        } catch (...) {
            if (!audit)
                admin.exec("RENAME TABLE liberacoes_log_fora TO liberacoes_log");
            throw;
        }
        // Restored as soon as the child ends, before the rows are built, since the later cases use
        // the same database.
        if (!audit)
            admin.exec("RENAME TABLE liberacoes_log_fora TO liberacoes_log");
        ReportRow row;
        row.caso = QStringLiteral("4 Liberar até gravado, raiz %1, %2")
                       .arg(code.left(8), audit ? QStringLiteral("com auditoria") : QStringLiteral("sem auditoria"));
        row.par =
            audit ? QStringLiteral("Connector/C na sessão que mantém: leitura com trava; auditoria + UPDATE + "
                                   "COMMIT numa troca")
                  : QStringLiteral("Connector/C na sessão que mantém: leitura com trava; UPDATE + COMMIT numa troca");
        row.setOurs(values(r[QStringLiteral("ours")]));
        row.setPeer(values(r[QStringLiteral("peer")]));
        row.meta = QStringLiteral("tempo <= 1,1x e < 5 ms");
        // Two limits again: a peer at 4 ms allows 4.4, while one at 4.8 would allow 5.28 and is
        // cut off just under 5.
        row.cumprida = row.oursMs <= 1.1 * row.peerMs && row.oursMs < 5;
        row.nota = QStringLiteral("%1 licenças por alteração; %2, Liberacao::Executar; o par envia os mesmos comandos "
                                  "nas mesmas duas trocas; cada alteração medida sozinha, nós e o par em turnos, "
                                  "cada um liberando e bloqueando")
                       .arg(r[QStringLiteral("rows")].toInt())
                       .arg(who);
        m_report.rows.push_back(row);
        // The bare statements, as a general tool would run them: what the button's guarantees cost.
        ReportRow bare = row;
        // Set against the general client running only the bare statements. It does less work than
        // the button, so the row shows the price of the lock and the audit line and carries no
        // verdict.
        bare.caso = row.caso + QStringLiteral(" (nota)");
        bare.par = QStringLiteral("cliente mariadb, só o UPDATE + COMMIT");
        bare.setPeer(values(r[QStringLiteral("client")]));
        bare.meta = QStringLiteral("nota, sem meta");
        bare.cumprida = -1;
        bare.nota = QStringLiteral("sem a leitura com trava nem a linha de auditoria, numa só troca por alteração; "
                                   "o cliente: média por alteração num roteiro de 400");
        m_report.rows.push_back(bare);
    }

    // Asks for the execution plans of the two statements with the root. A full scan would make the
    // times above depend on the number of customers, so the row is met only if both statements use
    // the index.
    const QJsonObject plan = child(QStringLiteral("explain"), 1, {QStringLiteral("code=") + code.left(8)});
    const bool selectOk = plan[QStringLiteral("selectUsesIndex")].toBool();
    const bool updateOk = plan[QStringLiteral("updateUsesIndex")].toBool();
    ReportRow p;
    p.caso = QStringLiteral("4 plano (EXPLAIN) de Filtrar e Liberar");
    p.meta = QStringLiteral("ambos pelo índice de cpfCnpj");
    p.cumprida = selectOk && updateOk;
    p.nota = QStringLiteral("SELECT: %1; UPDATE: %2; planos abaixo da tabela")
                 .arg(selectOk ? QStringLiteral("índice") : QStringLiteral("VARRE"),
                      updateOk ? QStringLiteral("índice") : QStringLiteral("VARRE"));
    m_report.rows.push_back(p);
    // The plans are printed line by line in the appendix, so that a verdict of a scan can be
    // understood from the report alone.
    m_report.appendix << QStringLiteral("EXPLAIN de Filtrar (raiz %1):").arg(code.left(8));
    for (const QJsonValue& line : plan[QStringLiteral("select")].toArray())
        m_report.appendix << QStringLiteral("  ") + line.toString();
    m_report.appendix << QStringLiteral("EXPLAIN de Liberar (raiz %1):").arg(code.left(8));
    for (const QJsonValue& line : plan[QStringLiteral("update")].toArray())
        m_report.appendix << QStringLiteral("  ") + line.toString();
}

// Painting, scrolling and start-up of the real window. One child measures the large and the small
// grid, and its series make three rows; start-up takes a new process per run, since that is the
// thing measured.
void Driver::guiCases()
{
    if (guiProgram.isEmpty()) {
        for (const QString& label :
             {QStringLiteral("5 pintar a grade"), QStringLiteral("6 partida até a janela cheia")}) {
            ReportRow row;
            row.caso = label;
            row.nota = QStringLiteral("não medido: --no-gui, ou tarvelo_bench_gui não foi compilado");
            m_report.rows.push_back(row);
        }
        return;
    }
    const QJsonObject paint = child(QStringLiteral("paint"), runs, {}, true);
    ReportRow screen;
    screen.caso = QStringLiteral("5 pintar uma tela da grade, %1 linhas").arg(paint[QStringLiteral("rows")].toInt());
    screen.par = QStringLiteral("a mesma grade com 100 linhas");
    screen.setOurs(values(paint[QStringLiteral("bigScreen")]));
    screen.setPeer(values(paint[QStringLiteral("smallScreen")]));
    screen.meta = QStringLiteral("tempo <= 1,2x");
    screen.cumprida = screen.oursMs <= 1.2 * screen.peerMs;
    screen.nota = QStringLiteral("offscreen");
    m_report.rows.push_back(screen);
    // Measured here with the grid but labelled as case 2. exec later orders the rows by the first
    // character of the label, which puts it beside the rows of sortCases, so a label has to begin
    // with its one-digit case number.
    ReportRow click;
    click.caso = QStringLiteral("2 clique no título da grade (TForm1, %1 linhas): repintar depois de ordenar")
                     .arg(paint[QStringLiteral("rows")].toInt());
    click.par = QStringLiteral("um passo de página (Page Down) da mesma grade, medido igual: até o fim da pintura");
    click.setOurs(values(paint[QStringLiteral("clickRepaint")]));
    click.setPeer(values(paint[QStringLiteral("pageRepaint")]));
    // No stall beyond the sort: the repaint costs no more than an ordinary step of the grid.
    click.meta = QStringLiteral("repintar <= um passo de página da mesma grade");
    click.cumprida = click.oursMs <= click.peerMs;
    click.nota = QStringLiteral("do fim da ordenação (ou da tecla) ao fim da pintura da grade, em turnos; ordenar "
                                "um resultado novo: %1 ms")
                     .arg(medianOf(paint[QStringLiteral("sortMs")]), 0, 'f', 1);
    m_report.rows.push_back(click);

    ReportRow scroll;
    scroll.caso = QStringLiteral("5 rolar por páginas, por página");
    scroll.par = QStringLiteral("a mesma grade com 100 linhas");
    scroll.setOurs(values(paint[QStringLiteral("bigPage")]));
    scroll.setPeer(values(paint[QStringLiteral("smallPage")]));
    scroll.meta = QStringLiteral("tempo <= 1,2x");
    scroll.cumprida = scroll.oursMs <= 1.2 * scroll.peerMs;
    scroll.nota = paint[QStringLiteral("scrollNote")].toString();
    m_report.rows.push_back(scroll);

    std::vector<double> startup, shown;
    // A short session on the demo database, only to find a code that the start-up case can filter
    // by.
    RawClient demo;
    demo.connect(Cases::settingsFor(config, demoDatabase), QByteArray(), false);
    // The join keeps customers that have a licence, and the pattern those with a document of 14
    // digits, so the filter has rows to paint. Ordering by idPessoa makes the choice the same in
    // each run. With no such customer the code comes out empty.
    const QString demoCode
        = demo.rows("SELECT LEFT(p.cpfCnpj, 8) FROM pessoas p JOIN licencas l ON(l.idPessoa = p.idPessoa) "
                    "WHERE p.cpfCnpj REGEXP '^[0-9]{14}$' ORDER BY p.idPessoa LIMIT 1")
              .value(0)
              .value(0);
    demo.close();
    for (int run = 0; run < runs; ++run) {
        say(QStringLiteral("caso startup"));
        // Taken after the progress message and just before the launch, so the figure covers
        // creating the process and loading its libraries as well as what the child itself does.
        const double spawned = monotonicMs();
        // Goes round child() because this case runs on the demo database and not on the measured
        // one. The child answers with moments on the shared clock, from which the launch moment is
        // subtracted.
        const QJsonObject r
            = ChildProcess::run(guiProgram, QStringLiteral("startup"), config, demoDatabase, 1,
                                {QStringLiteral("code=") + demoCode}, {QStringLiteral("QT_QPA_PLATFORM=offscreen")});
        startup.push_back(r[QStringLiteral("filledAt")].toDouble() - spawned);
        shown.push_back(r[QStringLiteral("shownAt")].toDouble() - spawned);
    }
    ReportRow start;
    start.caso = QStringLiteral("6 partida até a janela mostrada e cheia (demo)");
    start.setOurs(startup);
    start.meta = QStringLiteral("< 1000 ms");
    // An absolute limit with no peer. What is judged is the grid filled after a filter; the moment
    // the window was first painted goes only into the note.
    start.cumprida = start.oursMs < 1000;
    start.nota = QStringLiteral("do lançamento do processo: janela pintada em %1 ms, depois Filtrar da raiz %2 "
                                "pintado na grade")
                     .arg(Measure::median(shown), 0, 'f', 0)
                     .arg(demoCode);
    m_report.rows.push_back(start);
}

// Copies the run's configuration with the way to the server replaced: the delay link's local port,
// over TCP, encrypted and compressed. The file lives in the caller's temporary directory, so that
// directory has to outlast the processes that read it.
QString Driver::farConfig(const DelayLink& link, QTemporaryDir& dir) const
{
    QFile in(config);
    if (!in.open(QIODevice::ReadOnly))
        throw std::runtime_error("não foi possível ler a configuração");
    QByteArray text;
    for (const QByteArray& line : in.readAll().split('\n')) {
        // The old values are removed and not just followed by new ones, so that no key appears
        // twice and no socket path can lead round the link. The match is literal, key and equals
        // sign at the start of the line with no spaces.
        if (line.startsWith("socket=") || line.startsWith("host=") || line.startsWith("port=")
            || line.startsWith("tls=") || line.startsWith("compress="))
            continue;
        text += line + '\n';
    }
    // The keys go at the end of the copy and so belong to whichever section the file closes with.
    text += "host=127.0.0.1\nport=" + QByteArray::number(link.port()) + "\ntls=required\ncompress=true\n";
    const QString path = dir.filePath(QStringLiteral("far-%1.ini").arg(link.port()));
    QFile out(path);
    // The copied lines may hold the login, so access is narrowed to the owner before the first
    // byte is written. The file is flushed and closed as the method returns, which makes it
    // complete by the time a child opens it.
    if (!out.open(QIODevice::WriteOnly) || !out.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
        throw std::runtime_error("não foi possível escrever a configuração do enlace");
    out.write(text);
    return path;
}

// The mariadb client on a fresh encrypted, compressed connection, running a script: the whole
// process, as a general tool answers one statement.
double Driver::cliMs(const QString& options, const QByteArray& script) const
{
    return Cases::clientMs(options, {QStringLiteral("--ssl"), QStringLiteral("--compress"), database}, script);
}

// A desk far from its server: every action through a link that delays each byte by half a round
// trip each way, at 0, 25 and 100 ms of round trip; the extra time over the link at 0 ms, divided
// by the round trip, is the action's count of round trips.
void Driver::farCases(const QString& code)
{
    // A variable that is unset or not a number reads as 0, which is no usable port, and the case
    // is then reported as not measured.
    const quint16 server = quint16(qEnvironmentVariableIntValue("TARVELO_TEST_TLS_PORT"));
    if (guiProgram.isEmpty() || server == 0) {
        ReportRow row;
        row.caso = QStringLiteral("7 balcão longe do servidor");
        row.nota = QStringLiteral("não medido: precisa do servidor com TLS em TCP que scripts/bench.sh sobe, e das "
                                  "janelas (sem --no-gui)");
        m_report.rows.push_back(row);
        return;
    }
    QTemporaryDir dir(QDir::temp().filePath(QStringLiteral("tarvelo-far-XXXXXX")));
    // The order matters: the first must be 0, the base subtracted from the others, and the last
    // the longest, whose times fill the table. The code below reads that last one as at[2], so a
    // change in the number of entries has to be followed there.
    const QStringList delays = {QStringLiteral("0"), QStringLiteral("25"), QStringLiteral("100")};
    // The summaries for one delay. Rows choose their two columns by pointer to member, so a new
    // measurement needs a field here and a line where it is filled.
    struct Figures
    {
        Measure::Summary first, filter, commit, release, undoCommit, undo, rawFilter, rawCommit, rawScreen, cliFilter,
            cliCommit;
    };
    // Filled in the order of the delays, so the same index serves for both lists.
    std::vector<Figures> at;
    // The filter's statement with its parameter written in as a literal, because the command-line
    // client runs plain text. The semicolon ends it for that client.
    const QByteArray select =
        Statements::withLiteral(Statements::licenceFilter(), QStringLiteral("Codigo"), Comandos::ValorCodigo(code))
        + ";\n";
    // A new session once per process: the first filter and the client's fresh connection take turns,
    // one process each, so the machine's load weighs on both alike.
    const int firstRuns = std::max(runs, 11);
    for (const QString& delay : delays) {
        // Lives for one turn of the loop. The configuration and the client's options written below
        // point at its port and are of no use once it is gone.
        DelayLink link(server, delay.toDouble());
        const QString ini = farConfig(link, dir);
        say(QStringLiteral("caso far, %1 ms").arg(delay));
        // The long child of this delay: in one process it gives the first filter and the whole
        // series on the open session, ours and the raw client's.
        const QJsonObject r =
            ChildProcess::run(guiProgram, QStringLiteral("far"), ini, database, std::max(runs, 5),
                              {QStringLiteral("code=") + code}, {QStringLiteral("QT_QPA_PLATFORM=offscreen")});
        const ConnectionSettings settings = Cases::settingsFor(ini, database);
        const QString options = Cases::writeClientOptions(settings);
        // The long child's own first filter is the first sample, so the loop starts one process
        // fewer than it runs the client. At the default of 3 runs, firstRuns is 11: ten more
        // children and eleven client runs, eleven samples on each side.
        std::vector<double> first = {r[QStringLiteral("firstFilter")].toDouble()};
        std::vector<double> cliFilter, cliCommit;
        for (int run = 0; run < firstRuns; ++run) {
            cliFilter.push_back(cliMs(options, select));
            if (run + 1 < firstRuns)
                first.push_back(
                    ChildProcess::run(guiProgram, QStringLiteral("far"), ini, database, 1,
                                      {QStringLiteral("code=") + code},
                                      {QStringLiteral("QT_QPA_PLATFORM=offscreen")})[QStringLiteral("firstFilter")]
                        .toDouble());
        }
        // The direction alternates so that each UPDATE finds licences in the other state and has
        // something to write. Autocommit is turned off so that the COMMIT is what ends the
        // transaction, as in the button's own.
        for (int run = 0; run < std::max(runs, 5); ++run)
            cliCommit.push_back(
                cliMs(options, "SET autocommit = 0;\n"
                                   + Statements::withLiteral(Statements::releaseUpdate(run % 2 == 0),
                                                             QStringLiteral("Codigo"), Comandos::ValorCodigo(code))
                                   + ";\nCOMMIT;\n"));
        // The options were written for this link alone, and the link ends with this turn.
        QFile::remove(options);
        Figures f{};
        f.first = Measure::summarize(first);
        f.filter = Measure::summarize(values(r[QStringLiteral("filter")]));
        f.commit = Measure::summarize(values(r[QStringLiteral("commit")]));
        f.release = Measure::summarize(values(r[QStringLiteral("release")]));
        f.undoCommit = Measure::summarize(values(r[QStringLiteral("undoCommit")]));
        f.undo = Measure::summarize(values(r[QStringLiteral("undo")]));
        f.rawFilter = Measure::summarize(values(r[QStringLiteral("rawFilter")]));
        f.rawCommit = Measure::summarize(values(r[QStringLiteral("rawCommit")]));
        f.rawScreen = Measure::summarize(values(r[QStringLiteral("rawScreen")]));
        f.cliFilter = Measure::summarize(cliFilter);
        f.cliCommit = Measure::summarize(cliCommit);
        at.push_back(f);
    }
    // A count of round trips is a whole number measured with the link's own cost per trip in it (a
    // few ms, a fifth of a trip at 25 ms, as the peers show too): `trips` rows are met when it is
    // nearer to at most that many than to one more, and to at most the peer's (which sends the same
    // exchanges). `limit` rows are met at that measured count; a negative one is the peer's plus
    // that many.
    struct Goal
    {
        // Used with limit at 0 for actions whose exchanges can be counted, such as 2 for the
        // release until it is committed and 3 with the filter after it.
        double trips = 0;
        // Zero turns it off. A value of 1.5 is compared with the measured count as it stands; -1
        // stands for one trip more than the peer.
        double limit = 0;
    };
    // Builds one row from two columns of the figures. The time at each delay goes into the note,
    // the count of round trips is worked out for the delays above 0, and the table shows the
    // longest delay. One failed comparison is enough to miss the goal.
    auto row = [&](const QString& caso, Measure::Summary Figures::*ours, Measure::Summary Figures::*peer,
                   const QString& par, Goal goal) {
        ReportRow r;
        r.caso = caso;
        r.par = par;
        r.setOurs(at[2].*ours);
        r.setPeer(at[2].*peer);
        QStringList parts;
        bool met = true;
        for (std::size_t i = 0; i < at.size(); ++i) {
            QString part = QStringLiteral("%1 ms: %2 ms").arg(delays[int(i)]).arg((at[i].*ours).median, 0, 'f', 0);
            // The entry at 0 ms is only the base. Leaving it out also avoids dividing by its
            // delay.
            if (i > 0) {
                const double d = delays[int(i)].toDouble();
                // Subtracting the time at 0 ms removes the work that doesn't depend on distance.
                // With 6 ms at 0 and 58 ms at 25, the action takes (58 - 6) / 25 = 2.1 trips.
                const double trips = ((at[i].*ours).median - (at[0].*ours).median) / d;
                const double peerTrips = ((at[i].*peer).median - (at[0].*peer).median) / d;
                part += QStringLiteral(" = %1 idas e voltas (par %2)").arg(trips, 0, 'f', 1).arg(peerTrips, 0, 'f', 1);
                // Half a trip is the point where a count is nearer to the next whole number. For a
                // goal of 2, a count of 2.4 passes and 2.5 fails; with a peer at 1.8 the bar drops
                // to 2.3, and 2.4 fails as well.
                if (goal.trips > 0 && (trips >= goal.trips + 0.5 || trips >= peerTrips + 0.5))
                    met = false;
                // Taken as measured, without the half trip of tolerance: the limit of 1.5 already
                // holds the margin over a single exchange.
                if (goal.limit > 0 && trips > goal.limit)
                    met = false;
                // Counted whole, as the other counts: the link's own cost per trip is in both. The peer here
                // is a process of its own, whose start alone varies by a good part of a 25 ms trip on a
                // shared machine: judged where a trip outweighs that, at the longest.
                if (goal.limit < 0 && i + 1 == at.size() && trips >= peerTrips - goal.limit + 0.5)
                    met = false;
            }
            parts << part;
        }
        // Follows the same order as the tests above, so the goal printed is the one applied. A
        // negative limit has its sign turned for the text: -1 reads as the peer plus 1.
        r.meta = goal.trips > 0
                     ? QStringLiteral("<= %1 idas e voltas e <= par (contadas inteiras)").arg(goal.trips, 0, 'f', 1)
                 : goal.limit > 0 ? QStringLiteral("<= %1 idas e voltas").arg(goal.limit, 0, 'f', 1)
                                  : QStringLiteral("<= par + %1 idas e voltas (contadas inteiras, a %2 ms)")
                                        .arg(-goal.limit, 0, 'f', 0)
                                        .arg(delays.last());
        r.cumprida = met;
        r.nota = parts.join(QStringLiteral("; ")) + QStringLiteral("; tempos a 100 ms na tabela");
        m_report.rows.push_back(r);
    };
    const QString cli = QStringLiteral("cliente mariadb, conexão TLS nova");
    const QString kept = QStringLiteral("Connector/C na sessão que mantém");
    const QString change = QStringLiteral(", leitura com trava; auditoria + UPDATE + COMMIT (2 trocas)");
    // The last argument is the goal as trips and then limit. This first row takes one more trip
    // than the peer, since both open a new session but the peer is a separate program; the others
    // compare with a session already open and name their count of exchanges.
    row(QStringLiteral("7 longe: primeiro Filtrar (sessão nova), clique até a grade"), &Figures::first,
        &Figures::cliFilter, cli + QStringLiteral(" + o SELECT"), {0, -1});
    row(QStringLiteral("7 longe: Filtrar na sessão aberta, clique até a grade"), &Figures::filter, &Figures::rawFilter,
        kept + QStringLiteral(", a troca de Filtrar (1)"), {0, 1.5});
    row(QStringLiteral("7 longe: Liberar até gravado (Liberacao::Executar)"), &Figures::commit, &Figures::rawCommit,
        kept + change, {2, 0});
    row(QStringLiteral("7 longe: Liberar, clique até SIM na grade"), &Figures::release, &Figures::rawScreen,
        kept + change + QStringLiteral(" + Filtrar (1)"), {3, 0});
    row(QStringLiteral("7 longe: desfazer até gravado"), &Figures::undoCommit, &Figures::rawCommit,
        kept + QStringLiteral(", a mesma transação de Liberar:") + change.mid(1), {2, 0});
    row(QStringLiteral("7 longe: desfazer (Ctrl+Z) até a grade"), &Figures::undo, &Figures::rawScreen,
        kept + QStringLiteral(", a mesma transação de Liberar:") + change.mid(1) + QStringLiteral(" + Filtrar (1)"),
        {3, 0});
    // What a general tool on a fresh encrypted connection takes for the bare UPDATE and COMMIT.
    ReportRow bare;
    bare.caso = QStringLiteral("7 longe: Liberar (nota)");
    bare.par = cli + QStringLiteral(", só o UPDATE + COMMIT");
    bare.setOurs(at[2].release);
    bare.setPeer(at[2].cliCommit);
    bare.meta = QStringLiteral("nota, sem meta");
    bare.nota = QStringLiteral("nós: clique até SIM na grade; o cliente: processo, conexão TLS e os dois comandos");
    m_report.rows.push_back(bare);

    // The picker's list at 100 ms and 20 Mbit/s: from the click on ". . ." to its first screen.
    {
        // The third argument limits the link's rate as well. A list is large enough for the rate
        // to matter, which the small results of the rows above are not.
        DelayLink link(server, 100, 20e6);
        const QString ini = farConfig(link, dir);
        std::vector<double> first;
        for (int run = 0; run < runs; ++run) {
            say(QStringLiteral("caso lookup.open, 100 ms e 20 Mbit/s"));
            const QJsonObject o = ChildProcess::run(guiProgram, QStringLiteral("lookup.open"), ini, database, 1, {},
                                                    {QStringLiteral("QT_QPA_PLATFORM=offscreen")});
            // Only the time to the first screen is kept. Each run is a new process, so no list
            // read earlier can help it.
            first.push_back(o[QStringLiteral("firstMs")].toDouble());
        }
        ReportRow r;
        r.caso = QStringLiteral("7 longe: \". . .\" até a primeira tela, 100 ms e 20 Mbit/s");
        r.setOurs(first);
        r.meta = QStringLiteral("<= 500 ms");
        r.cumprida = r.oursMs <= 500;
        r.nota = QStringLiteral("sessão aberta antes do clique, como a de quem já filtrou");
        m_report.rows.push_back(r);
    }
}

// A support floor: N desks on one server, each on its own session running the release rules, at a
// person's pace on a few shared roots (so that they meet on the same licences) and as fast as each
// can on many (the server's ceiling). Each run ends with the audit check of what the desks were told.
void Driver::desksCases()
{
    // One pace of working: how the desks act, on how many roots, for how long, and the text for
    // the report.
    struct Mode
    {
        QString pace;
        // Few roots make the desks meet on the same licences and wait for each other's locks; many
        // spread them out, so that the server's own limit shows.
        int roots;
        double seconds;
        QString label;
    };
    // The fast rounds last half as long but at least a second: 12 gives 6, and 1 stays at 1
    // instead of 0.5.
    const std::vector<Mode> modes = {
        {QStringLiteral("person"), 8, deskSeconds, QStringLiteral("ritmo de pessoa (1 ação/s cada, 8 raízes)")},
        {QStringLiteral("fast"), 1024, std::max(1.0, deskSeconds / 2), QStringLiteral("o mais rápido possível")},
    };
    // Heading of the detailed listing. Its columns follow the order of the values appended at the
    // end of the loop, so the two must be changed together.
    m_report.appendix
        << QString()
        << QStringLiteral("Muitos balcões (caso 8): balcões | modo | alterações/s | mediana ms | p99 ms | "
                          "máx ms | até travar e ler, mediana ms | esperas por trava (servidor) | espera total ms | "
                          "tempo esgotado | novas tentativas | deadlocks | não gravadas | incertas | CPU do servidor "
                          "ms por alteração (parte do tempo) | auditoria");
    // Base for the p99 goal, set when the round of one desk at a person's pace has run. If 1 isn't
    // among the desk counts it stays NAN and that goal is left out.
    double singleMedian = NAN;
    for (const Mode& mode : modes) {
        for (int n : desks) {
            const QJsonObject r =
                child(QStringLiteral("desks"), 1,
                      {QStringLiteral("desks=%1").arg(n), QStringLiteral("pace=") + mode.pace,
                       QStringLiteral("seconds=%1").arg(mode.seconds), QStringLiteral("roots=%1").arg(mode.roots)});
            // Reads a figure by its key; one the child didn't send comes out as 0.
            const auto number = [&](const char* key) { return r[QLatin1String(key)].toDouble(); };
            const bool person = mode.pace == QLatin1String("person");
            if (person && n == 1)
                singleMedian = number("medianMs");
            ReportRow row;
            row.caso = QStringLiteral("8 %1 balcão(ões) ao mesmo tempo, %2").arg(n).arg(mode.label);
            row.oursMs = number("medianMs");
            row.meta = QStringLiteral("nada perdido nem dobrado");
            // The first condition is correctness: the audit table must agree with what the desks
            // were told. No speed makes up for a failed check.
            row.cumprida = r[QStringLiteral("auditOk")].toBool();
            // The latency goal falls only on the largest round at a person's pace. It needs more
            // than one desk, as a single one would be compared with itself, and a base measured
            // earlier in the loop. A single-desk median of 2 ms allows a p99 of 20.
            if (person && n == desks.back() && n > 1 && !std::isnan(singleMedian)) {
                row.par = QStringLiteral("1 balcão, ritmo de pessoa: mediana");
                row.peerMs = singleMedian;
                row.meta += QStringLiteral("; p99 <= 10x a mediana de 1 balcão");
                row.cumprida = row.cumprida && number("p99Ms") <= 10 * singleMedian;
            }
            // The markers are filled one by one, lowest number first, so the order of the arg
            // calls is the order of the numbers. A figure added in the middle means renumbering
            // those after it.
            row.nota = QStringLiteral("%1 alterações/s; mediana até gravado na coluna nós ms, p99 %2 ms; %3 ações em "
                                      "%4 s (%5 liberar/bloquear, %6 desfazer) em %7 raízes, %8 licenças; esperas por "
                                      "trava no servidor %9 (%10 ms no total), %11 por tempo esgotado; novas "
                                      "tentativas %12, deadlocks %13; não gravadas %14, incertas %15; %16; até "
                                      "travar e ler: mediana %17 ms, p99 %18 ms; servidor: %19 ms de CPU por "
                                      "alteração, %20% do tempo, %21 MB residentes")
                           .arg(number("perSecond"), 0, 'f', 1)
                           .arg(number("p99Ms"), 0, 'f', 1)
                           .arg(r[QStringLiteral("actions")].toInt())
                           .arg(number("seconds"), 0, 'f', 1)
                           .arg(r[QStringLiteral("changes")].toInt())
                           .arg(r[QStringLiteral("undos")].toInt())
                           .arg(r[QStringLiteral("roots")].toInt())
                           .arg(r[QStringLiteral("licences")].toInt())
                           .arg(number("lockWaits"), 0, 'f', 0)
                           .arg(number("lockWaitMs"), 0, 'f', 0)
                           .arg(r[QStringLiteral("lockTimeouts")].toInt())
                           .arg(r[QStringLiteral("retries")].toInt())
                           .arg(number("deadlocks"), 0, 'f', 0)
                           .arg(r[QStringLiteral("notWritten")].toInt())
                           .arg(r[QStringLiteral("unknown")].toInt())
                           .arg(r[QStringLiteral("audit")].toString())
                           .arg(number("lockedMedianMs"), 0, 'f', 2)
                           .arg(number("lockedP99Ms"), 0, 'f', 1)
                           .arg(number("serverCpuMsPerChange"), 0, 'f', 2)
                           .arg(100 * number("serverCpuShare"), 0, 'f', 0)
                           .arg(number("serverRssMb"), 0, 'f', 0);
            // Only the first error is quoted, to keep the note readable.
            const QJsonArray errors = r[QStringLiteral("errors")].toArray();
            if (!errors.isEmpty())
                row.nota += QStringLiteral("; erros: ") + errors.first().toString();
            m_report.rows.push_back(row);
            m_report.appendix << QStringLiteral(
                                     "  %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 | %9 | %10 | %11 | %12 | %13 | %14 | "
                                     "%15 (%16%) | %17")
                                     .arg(n)
                                     .arg(mode.pace)
                                     .arg(number("perSecond"), 0, 'f', 1)
                                     .arg(number("medianMs"), 0, 'f', 2)
                                     .arg(number("p99Ms"), 0, 'f', 2)
                                     .arg(number("maxMs"), 0, 'f', 1)
                                     .arg(number("lockedMedianMs"), 0, 'f', 2)
                                     .arg(number("lockWaits"), 0, 'f', 0)
                                     .arg(number("lockWaitMs"), 0, 'f', 0)
                                     .arg(r[QStringLiteral("lockTimeouts")].toInt())
                                     .arg(r[QStringLiteral("retries")].toInt())
                                     .arg(number("deadlocks"), 0, 'f', 0)
                                     .arg(r[QStringLiteral("notWritten")].toInt())
                                     .arg(r[QStringLiteral("unknown")].toInt())
                                     .arg(number("serverCpuMsPerChange"), 0, 'f', 2)
                                     .arg(100 * number("serverCpuShare"), 0, 'f', 0)
                                     .arg(r[QStringLiteral("auditOk")].toBool() ? QStringLiteral("ok")
                                                                                : QStringLiteral("FALHOU"));
        }
    }
}

// The customer's history: the first screen for a root with a long history, on the local server and
// at the far desk through the delay link, where it is one exchange.
void Driver::historyCases(const QString& code)
{
    // Long enough that reading the whole history for one screen would show in the time.
    constexpr int kChanges = 10000;
    const QString root = code.left(8);
    {
        // Runs even with --skip-seed, and in a block of its own so that the session is gone before
        // the child starts. exec calls this method last, so what is written here doesn't weigh on
        // the other cases.
        RawClient client;
        client.connect(Cases::settingsFor(config, database), QByteArray(), false);
        HistoryCases::seed(client, root, kChanges);
    }
    const QStringList args = {QStringLiteral("code=") + root};
    // A few milliseconds each: many runs, in turns with the peer, steady the median.
    const QJsonObject local = child(QStringLiteral("history"), std::max(runs, 101), args);
    ReportRow r;
    r.caso = QStringLiteral("9 histórico de uma raiz com %1 alterações: primeira tela").arg(kChanges);
    r.par = QStringLiteral("Connector/C, a mesma troca (módulos + histórico + ROLLBACK), as mesmas linhas");
    r.setOurs(values(local[QStringLiteral("ours")]));
    r.setPeer(values(local[QStringLiteral("peer")]));
    r.meta = QStringLiteral("<= 1,1x");
    r.cumprida = r.oursMs <= 1.1 * r.peerMs;
    r.nota = QStringLiteral("%1 linhas na primeira leitura, de %2; as 25 da primeira tela descritas (quando, o que, "
                            "módulos, quem)")
                 .arg(local[QStringLiteral("rows")].toInt())
                 .arg(local[QStringLiteral("total")].toInt());
    m_report.rows.push_back(r);

    // Only the TLS port is asked for here, unlike in farCases, because this case runs in this
    // program and needs no window.
    const quint16 server = quint16(qEnvironmentVariableIntValue("TARVELO_TEST_TLS_PORT"));
    if (server == 0) {
        ReportRow far;
        far.caso = QStringLiteral("9 longe: histórico, primeira tela");
        far.nota = QStringLiteral("não medido: precisa do servidor com TLS em TCP que scripts/bench.sh sobe");
        m_report.rows.push_back(far);
        return;
    }
    QTemporaryDir dir(QDir::temp().filePath(QStringLiteral("tarvelo-far-XXXXXX")));
    const QStringList delays = {QStringLiteral("0"), QStringLiteral("25"), QStringLiteral("100")};
    // Medians by delay, in the order of the list, for the differences below.
    std::vector<double> ours, peer;
    // Replaced at each delay, so after the loop they hold the series of the last one, 100 ms,
    // which is what the table shows.
    std::vector<double> oursFar, peerFar;
    for (const QString& delay : delays) {
        DelayLink link(server, delay.toDouble());
        say(QStringLiteral("caso history, %1 ms").arg(delay));
        // A count of round trips is a difference of two medians: more runs than a few steady both.
        const QJsonObject o = ChildProcess::run(program(), QStringLiteral("history"), farConfig(link, dir), database,
                                                std::max(runs, 11), args);
        ours.push_back(medianOf(o[QStringLiteral("ours")]));
        peer.push_back(medianOf(o[QStringLiteral("peer")]));
        oursFar = values(o[QStringLiteral("ours")]);
        peerFar = values(o[QStringLiteral("peer")]);
    }
    ReportRow far;
    far.caso = QStringLiteral("9 longe: histórico, primeira tela");
    far.par = QStringLiteral("Connector/C na sessão que mantém, a mesma troca (1)");
    far.setOurs(oursFar);
    far.setPeer(peerFar);
    far.meta = QStringLiteral("1 ida e volta e <= par (contadas inteiras)");
    QStringList parts;
    bool met = true;
    for (int i = 0; i < delays.size(); ++i) {
        QString part = QStringLiteral("%1 ms: %2 ms").arg(delays[i]).arg(ours[std::size_t(i)], 0, 'f', 0);
        if (i > 0) {
            const double d = delays[i].toDouble();
            // Same reckoning as in farCases: 5 ms at no delay and 108 ms at 100 give 1.03 trips.
            // The base is the first entry, which must stay the 0 ms one.
            const double trips = (ours[std::size_t(i)] - ours[0]) / d;
            const double peerTrips = (peer[std::size_t(i)] - peer[0]) / d;
            part += QStringLiteral(" = %1 idas e voltas (par %2)").arg(trips, 0, 'f', 1).arg(peerTrips, 0, 'f', 1);
            // One exchange is the goal, so anything nearer to two fails, as does half a trip more
            // than the peer. Both delays have to pass, for met is only ever lowered.
            met = met && trips < 1.5 && trips < peerTrips + 0.5;
        }
        parts << part;
    }
    far.cumprida = met;
    far.nota = parts.join(QStringLiteral("; ")) + QStringLiteral("; tempos a 100 ms na tabela");
    m_report.rows.push_back(far);
}

// Seeds if asked, finds the probe customer, runs the cases one after another and then prints and
// saves the report. The result is 0 when the run was completed, whether or not the goals were met;
// failures leave as exceptions and main turns them into an exit code.
int Driver::exec()
{
    const ConnectionSettings settings = Cases::settingsFor(config, database);
    // From here on the name is the one actually in use, even if the option was left out.
    database = settings.database;
    // The demo name keeps the t_ prefix either way: t_x gives t_x_demo, and a name without the
    // prefix gives t_bench_demo.
    if (demoDatabase.isEmpty())
        demoDatabase = database.startsWith(QLatin1String("t_")) ? database + QStringLiteral("_demo")
                                                                : QStringLiteral("t_bench_demo");
    // When this is skipped, both databases must be there already, as the start-up case reads the
    // demo one.
    if (seed)
        seedData(settings);

    RawClient client;
    client.connect(settings, QByteArray(), false);
    // Counted in the database and not taken from the option, since data loaded earlier may be of
    // another size.
    const int count = client.rows("SELECT COUNT(*) FROM pessoas").value(0).value(0).toInt();
    const long long licences = client.rows("SELECT COUNT(*) FROM licencas").value(0).value(0).toLongLong();
    // The generator is asked with the counted size, so it names the customer it would have chosen
    // when it made that data.
    const int probe = DataGenerator(count).probeCustomer();
    const QString code
        = client.rows("SELECT cpfCnpj FROM pessoas WHERE idPessoa = " + QByteArray::number(probe)).value(0).value(0);
    const QString version = QString::fromUtf8(mysql_get_server_info(client.handle()));
    // The server's estimate, hence the tilde before it in the report; an exact count would have to
    // read the whole index. No row here means that there is no audit table.
    const auto audit = client.rows("SELECT TABLE_ROWS FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
                                   "AND TABLE_NAME = 'liberacoes_log'");
    m_auditRows = audit.isEmpty() ? QStringLiteral("0 (sem tabela)") : QStringLiteral("~") + audit.value(0).value(0);
    client.close();
    // The cases cut the root from the first 8 digits and expect a full code of 14. Stopping here
    // gives a clear message in place of filters that find nothing; an empty table ends here too,
    // with an empty code.
    if (code.size() != 14)
        throw std::runtime_error("o cliente de prova não tem um CNPJ de 14 dígitos: os dados não são do gerador");

    m_report.header
        << QStringLiteral("Tarvelo, benchmark de %1").arg(QDateTime::currentDateTime().toString(Qt::ISODate))
        << machineLine()
        << QStringLiteral("servidor: MariaDB %1 descartável, %2, protocolo %3")
               .arg(version,
                    settings.host.isEmpty() ? QStringLiteral("socket local")
                                            : QStringLiteral("TCP em %1").arg(settings.host),
                    settings.compress ? QStringLiteral("comprimido") : QStringLiteral("sem compressão"))
        << QStringLiteral("dados: %1 clientes, %2 licenças, %3 cidades (semente fixa)")
               .arg(count)
               .arg(licences)
               .arg(DataGenerator::kCities)
        << QStringLiteral(
               "tempos: mediana das execuções (coluna execuções; --runs %1, ao menos 101 nas linhas de menos "
               "de um milissegundo), com p10–p90 ao lado; nós e os pares em turnos, execução a execução; "
               "memória: pico residente (VmHWM) de cada caso no seu próprio processo, acima do processo "
               "conectado ocioso")
               .arg(runs);
    // Read before the first case and again after the last, so a reader can tell whether the
    // machine was busy with something else.
    const QString loadBefore = loadAverage();

    // Goes before lookupCases, which quotes the raw time stored by it.
    openCases();
    lookupCases();
    sortCases();
    searchCase();
    releaseCases(code);
    guiCases();
    farCases(code);
    desksCases();
    // Kept at the end because it adds a long history for the probe customer's root, which the
    // earlier cases filter by.
    historyCases(code);
    m_report.header << QStringLiteral("carga da máquina (loadavg 1/5/15 min): %1 no início, %2 no fim")
                           .arg(loadBefore, loadAverage());

    // Grouped by case number; within a case, in the order measured.
    std::stable_sort(m_report.rows.begin(), m_report.rows.end(),
                     [](const ReportRow& a, const ReportRow& b) { return a.caso.left(1) < b.caso.left(1); });
    const QString text = m_report.text();
    // Written as UTF-8 bytes directly, so the accents don't depend on the locale of the terminal.
    std::fwrite(text.toUtf8().constData(), 1, std::size_t(text.toUtf8().size()), stdout);
    // Flushed before the message below, which goes to the other stream, so that the table comes
    // first when both reach the same terminal.
    std::fflush(stdout);
    const QStringList written = m_report.write(outDir);
    say(QStringLiteral("resultados em %1 e %2").arg(written.value(0), written.value(1)));
    return 0;
}

} // namespace

// One program with two roles. With --child it runs a single case and reports it to the process
// that started it; otherwise it reads the options, checks them and drives the whole benchmark.
// Exit code 2 stands for options that can't be used and 1 for a run that failed.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // Tested before the option parser is set up: the child's arguments are not among the options
    // declared below, and process() ends the program at an option it doesn't know.
    if (arguments.contains(QStringLiteral("--child")))
        return ChildProcess::main(arguments, [](const QString& name, const CaseContext& context) {
            // The history cases are looked up first and then the general ones. The window's cases
            // are in neither, as they belong to the other program.
            if (HistoryCases::has(name))
                return HistoryCases::run(name, context);
            if (!Cases::has(name))
                throw std::runtime_error(("caso desconhecido: " + name).toStdString());
            return Cases::run(name, context);
        });

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Benchmark do Tarvelo contra o Connector/C e o QtSql."));
    parser.addHelpOption();
    const QCommandLineOption customersOption(QStringLiteral("customers"), QStringLiteral("clientes a gerar"),
                                             QStringLiteral("N"), QStringLiteral("1000000"));
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("execuções por caso (mediana)"),
                                        QStringLiteral("R"), QStringLiteral("3"));
    const QCommandLineOption configOption(
        QStringLiteral("config"), QStringLiteral("INI da conexão (padrão: TARVELO_CONFIG)"), QStringLiteral("arquivo"));
    const QCommandLineOption databaseOption(QStringLiteral("database"),
                                            QStringLiteral("banco a semear e medir (padrão: o do INI)"),
                                            QStringLiteral("nome"));
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("pasta dos resultados"),
                                       QStringLiteral("pasta"), QStringLiteral(TARVELO_SOURCE_DIR "/bench/results"));
    const QCommandLineOption skipSeedOption(QStringLiteral("skip-seed"), QStringLiteral("usa os dados já carregados"));
    const QCommandLineOption noGuiOption(QStringLiteral("no-gui"), QStringLiteral("pula os casos da janela"));
    const QCommandLineOption desksOption(QStringLiteral("desks"),
                                         QStringLiteral("quantos balcões ao mesmo tempo, em ordem (caso 8)"),
                                         QStringLiteral("N,N,..."), QStringLiteral("1,8,32,64"));
    const QCommandLineOption deskSecondsOption(
        QStringLiteral("desk-seconds"),
        QStringLiteral("segundos de cada rodada ao ritmo de pessoa; a metade para as rodadas rápidas (caso 8)"),
        QStringLiteral("S"), QStringLiteral("12"));
    parser.addOptions({customersOption, runsOption, configOption, databaseOption, outOption, skipSeedOption,
                       noGuiOption, desksOption, deskSecondsOption});
    // Answers --help and unknown options by itself and ends the program there.
    parser.process(app);

    Driver driver;
    driver.customers = parser.value(customersOption).toInt();
    // At least one run, also when the text isn't a number and reads as 0, since the medians need a
    // sample.
    driver.runs = std::max(1, parser.value(runsOption).toInt());
    driver.config = parser.isSet(configOption) ? parser.value(configOption) : qEnvironmentVariable("TARVELO_CONFIG");
    driver.database = parser.value(databaseOption);
    driver.outDir = parser.value(outOption);
    driver.seed = !parser.isSet(skipSeedOption);
    // The defaults are removed first, or the counts typed by the user would be added to them.
    driver.desks.clear();
    for (const QString& n : parser.value(desksOption).split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (n.toInt() > 0)
            driver.desks << n.toInt();
    // "8,x,0,1" keeps 8 and 1, which are put in the ascending order that desksCases depends on.
    std::sort(driver.desks.begin(), driver.desks.end());
    driver.deskSeconds = parser.value(deskSecondsOption).toDouble();
    // Looked for beside this executable. If it wasn't built, the run goes on as with --no-gui, and
    // the report says what was left out.
    const QString gui = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tarvelo_bench_gui"));
    if (!parser.isSet(noGuiOption) && QFileInfo(gui).isExecutable())
        driver.guiProgram = gui;
    if (driver.config.isEmpty()) {
        say(QStringLiteral("sem configuração: passe --config ou defina TARVELO_CONFIG"));
        return 2;
    }
    // Also catches text that isn't a number: such desk counts were dropped above, and such seconds
    // read as 0.
    if (driver.desks.isEmpty() || driver.deskSeconds < 1) {
        say(QStringLiteral("--desks precisa de ao menos um número de balcões, e --desk-seconds de ao menos 1"));
        return 2;
    }
    if (driver.customers < 10) {
        say(QStringLiteral("--customers precisa ser pelo menos 10"));
        return 2;
    }
    // An exception from seeding or from a case ends the run here. The table is printed and saved
    // only at the end of exec, so a run that stops midway leaves its message and no report.
    try {
        return driver.exec();
    } catch (const std::exception& e) {
        say(QString::fromUtf8(e.what()));
        return 1;
    }
}
