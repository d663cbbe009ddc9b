/*
 * Packs several SQL statements into one text and hands each answer back to whoever queued its
 * statement. Queuing returns a shared result that is filled in only when the exchange is read. The
 * caller sends what start() builds, calls readAhead(), reads the statement's own result and then
 * calls drain(); answers arrive in text order, so these steps must keep it. takeOpenRead() then
 * tells whether the closing ROLLBACK took effect.
 */
#include "Exchange.h"

#include "ClientLibrary.h"
#include "Exception.h"

#include <utility>

namespace {

EDatabaseError sessionError(ClientLibrary& lib, MYSQL* session)
{
    return EDatabaseError::FromServer(lib.errno_(session), QString::fromUtf8(lib.error(session)));
}

} // namespace

std::shared_ptr<const Exchange::FollowUp> Exchange::followWith(const QByteArray& sql)
{
    auto result = std::make_shared<FollowUp>();
    m_followUps << Queued{sql, result};
    return result;
}

std::shared_ptr<const Exchange::FollowUp> Exchange::leadWith(const QByteArray& sql)
{
    auto result = std::make_shared<FollowUp>();
    m_leads << Queued{sql, result};
    return result;
}

void Exchange::drop()
{
    m_followUps.clear();
    m_leads.clear();
    m_inFlight.clear();
    m_ahead.clear();
    m_endOfRead.reset();
}

// With one lead L, statement S, one follow-up F and both flags set, the text is ROLLBACK, L, S, F,
// ROLLBACK, joined by ";\n" with nothing after the last.
QByteArray Exchange::start(const QByteArray& sql, bool rollbackFirst, bool endRead)
{
    QByteArray text;
    if (rollbackFirst)
        text = "ROLLBACK;\n";
    m_ahead = std::exchange(m_leads, {});
    for (const Queued& lead : std::as_const(m_ahead))
        text += lead.sql + ";\n";
    text += sql;
    for (const Queued& followUp : std::as_const(m_followUps))
        text += ";\n" + followUp.sql;
    // What was sent along with an earlier statement and never read (a stopped stream) did not run,
    // and its results say so: only this exchange's follow-ups are in flight now.
    m_inFlight = std::exchange(m_followUps, {});
    m_endOfRead.reset();
    if (endRead) {
        m_endOfRead = std::make_shared<FollowUp>();
        // Goes last, so drain() reads its answer like a follow-up's, while m_endOfRead shares the
        // result with takeOpenRead().
        m_inFlight << Queued{QByteArrayLiteral("ROLLBACK"), m_endOfRead};
        text += ";\nROLLBACK";
    }
    return text;
}

bool Exchange::readAhead(ClientLibrary& lib, MYSQL* session, bool rollbackFirst)
{
    const QList<Queued> ahead = std::exchange(m_ahead, {});
    // The ROLLBACK's own answer; the statement's result follows it.
    if (rollbackFirst && lib.next_result(session) != 0) {
        // The server runs nothing after a failure, so no follow-up will have an answer;
        // m_endOfRead stays, and takeOpenRead() reports the read as open.
        m_inFlight.clear();
        return false;
    }
    for (const Queued& lead : ahead) {
        MYSQL_RES* result = lib.store_result(session);
        // No result but a column count means the rows could not be fetched; a count of zero means
        // the lead returns none.
        if (!result && lib.field_count(session) != 0) {
            m_inFlight.clear();
            return false;
        }
        lead.result->ran = true;
        if (result)
            lead.result->rows = lib.takeRows(result);
        if (lib.next_result(session) != 0) {
            m_inFlight.clear();
            return false;
        }
    }
    return true;
}

bool Exchange::drain(ClientLibrary& lib, MYSQL* session)
{
    for (;;) {
        const int next = lib.next_result(session);
        if (next < 0)
            break;
        if (next > 0 && !m_inFlight.isEmpty()) {
            // A follow-up's own failure, for its reader to judge: the statement before it stands.
            // The server runs nothing after it.
            const std::shared_ptr<FollowUp> failed = m_inFlight.takeFirst().result;
            failed->ran = true;
            failed->error = sessionError(lib, session);
            break;
        }
        if (next > 0)
            return false;
        MYSQL_RES* result = lib.store_result(session);
        // A result nobody queued must still be taken and freed before the session can accept
        // another statement.
        if (m_inFlight.isEmpty()) {
            if (result)
                lib.free_result(result);
            else if (lib.field_count(session) != 0)
                return false;
            continue;
        }
        const std::shared_ptr<FollowUp> followUp = m_inFlight.takeFirst().result;
        followUp->ran = true;
        if (!result) {
            if (lib.field_count(session) != 0) {
                followUp->error = sessionError(lib, session);
                break;
            }
            continue;
        }
        followUp->rows = lib.takeRows(result);
    }
    m_inFlight.clear();
    return true;
}

// Empties m_endOfRead as it answers, so a second call gives false, as does an exchange started
// without endRead.
bool Exchange::takeOpenRead()
{
    const std::shared_ptr<FollowUp> end = std::exchange(m_endOfRead, nullptr);
    return end && !(end->ran && !end->error);
}
