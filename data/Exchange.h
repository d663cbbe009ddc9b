#pragma once

#include "TZConnection.h"

#include <QByteArray>
#include <QList>

#include <memory>

class ClientLibrary;

// One exchange with the server besides its statement: what was queued to travel ahead of it and
// after it, what of that is still to be read once the statement's own result has been, and the
// ROLLBACK that ends a read in the same exchange. Whatever was sent along and not read when the
// next exchange starts did not run, and its result says so.
class Exchange
{
public:
    using FollowUp = TZConnection::FollowUp;

    // Queued for the next exchange.
    std::shared_ptr<const FollowUp> followWith(const QByteArray& sql);
    std::shared_ptr<const FollowUp> leadWith(const QByteArray& sql);

    // The next exchange's text around its statement: a ROLLBACK first when asked, the leads, the
    // statement, the follow-ups, and a ROLLBACK ending the read when asked. What was queued is in
    // flight from now on.
    QByteArray start(const QByteArray& sql, bool rollbackFirst, bool endRead);
    // Once sent: reads the first ROLLBACK's answer and the leads' rows, so that the statement's own
    // result is next. False when the server refused one of them (its error is the session's).
    bool readAhead(ClientLibrary& lib, st_mysql* session, bool rollbackFirst);
    // After the statement's own result: reads the rest, each follow-up's rows or its own error. A
    // follow-up's failure stops the server and is its reader's to judge; false when a result that
    // is nobody's failed (its error is the session's).
    bool drain(ClientLibrary& lib, st_mysql* session);
    // The read's transaction is still open: its ROLLBACK did not run (the statement or one sent
    // with it failed, or its stream was stopped) or failed. Asked once per exchange.
    bool takeOpenRead();
    // Nothing sent along will be read any more.
    void forgetInFlight()
    {
        m_inFlight.clear();
        m_ahead.clear();
    }
    void drop();

private:
    struct Queued
    {
        QByteArray sql;
        std::shared_ptr<FollowUp> result;
    };
    QList<Queued> m_followUps; // waiting for the next statement
    QList<Queued> m_leads;     // to go ahead of the next statement
    QList<Queued> m_inFlight;  // sent after the current statement, results still to read
    QList<Queued> m_ahead;     // sent ahead of the current statement, results still to read
    std::shared_ptr<FollowUp> m_endOfRead;
};
