#pragma once

#include "BusyScope.h"
#include "Exception.h"
#include "Settings.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QVariant>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <typeindex>
#include <unordered_map>
#include <vector>

// The client library's session and result, known here by name only: its C API stays inside data/'s sources.
struct st_mysql;
struct st_mysql_res;

class ClientLibrary;
class ClientSession;
class Exchange;
class LockWatch;
class SessionSpan;
class StreamLease;
class TZQuery;
namespace SessionPassword {
class Prompt;
}

// Closes a client session through the library that opened it.
struct MySqlSessionCloser
{
    ClientLibrary* lib = nullptr;
    void operator()(st_mysql* mysql) const;
};
using SessionHandle = std::unique_ptr<st_mysql, MySqlSessionCloser>;

// The program's one MySQL session: automatic commit off, READ COMMITTED, utf8mb4 on the wire.
// Disconnecting closes every query opened on it and ends the session without a commit.
class TZConnection : public QObject
{
    Q_OBJECT
public:
    explicit TZConnection(QObject* owner = nullptr);
    ~TZConnection() override;

    ConnectionSettings& Settings() { return m_settings; }
    const ConnectionSettings& Settings() const { return m_settings; }
    // Fixed settings, used as they are at every connect.
    void SetSettings(const ConnectionSettings& settings)
    {
        m_settings = settings;
        m_settingsFile.clear();
    }
    // Settings read from a file, read again at every connect: a file the operator has just fixed
    // (its permissions, password or server) is used at the next connect, without a restart.
    void SetSettingsFile(const QString& file);
    const QString& SettingsFile() const { return m_settingsFile; }

    // Who asks the operator for the password when the settings file has none and the system's store
    // has none the server takes; without one, such a login fails with an error of kind Settings.
    void SetPasswordPrompt(SessionPassword::Prompt* prompt) { m_passwordPrompt = prompt; }

    // The client library file; a bare name is looked for beside the program first.
    QString LibraryLocation() const { return m_settings.library; }
    void SetLibraryLocation(const QString& location) { m_settings.library = location; }

    // Tries the servers of the settings in order, each within connect_timeout; the first that
    // accepts the login (and passes the server check) is used. A server that did not answer is
    // passed over; one that answered with a refusal (login, database) is reported at once.
    // When none is usable, one error of kind Unreachable names each server with its reason.
    void Connect();
    void Disconnect();
    bool Connected() const { return m_mysql != nullptr; }
    // Makes the session ready for a read of the committed state, as every "Filtrar" needs. The
    // settings file is read again; a new session is opened when none is open, when the file now
    // defines another one (servers, account, database, encryption, library, compression, timeouts),
    // or when the server in use stopped serving. Otherwise the session is kept, every query on it
    // is closed, and the next statement sent begins with a ROLLBACK in the same exchange, so that
    // nothing uncommitted survives into the read. True when the session was kept: a kept session
    // may have died while idle, which only its next statement can find out.
    bool BeginFreshRead();
    // Whether two sets of settings open the same session (what a running session cannot follow).
    static bool SameSession(const SessionSettings& a, const SessionSettings& b);
    // What the set-up of a session learnt of the server and the database it reached.
    struct Identity
    {
        bool clusterNode = false;
        bool clusterNodeReady = true;
        QString server;   // ServerIdentity
        QString database; // DatabaseIdentity
        QString schema;
        // The columns that name a server, for this kind of server (MySQL 5.6 and later add
        // @@server_uuid).
        QByteArray columns;
        // The session's id as the server numbers it (CONNECTION_ID()), and when that server
        // started, in its own clock's seconds (0: unknown).
        quint64 sessionId = 0;
        qint64 serverStart = 0;
    };
    // The server of the open session as the settings name it ("db2:3307"; the socket or
    // "localhost" without a host), and whether it is the first of the list; empty when closed.
    QString ServerInUse() const { return m_mysql ? m_session.serverInUse : QString(); }
    bool FirstServerInUse() const { return m_mysql && m_session.serverIndex == 0; }
    // The server the open session reached, as that server names itself (@@hostname, @@port and
    // @@socket; MySQL's @@server_uuid too), whatever name, address or proxy led to it; empty when
    // closed. Two sessions with the same identity run on the same server process.
    QString ServerIdentity() const { return m_mysql ? m_session.identity.server : QString(); }
    // The database the open session works on: its schema on that server, or on a Galera node the
    // schema on that cluster (wsrep_cluster_state_uuid), since every node holds the same data.
    // Empty when closed.
    QString DatabaseIdentity() const { return m_mysql ? m_session.identity.database : QString(); }
    // The same for the operator: "\"quelvaris\" em db2:3307".
    QString DatabaseDescription() const;

