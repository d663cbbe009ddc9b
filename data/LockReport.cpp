#include "LockReport.h"

#include "ClientLibrary.h"
#include "SessionOpener.h"

#include <QLocale>
#include <QRegularExpression>

#include <mysqld_error.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace {

// What every lock-wait message says, and what tells one already worded from the server's own.
const QString kLockedBy = QStringLiteral("por outra sessão do banco de dados");
const QString kTryAgain =
    QStringLiteral("Tente de novo em instantes; se continuar, avise o administrador do banco de dados.");
const char* const kProgramTables[] = {"licencas", "pessoas", "cidades", "configuracoes", "liberacoes_log"};

// How often a statement that still waits is looked at again: the last look before the wait
// ends is the one the operator hears of.
constexpr std::chrono::milliseconds kLookEvery{200};
// How long the error waits for a look under way.
constexpr std::chrono::milliseconds kLookAnswer{500};

QString seconds(double value)
{
    return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(value, 'g', 3);
}

// "10.0.0.5:51234" as the processlist gives a TCP client: the port says nothing to a DBA.
QString hostOnly(const QByteArray& host)
{
    QString text = QString::fromUtf8(host);
    static const QRegularExpression port(QStringLiteral(":\\d+$"));
    if (text.count(QLatin1Char(':')) == 1)
        text.remove(port);
    return text;
}

QString holderText(const QByteArray& id, const QByteArray& user, const QByteArray& host, const QByteArray& age,
                   const QString& ageWords)
{
    // The processlist shows another account's session only to an account with the PROCESS right.
    if (id.isEmpty() || user.isNull())
        return QString();
    QString text =
        QStringLiteral("sessão %1 de %2@%3").arg(QString::fromUtf8(id), QString::fromUtf8(user), hostOnly(host));
    if (!age.isNull())
        text += QStringLiteral(", %1 há %2 s").arg(ageWords, QString::fromUtf8(age));
    return text;
}

LockSighting::Wait waitOfState(const QByteArray& state)
{
    const QByteArray s = state.toLower();
    // MariaDB: "Waiting for backup lock"; MySQL: "Waiting for global read lock", "... commit lock".
    if (s.contains("backup lock") || s.contains("global read lock") || s.contains("commit lock"))
        return LockSighting::Wait::Backup;
    if (s.contains("metadata lock") || s.contains("table level lock") || s.contains("table flush"))
        return LockSighting::Wait::Table;
    return LockSighting::Wait::None;
}

// Whether a metadata lock another session was granted on a table stands against the watched
// statement. A reader is held up by a table locked for writing (LOCK TABLES ... WRITE) and by a
// table being altered (its holder upgrades to an exclusive lock that every newcomer queues
// behind); a writer, or a locking read, also by a table locked for reading.
bool blocks(const QByteArray& mode, bool writing)
{
    if (mode == "MDL_EXCLUSIVE" || mode == "MDL_SHARED_NO_READ_WRITE" || mode == "MDL_SHARED_UPGRADABLE"
        || mode == "MDL_SHARED_NO_WRITE" || mode == "EXCLUSIVE" || mode == "SHARED_NO_READ_WRITE"
        || mode == "SHARED_UPGRADABLE" || mode == "SHARED_NO_WRITE")
        return true;
    return writing && (mode == "MDL_SHARED_READ_ONLY" || mode == "SHARED_READ_ONLY");
}

} // namespace

