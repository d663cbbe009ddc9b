#pragma once

#include "TZConnection.h"

// The span of a write transaction, from its locking read to its COMMIT or ROLLBACK: the reads
// inside it keep their locks. Ends however the transaction's code ends; the transaction itself is
// ended by its own COMMIT, or by the ROLLBACK of whoever catches its failure.
class WriteScope
{
public:
    explicit WriteScope(TZConnection& connection)
        : m_connection(connection)
    {
        m_connection.beginWrite();
    }
    ~WriteScope() { m_connection.endWrite(); }
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;

private:
    TZConnection& m_connection;
};
