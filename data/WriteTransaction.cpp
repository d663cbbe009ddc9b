#include "WriteTransaction.h"

#include "ClientSession.h"
#include "SessionOpener.h"
#include "SessionSetUp.h"

#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <future>

#include <mysqld_error.h>

namespace {

using Outcome = WriteTransaction::Outcome;

// The server's start read twice (at set-up and now) from its clock and its whole-second uptime:
// each reading is off by less than a second.
constexpr qint64 kStartSlackSeconds = 1;
constexpr unsigned long kPollMs = 100;

struct Settled
{
    Outcome outcome = Outcome::Unknown;
    // Why nobody can tell, when nobody can.
    QString reason;
};

// What a side session tells of the server's run: when the server started (nothing when it does not
// say), and the side session's own id there.
struct Run
{
    std::optional<qint64> start;
    quint64 sideId = 0;
};

Run serverRun(const SessionOpener& opener, MYSQL* side)
{
    Run run;
    const auto session = opener.sideRows(side, QByteArray("SELECT ") + SessionSetUp::kSessionColumns);
    const auto uptime = opener.sideRows(side, SessionSetUp::kUptime);
    if (!session || session->isEmpty())
        return run;
    run.sideId = session->first().value(0).toULongLong();
    if (const qint64 start = uptime ? SessionSetUp::serverStart(session->first().value(1), *uptime) : 0)
        run.start = start;
    return run;
}

Outcome judge(const SessionOpener& opener, MYSQL* side, const WriteTransaction::Proof& proof, bool* read)
{
    *read = true;
    if (proof.sql.isEmpty())
        return proof.judge({});
    const auto rows = opener.sideRows(side, proof.sql);
    if (!rows) {
        *read = false;
        return Outcome::Unknown;
    }
    return proof.judge(*rows);
}

const QString kCannotReach = QStringLiteral("não foi possível abrir outra sessão no mesmo servidor para conferir");
const QString kCannotRead = QStringLiteral("o servidor não deixou conferir");

// Settles, from a second session, a write exchange whose answer never came. Runs on a thread of its
// own, touching nothing of the connection whose session stalled: only the ticket and the settings.
Settled settleFrom(ClientLibrary& lib, const ConnectionSettings& settings, const TZConnection::SessionTicket& ticket,
                   const WriteTransaction::Proof& proof)
{
    const SessionOpener opener(lib, settings);
    const SessionHandle side = opener.side(ticket);
    if (!side)
        return {Outcome::Unknown, kCannotReach};
    const qint64 deadlineMs = qint64(settings.readTimeout) * 1000;
    QElapsedTimer waited;
    waited.start();
    bool read = true;

    // Thread ids start again from low numbers after a restart, and every desk logs in as the same
    // account: a stop order is sent only for an id the server itself gave this session, on the same
    // run of that server.
    const Run run = serverRun(opener, side.get());
    const std::optional<qint64>& start = run.start;
    const bool startKnown = start && ticket.serverStart != 0;
    // On one run of a server session ids only grow: a side session numbered at or below the stalled
    // one's is on a later run, whatever the clock says.
    const bool restarted = startKnown
                           && (qAbs(*start - ticket.serverStart) > kStartSlackSeconds
                               || (run.sideId != 0 && run.sideId <= ticket.serverSessionId));
    if (restarted) {
        // The run of the server that held the session is over, and the session with it: what it
        // committed before is on disk, the rest rolled back.
        const Outcome outcome = judge(opener, side.get(), proof, &read);
        return {outcome, read ? QString() : kCannotRead};
    }
    // Where the stalled session cannot be ended for certain it may still commit: only the change's
    // own mark, once it shows, settles it; without one nobody can tell.
    const auto waitForMark = [&](const QString& why) -> Settled {
        if (!proof.ownMark)
            return {proof.sql.isEmpty() ? proof.judge({}) : Outcome::Unknown, why};
        for (;;) {
            const Outcome outcome = judge(opener, side.get(), proof, &read);
            if (outcome == Outcome::Committed)
                return {outcome, QString()};
            if (waited.elapsed() >= deadlineMs)
                return {Outcome::Unknown, why};
            QThread::msleep(kPollMs * 2);
        }
    };
    if (!startKnown)
        return waitForMark(QStringLiteral("o servidor não informa desde quando está no ar, e a sessão da gravação "
                                          "não pôde ser encerrada com segurança"));
    if (!ticket.IdIsServers())
        // A proxy between the desk and the server numbers the sessions itself: the id would name
        // someone else's session.
        return waitForMark(QStringLiteral("há um intermediário (proxy) entre o Tarvelo e o servidor, e a sessão "
                                          "da gravação não pôde ser encerrada com segurança"));

    const QByteArray id = QByteArray::number(qulonglong(ticket.id));
    // An id the server no longer knows (1094) is a session it has already ended. One running a
    // trigger or routine of another definer may be refused to the account (1095): it runs on.
    const QByteArray kill = "KILL CONNECTION " + id;
    if (lib.real_query(side.get(), kill.constData(), static_cast<unsigned long>(kill.size()))
        && lib.errno_(side.get()) != ER_NO_SUCH_THREAD)
        return waitForMark(QStringLiteral("o servidor não aceitou encerrar a sessão da gravação: %1")
                               .arg(QString::fromUtf8(lib.error(side.get()))));
    // The session ends once its statement sees the order and its transaction is rolled back; a
    // COMMIT already writing finishes first. Until then its rows are not settled.
    const QByteArray alive = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id;
    for (;;) {
        const auto rows = opener.sideRows(side.get(), alive);
        if (!rows)
            return {Outcome::Unknown, kCannotRead};
        if (rows->value(0).value(0).toLongLong() == 0)
            break;
        if (waited.elapsed() >= deadlineMs)
            return {Outcome::Unknown,
                    QStringLiteral("a sessão da gravação continuou ativa no servidor mesmo depois de encerrada")};
        QThread::msleep(kPollMs / 2);
    }
    const Outcome outcome = judge(opener, side.get(), proof, &read);
    return {outcome, read ? QString() : kCannotRead};
}

} // namespace