    // Runs on each server's fresh session, after the session set-up, before it is accepted. It
    // raises EDatabaseError of kind NotReady for a server that answers but must not be used yet
    // (a cluster node without quorum): Connect then closes that session and tries the next server.
    // The default check is ClusterNodeCheck.
    using ServerCheck = std::function<void(TZConnection& connection)>;
    void SetServerCheck(ServerCheck check) { m_serverCheck = std::move(check); }
    // Whether the open session's server is a Galera cluster node (@@wsrep_on), and whether that
    // node was ready for use (wsrep_ready) when the session was set up.
    bool ClusterNode() const { return m_mysql && m_session.identity.clusterNode; }
    bool ClusterNodeReady() const { return m_session.identity.clusterNodeReady; }
    // Refuses a cluster node that lost the cluster's quorum: it would answer every table access
    // with 1047, so the next server of the list is tried instead.
    static void ClusterNodeCheck(TZConnection& connection);
    void Commit();
    void Rollback();
    // After a failure, what was not committed goes: the failure is the one to report, so this one
    // raises nothing; a session that cannot roll back has lost its transaction with it.
    void RollbackQuietly() noexcept;

    // The spans in which the session belongs to one piece of work (a SessionSpan opens and closes
    // each): a fetch loop reading a result, and a write transaction from its locking read to its
    // COMMIT or ROLLBACK.
    enum class SpanKind { Fetch, Write };

    // Inside a write transaction's span no read ends the transaction, so what a locking read locked
    // stays locked until the transaction's own COMMIT or ROLLBACK. Outside one, every read ends the
    // transaction it opened in the exchange that carries it (a ROLLBACK rides along after its last
    // result), and an idle session holds no lock, no snapshot, nothing a DBA's ALTER TABLE would
    // wait for. A statement run without a result (Execute) outside a span is a write waiting for
    // Commit: reads after it leave its transaction open until then.

    // Every lock wait of one exchange ends, all together, well before read_timeout (LockReport's
    // bounds), so that another session's lock is reported as such and never as a server that
    // stopped answering. On MariaDB each statement of a write transaction also carries its share of
    // that time as its max_statement_time: what a wait, a sleeping trigger or a COMMIT behind a
    // backup lock leaves undone at its end is stopped by the server itself, with an answer.

    // Where a server runs a session, and that session's id there: enough to end the session from
    // another one when its own exchange never answered.
    struct Target
    {
        QByteArray host; // empty: the local server
        unsigned int port = 0;
        QByteArray socket;
        QString name;
    };
    struct SessionTicket
    {
        unsigned long id = 0; // the handshake's
        Target target;
        QString serverIdentity;
        QByteArray identityColumns;
        quint64 serverSessionId = 0; // the server's own (CONNECTION_ID()) at set-up
        qint64 serverStart = 0;      // 0: unknown
        bool Valid() const { return id != 0 && !serverIdentity.isEmpty(); }
        // The handshake's id is the server's own: no proxy numbers the session on its way, so a
        // stop order for that id reaches this session (on the same running server).
        bool IdIsServers() const { return serverSessionId != 0 && serverSessionId == id; }
    };

