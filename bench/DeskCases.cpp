#include "DeskCases.h"
#include "Comandos.h"

#include "DeskAudit.h"
#include "Liberacao.h"
#include "Measure.h"
#include "RawClient.h"
#include "TZConnection.h"
#include "WriteTransaction.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

enum class Pace { Person, Fast };

// What one desk did and was told, kept by its own thread and read once every thread has ended.
struct DeskLog
{
    std::vector<double> committedMs;
    // Of those, the part up to the rows locked and read (the first exchange, and the tries before the
    // last), and the rest: the write exchange with its COMMIT.
    std::vector<double> lockedMs;
    std::vector<DeskAudit::Written> written;
    std::vector<DeskAudit::Undo> undos;
    int actions = 0;
    int notWritten = 0;
    int unknown = 0;
    int lockTimeouts = 0;
    int conflicts = 0;
    int retries = 0;
    QStringList errors;
};

// CNPJ roots spread over the whole customer list, the same on every run: customers at even steps
// of their ids, the first `count` distinct roots of those with a 14-digit CNPJ.
QStringList pickRoots(RawClient& client, int count)
{
    const qint64 last = client.rows("SELECT COALESCE(MAX(idPessoa), 0) FROM pessoas").value(0).value(0).toLongLong();
    const int samples = count * 4;
    QByteArray ids;
    for (int k = 0; k < samples; ++k) {
        if (!ids.isEmpty())
            ids += ',';
        ids += QByteArray::number(1 + qint64(k) * last / samples);
    }
    static const QRegularExpression cnpj(QStringLiteral("^[0-9]{14}$"));
    QStringList roots;
    for (const QStringList& row :
         client.rows("SELECT cpfCnpj FROM pessoas WHERE idPessoa IN (" + ids + ") ORDER BY idPessoa")) {
        const QString code = row.value(0);
        if (cnpj.match(code).hasMatch() && !roots.contains(code.left(8)))
            roots << code.left(8);
        if (roots.size() == count)
            break;
    }
    if (roots.isEmpty())
        throw std::runtime_error("nenhuma raiz de CNPJ nos dados");
    return roots;
}

// The flags of every licence each root reaches, by the same condition the rules lock and update
// by, so that the check and the desks speak of the same licences.
DeskAudit::Flags readFlags(RawClient& client, const QStringList& roots,
                           QHash<QString, std::vector<quint32>>* licencesOf = nullptr)
{
    const QString sql = QStringLiteral("SELECT l.idLicenca, l.atualizar FROM licencas l WHERE l.idPessoa IN "
                                       "(SELECT p.idPessoa FROM pessoas p WHERE %1)")
                            .arg(Comandos::CondicaoCodigo());
    DeskAudit::Flags flags;
    constexpr int kPerExchange = 100;
    for (int from = 0; from < roots.size(); from += kPerExchange) {
        const QStringList chunk = roots.mid(from, kPerExchange);
        QList<QByteArray> statements;
        for (const QString& root : chunk)
            statements << client.bind(sql, {{QStringLiteral("Codigo"), Comandos::ValorCodigo(root)}});
        statements << "ROLLBACK";
        const QList<QList<QStringList>> results = client.exchange(statements);
        for (int i = 0; i < chunk.size(); ++i) {
            if (licencesOf)
                (*licencesOf)[chunk[i]]; // a root of customers without licences is still one the desks use
            for (const QStringList& row : results[i]) {
                const quint32 id = row.value(0).toUInt();
                flags[id] = row.value(1).isNull() ? QByteArray() : row.value(1).toUtf8();
                if (licencesOf)
                    (*licencesOf)[chunk[i]].push_back(id);
            }
        }
    }
    return flags;
}

// The server's own count of row lock waits, their total time and its deadlocks, since it started.
struct LockStatus
{
    double waits = 0;
    double waitMs = 0;
    double deadlocks = 0;
};

