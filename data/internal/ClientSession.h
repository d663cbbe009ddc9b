#pragma once

#include "ClientLibrary.h"
#include "TZConnection.h"

// The client library's session behind a connection, for the data layer's own sources and for its
// tests. Not part of the public API: this folder and the client library's headers are on no other
// layer's include path, so the windows never compile the C API.
class ClientSession
{
public:
    static MYSQL* handle(const TZConnection& connection) { return connection.handle(); }
    // Raises until the first connect has loaded the library.
    static ClientLibrary& library(const TZConnection& connection) { return connection.library(); }
};