namespace LockReport {

double ExchangeSeconds(int readTimeout)
{
    return readTimeout > 1 ? readTimeout / 2.0 : 0.5;
}

int PerWaitSeconds(int readTimeout)
{
    return std::max(1, int(ExchangeSeconds(readTimeout) / kWaitsPerExchange));
}

QByteArray BoundStatement(const QByteArray& sql, int readTimeout, int statementsInExchange)
{
    static const char* const kWaiting[] = {"SELECT", "INSERT", "UPDATE", "DELETE", "REPLACE", "COMMIT"};
    const QByteArray start = sql.left(8).trimmed().toUpper();
    if (std::none_of(std::begin(kWaiting), std::end(kWaiting),
                     [&](const char* word) { return start.startsWith(word); }))
        return sql;
    return "SET STATEMENT max_statement_time = "
           + QByteArray::number(ExchangeSeconds(readTimeout) / std::max(1, statementsInExchange), 'f', 3) + " FOR "
           + sql;
}

bool Rewords(const EDatabaseError& error)
{
    return (error.nativeCode() == ER_LOCK_WAIT_TIMEOUT || error.nativeCode() == kStatementTimeout)
           && !error.message().contains(kTryAgain);
}

QStringList TablesNamedIn(const QString& statement)
{
    QStringList named;
    for (const char* table : kProgramTables) {
        const QRegularExpression word(QStringLiteral("(^|[^\\w$])`?%1`?($|[^\\w$])").arg(QLatin1String(table)),
                                      QRegularExpression::CaseInsensitiveOption);
        if (word.match(statement).hasMatch())
            named << QLatin1String(table);
    }
    return named;
}

EDatabaseError Message(const EDatabaseError& error, const LockSighting& seen, double limit, bool nothingWritten)
{
    const QString outcome =
        nothingWritten ? QStringLiteral("nada foi gravado") : QStringLiteral("o comando não foi executado");
    // A statement the server stopped at its time bound with no lock in sight: something else held
    // it up (a trigger, a slow disk). Said as such, not blamed on another session.
    if (error.nativeCode() == kStatementTimeout && !seen.Seen()) {
        return EDatabaseError(QStringLiteral("O servidor interrompeu o comando, que passou do limite de tempo (até %1 "
                                             "segundos) sem terminar; %2. %3\n%4")
                                  .arg(seconds(limit), outcome, kTryAgain, error.message()),
                              EDatabaseError::Kind::Other, error.nativeCode());
    }
    QString who;
    QString why = QStringLiteral("uma manutenção, ou outra alteração em andamento");
    switch (seen.wait) {
    case LockSighting::Wait::Table:
        if (seen.tables.size() == 1)
            who = QStringLiteral("A tabela %1 está bloqueada %2").arg(seen.tables.first(), kLockedBy);
        else if (!seen.tables.isEmpty())
            who = QStringLiteral("As tabelas %1 estão bloqueadas %2")
                      .arg(seen.tables.join(QStringLiteral(", ")), kLockedBy);
        else
            who = QStringLiteral("Uma tabela usada pela operação está bloqueada %1").arg(kLockedBy);
        why = QStringLiteral("uma manutenção, como ALTER TABLE ou LOCK TABLES, ou outra alteração em andamento");
        break;
    case LockSighting::Wait::Backup:
        who = QStringLiteral("O banco de dados está fechado para gravações %1").arg(kLockedBy);
        why = QStringLiteral("um backup em andamento, ou FLUSH TABLES WITH READ LOCK");
        break;
    case LockSighting::Wait::Rows:
        who = QStringLiteral("Os registros deste cliente estão bloqueados %1").arg(kLockedBy);
        why = QStringLiteral("outra alteração em andamento, ou uma transação que ficou aberta");
        break;
    case LockSighting::Wait::None:
        who = QStringLiteral("Os registros deste cliente estão bloqueados %1").arg(kLockedBy);
        break;
    }
    if (!seen.holder.isEmpty())
        why = seen.holder + QStringLiteral(": ") + why;
    return EDatabaseError(QStringLiteral("%1 (%2); a espera passou do limite (até %3 segundos) e %4. %5\n%6")
                              .arg(who, why, seconds(limit), outcome, kTryAgain, error.message()),
                          EDatabaseError::Kind::LockWaitTimeout, error.nativeCode());
}

} // namespace LockReport

struct LockWatch::State
{
    std::mutex mutex;
    std::condition_variable changed;
    int armed = 0;
    bool writing = false;
    bool stop = false;
    bool looking = false;
    bool settled = false;   // the error has taken what was seen: no more looks in this span
    quint64 generation = 0; // one per armed span: a look of an older one is not taken
    std::chrono::steady_clock::time_point armedAt;
    LockSighting seen;
};