WriteTransaction::WriteTransaction(TZConnection& connection)
    : m_connection(connection)
{
    if (!m_connection.Connected())
        m_connection.Connect(); // the statements' values are escaped by the session
    m_span.emplace(m_connection, TZConnection::SpanKind::Write);
}

WriteTransaction::~WriteTransaction()
{
    m_span.reset();
    // A session that cannot roll back now is rolled back (or replaced, when it is gone) by the
    // next fresh read.
    if (!m_committed)
        m_connection.RollbackQuietly();
}

QList<QByteArrayList> WriteTransaction::Read(const QByteArray& sql)
{
    return m_connection.Rows(sql);
}

std::vector<quint64> WriteTransaction::Commit(const QList<QByteArray>& statements, const Proof& proof,
                                              int* failedIndex)
{
    const TZConnection::SessionTicket ticket = m_connection.Ticket();
    const QString server = ticket.target.name;
    QList<QByteArray> exchange = statements;
    exchange << QByteArrayLiteral("COMMIT");
    try {
        std::vector<quint64> changed = m_connection.ExecuteBatch(exchange, failedIndex);
        changed.pop_back();
        m_committed = true;
        return changed;
    } catch (const EDatabaseError& e) {
        if (e.kind() != EDatabaseError::Kind::ConnectionLost || !ticket.Valid())
            throw;
        if (failedIndex)
            *failedIndex = -1;
        const int seconds = m_connection.Settings().readTimeout;
        switch (settle(ticket, proof)) {
        case Outcome::Committed:
            m_committed = true;
            m_note = QStringLiteral("(O servidor demorou a responder; a gravação foi conferida nele.)");
            return {};
        case Outcome::NotCommitted:
            throw EUnsettledWrite(
                QStringLiteral("O servidor %1 não respondeu durante a gravação (a conexão caiu ou a espera passou de "
                               "%2 segundos, read_timeout). A sessão terminou e o servidor foi conferido: nada foi "
                               "gravado.\n%3")
                    .arg(server)
                    .arg(seconds)
                    .arg(e.message()),
                Outcome::NotCommitted, e.nativeCode());
        case Outcome::Unknown:
            break;
        }
        throw EUnsettledWrite(
            QStringLiteral("O servidor %1 não respondeu durante a gravação (a conexão caiu ou a espera passou de %2 "
                           "segundos, read_timeout), e não foi possível conferir nele o que ficou gravado (%3): o "
                           "resultado é desconhecido. Quando o servidor voltar a responder, clique em Filtrar: a "
                           "coluna de atualização e a linha \"Última alteração\" mostram o que ficou gravado.")
                .arg(server)
                .arg(seconds)
                .arg(m_unknownReason),
            Outcome::Unknown, e.nativeCode());
    }
}

WriteTransaction::Outcome WriteTransaction::settle(const TZConnection::SessionTicket& ticket, const Proof& proof)
{
    ClientLibrary& lib = ClientSession::library(m_connection);
    // Copies: the thread must not share the connection's state, which the loss has just reset.
    const ConnectionSettings settings = m_connection.Settings();
    BusyScope busy;
    std::future<Settled> settling = std::async(std::launch::async, [&lib, settings, ticket, proof] {
        try {
            return settleFrom(lib, settings, ticket, proof);
        } catch (...) {
            return Settled{Outcome::Unknown, kCannotReach};
        }
    });
    QElapsedTimer waited;
    waited.start();
    while (settling.wait_for(std::chrono::milliseconds(kPollMs)) != std::future_status::ready)
        if (m_waiting)
            m_waiting(waited.elapsed());
    const Settled settled = settling.get();
    m_unknownReason = settled.reason;
    return settled.outcome;
}
