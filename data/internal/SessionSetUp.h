#pragma once

#include "TZConnection.h"

class ClientLibrary;

// The program's settings on a fresh session, in one exchange, and what that exchange learns of
// the server and database the session reached.
namespace SessionSetUp {

// Sets the session up through the connection that now holds it: automatic commit off,
// READ COMMITTED, the program's sql_mode, lock waits bounded below read_timeout; on a Galera
// node causal reads as well. Gives the server's and the database's identity.
TZConnection::Identity run(TZConnection& connection, ClientLibrary& lib, st_mysql* session, int readTimeout);

// Whether the server stops a statement at a time bound the session sets for it (MariaDB's
// max_statement_time, SET STATEMENT ... FOR).
bool statementTimeLimit(ClientLibrary& lib, st_mysql* session);

// When the server started, in its own clock's seconds: its UNIX_TIMESTAMP() less the rows of
// SHOW GLOBAL STATUS LIKE 'Uptime'; 0 when either is missing.
qint64 serverStart(const QByteArray& now, const QList<QByteArrayList>& uptime);

// What the set-up reads of its session and what a second session reads of its own: the id the
// server gives it and its clock, in this order, and the uptime after them.
extern const char* const kSessionColumns;
extern const char* const kUptime;

// A server's identity from a row of its identity columns, starting at a column.
QString identityOf(const QByteArrayList& row, int first);

} // namespace SessionSetUp