namespace {

LockSighting look(ClientLibrary& lib, const LockWatch::Session& session, st_mysql* side, bool writing);

void watch(const std::shared_ptr<LockWatch::State>& state, ClientLibrary* lib, const LockWatch::Session& session,
           std::chrono::milliseconds delay)
{
    SessionHandle side(nullptr, MySqlSessionCloser{lib});
    std::unique_lock<std::mutex> lock(state->mutex);
    quint64 handled = 0;
    for (;;) {
        state->changed.wait(
            lock, [&] { return state->stop || (state->armed > 0 && !state->settled && state->generation != handled); });
        if (state->stop)
            break;
        const quint64 generation = handled = state->generation;
        const auto over = [&] {
            return state->stop || state->settled || state->armed == 0 || state->generation != generation;
        };
        if (state->changed.wait_until(lock, state->armedAt + delay, over))
            continue; // answered in time: nothing was sent anywhere
        // The statement has not answered: from now on, look until it does. A second session that
        // cannot log in is not tried again for this statement.
        bool loginFailed = false;
        while (!over() && !loginFailed) {
            const bool writing = state->writing;
            state->looking = true;
            lock.unlock();
            LockSighting seen;
            try {
                if (!side)
                    side = SessionOpener(*lib, session.settings).side(session.ticket);
                loginFailed = !side;
                if (side)
                    seen = look(*lib, session, side.get(), writing);
            } catch (...) {
                loginFailed = !side;
                side.reset();
            }
            lock.lock();
            state->looking = false;
            // A look that finds no wait keeps the last one seen: the wait may have just ended.
            if (seen.Seen() && state->generation == generation)
                state->seen = seen;
            state->changed.notify_all();
            state->changed.wait_for(lock, kLookEvery, over);
        }
        if (side) {
            // Not kept between statements: a desk holds no session it does not use.
            lock.unlock();
            side.reset();
            lock.lock();
        }
    }
}

} // namespace

LockWatch::LockWatch(ClientLibrary& lib, Session session, std::chrono::milliseconds delay)
    : m_state(std::make_shared<State>())
{
    // The client library is loaded once and stays for the program's life.
    m_thread = std::thread(watch, m_state, &lib, std::move(session), delay);
}

LockWatch::~LockWatch()
{
    bool looking = false;
    {
        const std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stop = true;
        looking = m_state->looking;
    }
    m_state->changed.notify_all();
    // A look under way may wait for a server that no longer answers, up to its connect and read
    // timeouts: the session's end does not wait for it. Otherwise the thread ends at once.
    if (looking)
        m_thread.detach();
    else
        m_thread.join();
}

void LockWatch::Forget()
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->seen = LockSighting();
}

LockSighting LockWatch::Settle()
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->changed.wait_for(lock, kLookAnswer, [this] { return !m_state->looking; });
    // No more looks for this span: the wait is over, and the server has forgotten it.
    m_state->settled = true;
    m_state->changed.notify_all();
    return m_state->seen;
}

LockWatch::Span::Span(LockWatch* watch, bool writing)
{
    if (!watch)
        return;
    m_state = watch->m_state;
    State& state = *m_state;
    bool started = false;
    {
        const std::lock_guard<std::mutex> lock(state.mutex);
        if (state.armed++ == 0) {
            started = true;
            ++state.generation;
            state.settled = false;
            state.armedAt = std::chrono::steady_clock::now();
            state.writing = writing;
        } else {
            state.writing = state.writing || writing;
        }
    }
    if (started)
        state.changed.notify_all();
}

LockWatch::Span::~Span()
{
    if (!m_state)
        return;
    // The watch's thread finds the span over at its next wake-up; nothing wakes it before.
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    --m_state->armed;
}