    // What a caller has learnt about the current session (that a table exists, say), as a value of
    // the caller's own type, so that it asks the server once per session, not once per use.
    // Forgotten when the session ends: the next session starts again from a T().
    template <typename T>
    T& SessionValue()
    {
        std::any& slot = m_session.values[std::type_index(typeid(T))];
        if (!slot.has_value())
            slot = T();
        return *std::any_cast<T>(&slot);
    }
    // The same, only read: null while the session has learnt nothing of the kind.
    template <typename T>
    const T* FindSessionValue() const
    {
        const auto slot = m_session.values.find(std::type_index(typeid(T)));
        return slot == m_session.values.end() ? nullptr : std::any_cast<T>(&slot->second);
    }
    // Counts the fresh reads of the kept session: what a caller learnt on an earlier one (that a
    // table exists) may have changed since, and is learnt again.
    quint64 FreshReads() const { return m_session.freshReads; }

    // Sends a statement together with what must travel in the same exchange (a pending ROLLBACK
    // before it, queued follow-ups after it) and leaves the statement's own result to be read.
    // Raises the statement's error (or the ROLLBACK's, which only a lost session gives).
    void Send(const QByteArray& sql);
    // Runs a statement, discards whatever it returns, and gives the rows its first result changed.
    quint64 Execute(const QByteArray& sql);
    // Runs statements in one exchange (none may end with ';') and gives the rows each changed. The
    // server stops at the first that fails: its error is raised as that statement's, and
    // `failedIndex` (when given) gets its position; -1 when every statement succeeded.
    std::vector<quint64> ExecuteBatch(const QList<QByteArray>& statements, int* failedIndex = nullptr);
    // The outcome of a statement sent along with another one.
    struct FollowUp
    {
        bool ran = false; // false: not (yet) run, because the statement before it failed or was stopped
        QList<QByteArrayList> rows;
        std::optional<EDatabaseError> error; // its own failure, which the statement before it does not share
    };
    // Queues a statement to ride along after the next one sent, in the same exchange; its rows are
    // read once that statement's result has been read to its end. It never runs on its own.
    std::shared_ptr<const FollowUp> FollowWith(const QByteArray& sql);
    // Queues a statement to travel ahead of the next one sent, in the same exchange, its rows read
    // before that statement's result is handed over: what a reader needs from its first row on (a
    // small lookup) costs no round trip of its own. Its failure is the statement's, which then never
    // ran.
    std::shared_ptr<const FollowUp> LeadWith(const QByteArray& sql);
    // The first column of the first row a query gives, empty when it gives no row (or null).
    QByteArray FirstValue(const QByteArray& sql);
    // Every row a query gives, each cell as the server sent it (a null cell is a null array).
    // For short results that the caller needs whole, such as rows locked inside a transaction.
    QList<QByteArrayList> Rows(const QByteArray& sql);
    // Reads away the results that follow a query's rows (a procedure's status), so the session is ready.
    void DiscardPendingResults();
    // A read whose result was dropped before its end (a stopped stream): its transaction ends now.
    void EndDroppedRead() noexcept { endRead(); }
    // While a query reads its rows the session belongs to it: disconnecting then would pull the
    // result from under it. A session lost inside the loop (found by a calculated field's handler)
    // is therefore ended when the loop ends, the query that read it closed with it. A fetch span
    // marks the loop.
    // A query whose rows still arrive holds the session between its slices; any other use of the
    // session first reads the rest of them (FinishStream). StreamLease marks that span.
    void FinishStream();
    // Asks the server, from a short second session, to stop the statement this session runs, so
    // that the rest of its rows need not be read. False when that could not be done.
    bool CancelStatement() noexcept;
    // The session's last error.
    EDatabaseError LastError() const;
    // Raises an error; a lost session is forgotten first, so the next use connects afresh.
    // Callers free their results before, so closing every query here is safe; inside a fetch loop,
    // whose result is still open, the loop's end does it (endSpan).
    [[noreturn]] void Fail(const EDatabaseError& error);
    [[noreturn]] void RaiseLastError() { Fail(LastError()); }

