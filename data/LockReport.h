#pragma once

#include "Exception.h"
#include "Settings.h"
#include "TZConnection.h"

#include <QStringList>

#include <chrono>
#include <memory>
#include <thread>

class ClientLibrary;

// What the server itself said stood in the way of a session's statement while it waited: which
// kind of lock, the tables another session holds against it, and that session when the account
// may see it. The server keeps none of this once the wait is over.
struct LockSighting
{
    enum class Wait {
        None,   // not seen waiting for a lock
        Rows,   // InnoDB row locks
        Table,  // a table's metadata or table lock (LOCK TABLES, ALTER TABLE, ...)
        Backup, // the server-wide backup lock (FLUSH TABLES WITH READ LOCK, BACKUP STAGE)
    };
    Wait wait = Wait::None;
    QStringList tables; // of the program's database, sorted; empty when the server did not name them
    // The holding session for the operator ("sessão 12 de suporte@10.0.0.5, aberta há 40 s");
    // empty when the account may not see it.
    QString holder;

    bool Seen() const { return wait != Wait::None; }
};

namespace LockReport {

// The time every lock wait of one exchange may take together: half of read_timeout, so that the
// server's answer, and the look at who held the lock, still come well inside read_timeout.
double ExchangeSeconds(int readTimeout);
// The server's own bound on each single wait (innodb_lock_wait_timeout, lock_wait_timeout): whole
// seconds, so that the waits one exchange can meet (the tables of a statement, then the rows, then
// the COMMIT's backup lock) fit into ExchangeSeconds together.
int PerWaitSeconds(int readTimeout);
constexpr int kWaitsPerExchange = 3;

// A statement of a write transaction with its share of the exchange's time as the server's own
// bound on it (MariaDB's SET STATEMENT max_statement_time ... FOR), when it can wait for a lock;
// any other statement (a DBA's LOCK TABLES in a test, a SET) as it is.
QByteArray BoundStatement(const QByteArray& sql, int readTimeout, int statementsInExchange);

// MariaDB's answer to a statement that outlived its max_statement_time.
constexpr unsigned int kStatementTimeout = 1969;

// Whether a failure is one this unit words: a lock wait that ran out (1205), or a statement the
// server stopped at its time bound (1969). False once worded.
bool Rewords(const EDatabaseError& error);

// The operator's account of such a failure, from what was seen while the statement waited.
// `nothingWritten`: the failed statement's transaction is rolled back whole by its caller (or
// wrote nothing), so the text may promise that nothing was written.
EDatabaseError Message(const EDatabaseError& error, const LockSighting& seen, double seconds, bool nothingWritten);

// The program's tables a statement's text names: only those can be what its metadata lock waits for.
QStringList TablesNamedIn(const QString& statement);

} // namespace LockReport

// Looks, from a second session, at what blocks the connection's session while one of its
// statements has not answered for a short while, and keeps what it saw for the error that may
// follow. A thread of its own does the looking, since the connection's thread is blocked in the
// client library; nothing is sent anywhere while statements answer within the delay.
class LockWatch
{
public:
    struct Session
    {
        TZConnection::SessionTicket ticket; // where to open the second session
        unsigned long id = 0;               // the watched session, as the server numbers it
        QString schema;
        ConnectionSettings settings;
    };
    LockWatch(ClientLibrary& lib, Session session, std::chrono::milliseconds delay);
    ~LockWatch();
    LockWatch(const LockWatch&) = delete;
    LockWatch& operator=(const LockWatch&) = delete;

    // What the connection's thread and the watch's thread share.
    struct State;

    // A new exchange: what an earlier one saw is forgotten.
    void Forget();
    // Stops looking and gives what was seen in this exchange. A look under way is waited for a
    // short while: its answer is the latest word on the wait.
    LockSighting Settle();

    // The span of one blocking call whose answer may wait for a lock; spans nest. `writing`: the
    // statement writes or locks (a metadata lock for writing, row locks), else it only reads.
    class Span
    {
    public:
        Span(LockWatch* watch, bool writing);
        ~Span();
        Span(const Span&) = delete;
        Span& operator=(const Span&) = delete;

    private:
        // Not the watch: a lost session ends it (and its thread) while the span is still open.
        std::shared_ptr<State> m_state;
    };

private:
    // Shared with the thread: a look still under way when the session ends (a server that does not
    // answer the second login either) finishes on its own, and the connection does not wait for it.
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};
