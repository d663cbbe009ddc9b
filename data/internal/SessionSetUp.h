#pragma once

#include "TZConnection.h"

class ClientLibrary;

// The program's settings on a fresh session, in one exchange, and what that exchange learns of
// the server and database the session reached.
namespace SessionSetUp {

// Sets the session up through the connection that now holds it: automatic commit off,
// READ COMMITTED, the program's sql_mode, lock waits bounded below read_timeout; on a Galera
// node causal reads as well. Gives the server's and the database's identity.
TZConnection::Identity Run(TZConnection& connection, ClientLibrary& lib, st_mysql* session, int readTimeout);

// Whether the server stops a statement at a time bound the session sets for it (MariaDB's
// max_statement_time, SET STATEMENT ... FOR).
bool StatementTimeLimit(ClientLibrary& lib, st_mysql* session);

// A server's identity from a row of its identity columns, starting at a column.
QString IdentityOf(const QByteArrayList& row, int first);

} // namespace SessionSetUp