    // The session's sql_mode for the program: the server's own without the modes that change how
    // the program's statements read (non-aggregated columns in GROUP BY, double-quoted text).
    static QByteArray ProgramSqlModeExpression();
    static QString ProgramSqlMode(const QString& serverMode);

private:
    // The data layer's sources reach the session through ClientSession.
    friend class ClientSession;
    // The spans below open and close in pairs: only the guards that own them, and the Query that
    // registers itself, hold either end.
    friend class SessionSpan;
    friend class StreamLease;
    friend class TZQuery;
    friend class WriteTransaction;
    // The open session's ticket; an invalid one when closed.
    SessionTicket Ticket() const;
    void beginSpan(SpanKind kind) { ++(kind == SpanKind::Fetch ? m_fetching : m_writeSpans); }
    void endSpan(SpanKind kind) noexcept;
    void beginStream(TZQuery* query) { m_streaming = query; }
    void endStream(TZQuery* query)
    {
        if (m_streaming == query)
            m_streaming = nullptr;
    }
    // Tells each query still registered, in turn.
    void eachQuery(void (TZQuery::*act)());
    // The queries that closing the session closes.
    void registerQuery(TZQuery* query) { m_queries.insert(query); }
    void unregisterQuery(TZQuery* query)
    {
        m_queries.remove(query);
        endStream(query);
    }
    st_mysql* handle() const { return m_mysql.get(); }
    // The session's id on the server, as its lock tables and processlist number it.
    unsigned long serverSessionId() const;
    ClientLibrary& library() const; // error until the first connect has loaded it

    // Takes a logged-in session from the opener: sets it up and runs the server check; a session
    // that fails either is closed and the error raised.
    void acceptSession(int index, const Target& target, SessionHandle session);
    // What the connection knows of its session, forgotten together when a session ends or begins.
    struct SessionState
    {
        QString serverInUse;
        Target target; // where a stop order for the session's statement goes
        int serverIndex = -1;
        Identity identity;
        // The next statement first rolls back whatever the session has not committed.
        bool rollbackPending = false;
        // A write outside a span waits for Commit: reads leave its transaction open.
        bool uncommitted = false;
        // The server in use answered "not ready" (a cluster node without quorum): the next fresh
        // read opens a new session, on another server.
        bool replaceSession = false;
        // The session was lost inside a fetch loop and is ended when the loop ends.
        bool lost = false;
        // The server stops a statement at a time bound of its own (MariaDB's max_statement_time).
        bool statementTimeLimit = false;
        std::unordered_map<std::type_index, std::any> values;
        quint64 freshReads = 0;
    };
    void resetSession();
    ConnectionSettings m_settings;
    QString m_settingsFile;
    ServerCheck m_serverCheck;
    SessionPassword::Prompt* m_passwordPrompt = nullptr;
    SessionState m_session;
    // A read's transaction, when the ROLLBACK that rode along with it did not run (the statement
    // or one sent with it failed, or its stream was stopped), is ended by one of its own.
    void endRead() noexcept;
    // A lock wait that ran out, or a statement the server stopped at its time bound, reworded from
    // what the lock watch saw while it waited: what held it, and who.
    EDatabaseError lockWaitError(const EDatabaseError& error);
    // The watch over the session's statements, made at its first wait; null until the session is set
    // up (its set-up exchange is not watched).
    LockWatch* lockWatch();
    // A statement of a write transaction with its share of the exchange's time as its server-side
    // bound, where the server has one and the statement can wait for a lock.
    QByteArray boundStatement(const QByteArray& sql, int statementsInExchange) const;
    std::unique_ptr<LockWatch> m_lockWatch;

    ClientLibrary* m_lib = nullptr;
    SessionHandle m_mysql;
    int m_writeSpans = 0;
    // What travels with the statements, queued, in flight and still to read.
    std::unique_ptr<Exchange> m_exchange;
    QSet<TZQuery*> m_queries;
    int m_fetching = 0;
    TZQuery* m_streaming = nullptr;
};
