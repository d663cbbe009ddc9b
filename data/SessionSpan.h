#pragma once

#include "TZConnection.h"

// A span in which the session belongs to one piece of work, however that work's code ends:
// - a fetch loop: while a query reads its rows, disconnecting would pull the result from under
//   it, and a session lost inside the loop ends with it;
// - a write transaction, from its locking read to its COMMIT or ROLLBACK: the reads inside it keep
//   their locks. The transaction itself is ended by its own COMMIT, or by the ROLLBACK of whoever
//   catches its failure.
class SessionSpan
{
public:
    SessionSpan(TZConnection& connection, TZConnection::SpanKind kind)
        : m_connection(connection)
        , m_kind(kind)
    {
        m_connection.beginSpan(kind);
    }
    ~SessionSpan() { m_connection.endSpan(m_kind); }
    SessionSpan(const SessionSpan&) = delete;
    SessionSpan& operator=(const SessionSpan&) = delete;

private:
    TZConnection& m_connection;
    const TZConnection::SpanKind m_kind;
};
