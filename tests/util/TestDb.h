#pragma once

#include "Settings.h"

class TZConnection;

#include <QString>
#include <QVariant>

// A private database for one test program (t_<program>), so parallel tests never see
// each other's rows. Everything goes through the real throwaway server.
namespace TestDb {

// Settings of the throwaway server (TARVELO_CONFIG) pointed at this program's database: the
// administrative account, which every fixture uses.
ConnectionSettings settings();
QString databaseName();
// Drops and recreates the database from db/schema.sql, and db/demo.sql when asked.
void create(bool demo = false);
// Writes a private INI for the test database and points TARVELO_CONFIG at it, with the account of
// deskSettings(); without its password line when `password` is false.
QString writeIni(const QString& extraLines = QString(), bool password = true);

// The account the program under test logs in with. With TARVELO_TEST_ACCOUNT=desk, one that holds
// only what db/grants.sql grants: create() and runFile() run it after they made tables, so the
// account has rights on the audit table once a fixture loaded db/audit.sql, and none where the
// fixture never had it. (A table's rights outlive it: after a DROP TABLE the server answers 1146.)
// Otherwise the administrative account.
bool deskAccount();
ConnectionSettings deskSettings();
// The server's administrator (who creates accounts and grants rights), on this program's database.
ConnectionSettings rootSettings();
// Creates an account afresh (a random password, on the host the tests connect from) with nothing
// but the rights db/grants.sql gives on this program's database as its tables are now. Settings
// that log in with it.
ConnectionSettings createGrantedAccount(const QString& user);
// An account with nothing but grants.sql's rights, beside an audit table it cannot fully use:
// `table` is "missing" (the table dropped), "unseen" (made by audit.sql after the grants, so nothing
// is granted on it) or the one right granted on it ("SELECT", "INSERT"). The account goes with the
// value.
class AuditOutOfReach
{
public:
    AuditOutOfReach(const QString& userSuffix, const QString& table);
    ~AuditOutOfReach();
    AuditOutOfReach(const AuditOutOfReach&) = delete;
    AuditOutOfReach& operator=(const AuditOutOfReach&) = delete;

    ConnectionSettings account;
};
// Runs db/grants.sql again for an account of the test host on a database.
void grant(const QString& user, const QString& database);
// An account of the test host as statements name it: 'user'@'host'.
QString accountName(const QString& user);
// A second session, committing each statement: what other operators see.
void exec(const QString& sql);
QVariant scalar(const QString& sql);
QList<QStringList> rows(const QString& sql);
// Runs a SQL file's statements (split at ';' ending a line).
void runFile(const QString& path);

// The same on any server (a test's private one): a committing session, rows as text,
// one statement or a SQL file on an open session.
void exec(const ConnectionSettings& settings, const QString& sql);
QList<QStringList> rows(const ConnectionSettings& settings, const QString& sql);
void execOn(TZConnection& connection, const QString& sql);
void runFileOn(TZConnection& connection, const QString& path);

} // namespace TestDb
