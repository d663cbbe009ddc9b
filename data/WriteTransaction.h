#pragma once

#include "TZConnection.h"
#include "SessionSpan.h"

#include <functional>
#include <optional>
#include <vector>

// A change's transaction, whole, in one owner: it connects, runs the locking read, sends the writes
// with their COMMIT in one exchange, rolls back whatever did not commit, and settles an answer that
// never came before anybody is told anything. Its callers say what to lock and what to write; they
// never send a COMMIT nor see the session behind it.
class WriteTransaction
{
public:
    // What the server holds of a write exchange.
    enum class Outcome { Committed, NotCommitted, Unknown };

    // How a write exchange whose answer never came is settled. `sql` is read on a second session
    // once the stalled one is over (or, where that cannot be made certain, while it may still run),
    // and `judge` tells from its rows what stands. An empty `sql` reads nothing: the judge is given
    // no rows.
    struct Proof
    {
        QByteArray sql;
        std::function<Outcome(const QList<QByteArrayList>& rows)> judge;
        // The rows are the change's own mark (its token), which nobody else writes: "committed" is
        // certain even while the stalled session may still run, "not committed" only once it is over.
        bool ownMark = false;
    };

    // Opens the transaction's span on the connection, connecting first when it has no session.
    explicit WriteTransaction(TZConnection& connection);
    // Rolls back whatever was not committed: the first failure is the one to report.
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    // A read inside the transaction; with FOR UPDATE, what it locks stays locked until the end. It
    // travels alone, never with the COMMIT: a server that stalls on it and takes it up after the
    // read timeout, when the operator has been told the change failed, must find nothing to commit.
    QList<QByteArrayList> Read(const QByteArray& sql);

    // Sends the statements and the COMMIT in one exchange and gives the rows each statement changed.
    // The server stops at the first statement that fails: its error is raised, `failedIndex` (when
    // given) gets its position, and the transaction stays open with what ran before it, for the
    // caller to send again or give up. When the answer never comes, the exchange is settled by
    // `proof` before this returns: committed, it returns no counts (nobody heard them) and
    // SettledNote says so; otherwise it raises EUnsettledWrite.
    std::vector<quint64> Commit(const QList<QByteArray>& statements, const Proof& proof, int* failedIndex = nullptr);
    bool Committed() const { return m_committed; }
    // Said after the change's account when its answer never came and the server was asked.
    const QString& SettledNote() const { return m_note; }

    // Called on the calling thread, a few times a second, while an answer that never came is being
    // settled (which can take connect_timeout and read_timeout more): the window paints itself and
    // says so meanwhile. The settling itself runs on a thread of its own.
    using Waiting = std::function<void(qint64 elapsedMs)>;
    void SetWaiting(Waiting waiting) { m_waiting = std::move(waiting); }

private:
    Outcome settle(const TZConnection::SessionTicket& ticket, const Proof& proof);

    TZConnection& m_connection;
    std::optional<SessionSpan> m_span;
    bool m_committed = false;
    QString m_note;
    QString m_unknownReason;
    Waiting m_waiting;
};

// A write exchange that lost its session, as settled: NotCommitted (the server was asked, once the
// session was over, and holds nothing of it) or Unknown (nobody could tell).
class EUnsettledWrite : public EDatabaseError
{
public:
    EUnsettledWrite(const QString& message, WriteTransaction::Outcome outcome, unsigned int nativeCode)
        : EDatabaseError(message, Kind::ConnectionLost, nativeCode)
        , m_outcome(outcome)
    {
    }
    WriteTransaction::Outcome outcome() const { return m_outcome; }

private:
    WriteTransaction::Outcome m_outcome;
};
