#pragma once

#include "TZConnection.h"

// The span of one fetch loop: while a query reads its rows the session belongs to it, and
// disconnecting would pull the result from under it. Ends however the loop ends, and a session
// lost inside the loop ends with it.
class FetchScope
{
public:
    explicit FetchScope(TZConnection& connection)
        : m_connection(connection)
    {
        m_connection.beginFetch();
    }
    ~FetchScope() { m_connection.endFetch(); }
    FetchScope(const FetchScope&) = delete;
    FetchScope& operator=(const FetchScope&) = delete;

private:
    TZConnection& m_connection;
};