LockStatus lockStatus(RawClient& client)
{
    LockStatus status;
    for (const QStringList& row :
         client.rows("SHOW GLOBAL STATUS WHERE Variable_name IN ('Innodb_row_lock_waits', 'Innodb_row_lock_time', "
                     "'Innodb_deadlocks')")) {
        const double value = row.value(1).toDouble();
        if (row.value(0).compare(QLatin1String("Innodb_row_lock_waits"), Qt::CaseInsensitive) == 0)
            status.waits = value;
        else if (row.value(0).compare(QLatin1String("Innodb_row_lock_time"), Qt::CaseInsensitive) == 0)
            status.waitMs = value;
        else
            status.deadlocks = value;
    }
    return status;
}

// The server's CPU time and resident memory, where it runs on this machine (the benchmark's own
// server); NaN elsewhere.
struct ServerUse
{
    double cpuMs = NAN;
    double rssMb = NAN;
};

ServerUse serverUse(RawClient& client)
{
    ServerUse use;
    QFile pidFile(client.rows("SELECT @@pid_file").value(0).value(0));
    if (!pidFile.open(QIODevice::ReadOnly))
        return use;
    const QByteArray pid = pidFile.readAll().trimmed();
    QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
    QFile status(QStringLiteral("/proc/%1/status").arg(QString::fromLatin1(pid)));
    if (!stat.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
        return use;
    // Fields 14 and 15 (user and system time, in clock ticks) after the command's closing parenthesis.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = double(sysconf(_SC_CLK_TCK));
    if (fields.size() > 12)
        use.cpuMs = (fields[11].toDouble() + fields[12].toDouble()) * 1000 / ticks;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            use.rssMb = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return use;
}

void noteError(DeskLog& log, const QString& text)
{
    if (log.errors.size() < 3)
        log.errors << text.left(200);
}

// One desk: a release, a block, or the undo of its own last change (as Ctrl+Z undoes the last
// one), on a root drawn at random; at a person's pace one a second from a moment of its own within
// the first second, or else each right after the last.
void runDesk(TZConnection& connection, const QStringList& roots, Pace pace, unsigned seed, Clock::time_point start,
             Clock::time_point end, DeskLog& log)
{
    std::mt19937 random(seed);
    int tries = 0;
    Clock::time_point lockedAt;
    Liberacao::Ganchos hooks;
    hooks.antesDoCommit = [&](TZConnection&) {
        ++tries;
        lockedAt = Clock::now();
    };
    std::optional<Liberacao::Resultado> last;
    Clock::time_point next = start;
    if (pace == Pace::Person)
        next += std::chrono::milliseconds(random() % 1000);
    for (;;) {
        std::this_thread::sleep_until(next);
        if (Clock::now() >= end)
            break;
        const unsigned roll = random() % 10;
        const bool undo = last && !last->anteriores.empty() && roll < 2;
        tries = 0;
        const Clock::time_point started = Clock::now();
        const auto committed = [&] {
            using Ms = std::chrono::duration<double, std::milli>;
            log.committedMs.push_back(Ms(Clock::now() - started).count());
            log.lockedMs.push_back(Ms(lockedAt - started).count());
        };
        try {
            if (undo) {
                const Liberacao::Desfeito desfeito = Liberacao::Desfazer(connection, *last, hooks);
                committed();
                // Its row's id, which only this session knows: the check needs it to tell what the undo
                // restored. An answer that never came was settled on another session: not known then.
                quint64 rowId = 0;
                if (desfeito.nota.isEmpty()) {
                    try {
                        rowId = connection.FirstValue("SELECT LAST_INSERT_ID()").toULongLong();
                    } catch (const EDatabaseError& e) {
                        noteError(log, e.message());
                    }
                }
                log.undos.push_back({rowId, last->marca});
                last.reset();
            } else {
                const QString root = roots[int(random() % unsigned(roots.size()))];
                const bool release = roll % 2 == 0;
                Liberacao::Resultado result = Liberacao::Executar(connection, root, release, hooks);
                committed();
                log.written.push_back({result.marca, root, release});
                last = std::move(result);
            }
        } catch (const Liberacao::EGravadaEmParte& e) {
            // A cluster's partial commit: what stands is written, and the desk can undo it.
            log.written.push_back({e.Gravada().marca, e.Gravada().codigo, e.Gravada().liberar});
            last = e.Gravada();
            noteError(log, e.message());
        } catch (const EUnsettledWrite& e) {
            if (e.outcome() == WriteTransaction::Outcome::Unknown) {
                ++log.unknown;
                last.reset();
            } else {
                ++log.notWritten;
            }
            noteError(log, e.message());
        } catch (const EDatabaseError& e) {
            ++log.notWritten;
            if (e.kind() == EDatabaseError::Kind::LockWaitTimeout)
                ++log.lockTimeouts;
            else if (e.kind() == EDatabaseError::Kind::Conflict)
                ++log.conflicts;
            noteError(log, e.message());
        } catch (const std::exception& e) {
            ++log.notWritten;
            noteError(log, QString::fromUtf8(e.what()));
        }
        // A try whose locking read met a deadlock never reaches the hook: the server's count of
        // deadlocks tells of those.
        log.retries += std::max(0, tries - 1);
        ++log.actions;
        if (pace == Pace::Person)
            next = std::max(next + std::chrono::seconds(1), Clock::now());
        else
            next = Clock::now();
    }
}

double percentile(std::vector<double> values, double q)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t rank = std::size_t(std::ceil(q * double(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

} // namespace

QJsonObject DeskCases::run(const CaseContext& context)
{
    const int desks = std::max(1, context.arg(QStringLiteral("desks"), QStringLiteral("1")).toInt());
    const Pace pace = context.arg(QStringLiteral("pace")) == QLatin1String("fast") ? Pace::Fast : Pace::Person;
    const double seconds = std::max(0.5, context.arg(QStringLiteral("seconds"), QStringLiteral("10")).toDouble());
    const int rootCount = std::max(1, context.arg(QStringLiteral("roots"), QStringLiteral("8")).toInt());

    RawClient admin;
    admin.connect(context.settings, QByteArray(), true);
    const QStringList roots = pickRoots(admin, rootCount);
    DeskAudit::Input audit;
    audit.before = readFlags(admin, roots, &audit.licencesOf);
    const quint64 firstId =
        admin.rows("SELECT COALESCE(MAX(id), 0) FROM liberacoes_log").value(0).value(0).toULongLong();
    admin.exec("ROLLBACK");

    // Sessions opened one after another before any desk starts: the client library is loaded once,
    // and the figures are of changes, not of logins.
    std::vector<std::unique_ptr<TZConnection>> connections;
    for (int d = 0; d < desks; ++d) {
        connections.push_back(std::make_unique<TZConnection>());
        connections.back()->SetSettings(context.settings);
        connections.back()->Connect();
        // An operator filters before changing anything: that read also tells the session whether the
        // audit table is there, which a desk's first change would otherwise ask on the clock.
        Auditoria::LerUltimaAlteracao(*connections.back(), Comandos::SelecionarUltimaAlteracaoDoCodigo(
                                                               *connections.back(), roots[d % roots.size()]));
    }
    const LockStatus lockBefore = lockStatus(admin);
    const ServerUse serverBefore = serverUse(admin);
    std::vector<DeskLog> logs(std::size_t(desks), DeskLog{});
    const Clock::time_point start = Clock::now() + std::chrono::milliseconds(100);
    const Clock::time_point end = start + std::chrono::milliseconds(qint64(seconds * 1000));
    {
        std::vector<std::thread> threads;
        for (int d = 0; d < desks; ++d)
            threads.emplace_back(runDesk, std::ref(*connections[std::size_t(d)]), std::cref(roots), pace,
                                 unsigned(desks * 1000 + d), start, end, std::ref(logs[std::size_t(d)]));
        for (std::thread& thread : threads)
            thread.join();
    }
    const double elapsedS = std::chrono::duration<double>(Clock::now() - start).count();
    const LockStatus lockAfter = lockStatus(admin);
    const ServerUse serverAfter = serverUse(admin);
    connections.clear();

    DeskLog all;
    for (DeskLog& log : logs) {
        all.committedMs.insert(all.committedMs.end(), log.committedMs.begin(), log.committedMs.end());
        all.lockedMs.insert(all.lockedMs.end(), log.lockedMs.begin(), log.lockedMs.end());
        all.written.insert(all.written.end(), log.written.begin(), log.written.end());
        all.undos.insert(all.undos.end(), log.undos.begin(), log.undos.end());
        all.actions += log.actions;
        all.notWritten += log.notWritten;
        all.unknown += log.unknown;
        all.lockTimeouts += log.lockTimeouts;
        all.conflicts += log.conflicts;
        all.retries += log.retries;
        for (const QString& error : log.errors)
            if (all.errors.size() < 5)
                all.errors << error;
    }

    audit.after = readFlags(admin, roots);
    for (const QStringList& row :
         admin.rows("SELECT id, codigo, acao, anteriores, token FROM liberacoes_log WHERE id > "
                    + QByteArray::number(firstId) + " ORDER BY id"))
        audit.rows.push_back({row.value(0).toULongLong(), row.value(1), row.value(2).toUtf8(), row.value(3).toUtf8(),
                              row.value(4).toLatin1()});
    admin.exec("ROLLBACK");
    audit.written = all.written;
    audit.undos = all.undos;
    audit.unknown = all.unknown;
    const DeskAudit::Verdict verdict = DeskAudit::check(audit);

    QJsonObject out;
    out[QStringLiteral("desks")] = desks;
    out[QStringLiteral("roots")] = int(roots.size());
    out[QStringLiteral("licences")] = int(audit.before.size());
    out[QStringLiteral("seconds")] = elapsedS;
    out[QStringLiteral("actions")] = all.actions;
    out[QStringLiteral("changes")] = int(all.written.size());
    out[QStringLiteral("undos")] = int(all.undos.size());
    out[QStringLiteral("perSecond")] = double(all.written.size() + all.undos.size()) / elapsedS;
    out[QStringLiteral("medianMs")] = Measure::median(all.committedMs);
    out[QStringLiteral("p99Ms")] = percentile(all.committedMs, 0.99);
    out[QStringLiteral("maxMs")] = percentile(all.committedMs, 1.0);
    out[QStringLiteral("lockedMedianMs")] = Measure::median(all.lockedMs);
    out[QStringLiteral("lockedP99Ms")] = percentile(all.lockedMs, 0.99);
    out[QStringLiteral("serverCpuMsPerChange")] =
        (serverAfter.cpuMs - serverBefore.cpuMs) / double(std::max<std::size_t>(1, all.committedMs.size()));
    out[QStringLiteral("serverRssMb")] = serverAfter.rssMb;
    out[QStringLiteral("serverCpuShare")] = (serverAfter.cpuMs - serverBefore.cpuMs) / (elapsedS * 1000);
    out[QStringLiteral("notWritten")] = all.notWritten;
    out[QStringLiteral("unknown")] = all.unknown;
    out[QStringLiteral("lockTimeouts")] = all.lockTimeouts;
    out[QStringLiteral("conflicts")] = all.conflicts;
    out[QStringLiteral("retries")] = all.retries;
    out[QStringLiteral("lockWaits")] = lockAfter.waits - lockBefore.waits;
    out[QStringLiteral("lockWaitMs")] = lockAfter.waitMs - lockBefore.waitMs;
    out[QStringLiteral("deadlocks")] = lockAfter.deadlocks - lockBefore.deadlocks;
    out[QStringLiteral("auditRows")] = int(audit.rows.size());
    out[QStringLiteral("auditOk")] = verdict.ok();
    out[QStringLiteral("audit")] = verdict.summary();
    out[QStringLiteral("errors")] = QJsonArray::fromStringList(all.errors);
    return out;
}
