#pragma once

#include "TZConnection.h"

#include <utility>

class TZQuery;

// A query's hold on the session while the rest of its rows is still on the way: any other use of
// the session first reads that rest. Held from the opening's first slice to the last row read or
// the rest dropped; the hold ends with the lease, whichever way the stream ends.
class StreamLease
{
public:
    StreamLease() = default;
    StreamLease(TZConnection& connection, TZQuery* query)
        : m_connection(&connection)
        , m_query(query)
    {
        connection.beginStream(query);
    }
    ~StreamLease() { reset(); }
    StreamLease(const StreamLease&) = delete;
    StreamLease& operator=(const StreamLease&) = delete;
    StreamLease(StreamLease&& other) noexcept
        : m_connection(std::exchange(other.m_connection, nullptr))
        , m_query(other.m_query)
    {
    }
    StreamLease& operator=(StreamLease&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_connection = std::exchange(other.m_connection, nullptr);
            m_query = other.m_query;
        }
        return *this;
    }

    void reset() noexcept
    {
        if (TZConnection* connection = std::exchange(m_connection, nullptr))
            connection->endStream(m_query);
    }

private:
    TZConnection* m_connection = nullptr;
    TZQuery* m_query = nullptr;
};