namespace {

LockSighting look(ClientLibrary& lib, const LockWatch::Session& session, st_mysql* side, bool writing)
{
    const SessionOpener opener(lib, session.settings);
    const QByteArray id = QByteArray::number(qulonglong(session.id));
    const bool mariaDb = QByteArray(lib.get_server_info(side)).contains("MariaDB");
    LockSighting seen;
    // The watched session's own state: an account always sees its own sessions.
    const auto self = opener.sideRows(side, "SELECT STATE, INFO FROM information_schema.PROCESSLIST WHERE ID = " + id);
    if (!self || self->isEmpty())
        return seen;
    const QByteArray state = self->first().value(0);
    // The statement that waits, without those sent after it in the same exchange: the server shows
    // the rest of the exchange's text, and the program joins its statements with ";\n" (a literal
    // never holds a line break unescaped).
    QString statement = QString::fromUtf8(self->first().value(1));
    const qsizetype end = statement.indexOf(QLatin1String(";\n"));
    if (end >= 0)
        statement.truncate(end);
    seen.wait = waitOfState(state);
    if (seen.wait == LockSighting::Wait::Backup)
        return seen;
    if (seen.wait == LockSighting::Wait::Table) {
        // Who holds which table: MariaDB's METADATA_LOCK_INFO (a plugin the DBA may load) lists the
        // granted locks; MySQL's performance_schema also those a session waits for. Either, when
        // missing or closed to the account, leaves the table unnamed.
        const QByteArray holders =
            mariaDb ? "SELECT m.THREAD_ID, m.LOCK_MODE, m.TABLE_NAME, p.USER, p.HOST, m.TABLE_SCHEMA "
                      "FROM information_schema.METADATA_LOCK_INFO m "
                      "LEFT JOIN information_schema.PROCESSLIST p ON p.ID = m.THREAD_ID "
                      "WHERE m.LOCK_TYPE = 'Table metadata lock' AND m.THREAD_ID <> "
                          + id
                    : "SELECT t.PROCESSLIST_ID, g.LOCK_TYPE, g.OBJECT_NAME, t.PROCESSLIST_USER, t.PROCESSLIST_HOST, "
                      "g.OBJECT_SCHEMA FROM performance_schema.metadata_locks g "
                      "JOIN performance_schema.threads t ON t.THREAD_ID = g.OWNER_THREAD_ID "
                      "WHERE g.OBJECT_TYPE = 'TABLE' AND g.LOCK_STATUS = 'GRANTED' AND t.PROCESSLIST_ID <> "
                          + id;
        const QStringList named = LockReport::TablesNamedIn(statement);
        if (const auto rows = opener.sideRows(side, holders)) {
            for (const QByteArrayList& row : *rows) {
                const QString table = QString::fromUtf8(row.value(2));
                if (QString::fromUtf8(row.value(5)) != session.schema || !blocks(row.value(1), writing)
                    || !named.contains(table) || seen.tables.contains(table))
                    continue;
                seen.tables << table;
                if (seen.holder.isEmpty())
                    seen.holder = holderText(row.value(0), row.value(3), row.value(4), QByteArray(), QString());
            }
            seen.tables.sort();
        }
        if (seen.tables.size() > 1)
            seen.holder.clear(); // one holder for several tables would say more than is known
        return seen;
    }
    if (!writing)
        return seen; // a plain read takes no row locks
    // Row locks: InnoDB's lock waits name the blocking transaction. They need the PROCESS right;
    // without it the wait stays unnamed.
    const QByteArray blockers =
        mariaDb ? "SELECT b.trx_mysql_thread_id, p.USER, p.HOST, TIMESTAMPDIFF(SECOND, b.trx_started, NOW()) "
                  "FROM information_schema.INNODB_LOCK_WAITS w "
                  "JOIN information_schema.INNODB_TRX r ON r.trx_id = w.requesting_trx_id "
                  "JOIN information_schema.INNODB_TRX b ON b.trx_id = w.blocking_trx_id "
                  "LEFT JOIN information_schema.PROCESSLIST p ON p.ID = b.trx_mysql_thread_id "
                  "WHERE r.trx_mysql_thread_id = "
                      + id + " ORDER BY b.trx_started"
                : "SELECT t.PROCESSLIST_ID, t.PROCESSLIST_USER, t.PROCESSLIST_HOST, "
                  "TIMESTAMPDIFF(SECOND, x.trx_started, NOW()) FROM performance_schema.data_lock_waits w "
                  "JOIN performance_schema.threads r ON r.THREAD_ID = w.REQUESTING_THREAD_ID "
                  "JOIN performance_schema.threads t ON t.THREAD_ID = w.BLOCKING_THREAD_ID "
                  "LEFT JOIN information_schema.INNODB_TRX x ON x.trx_id = w.BLOCKING_ENGINE_TRANSACTION_ID "
                  "WHERE r.PROCESSLIST_ID = "
                      + id + " ORDER BY x.trx_started";
    const auto rows = opener.sideRows(side, blockers);
    if (!rows || rows->isEmpty())
        return seen;
    const QByteArrayList& first = rows->first();
    seen.wait = LockSighting::Wait::Rows;
    seen.holder = holderText(first.value(0), first.value(1), first.value(2), first.value(3),
                             QStringLiteral("com a transação aberta"));
    return seen;
}

} // namespace
