#include "SessionSetUp.h"

#include "ClientLibrary.h"
#include "LockReport.h"

#include <algorithm>
#include <iterator>

namespace SessionSetUp {

const char* const kSessionColumns = "CONNECTION_ID(), UNIX_TIMESTAMP()";
const char* const kUptime = "SHOW GLOBAL STATUS LIKE 'Uptime'";

qint64 serverStart(const QByteArray& now, const QList<QByteArrayList>& uptime)
{
    bool nowOk = false, upOk = false;
    const qint64 seconds = now.toLongLong(&nowOk);
    const qint64 up = uptime.value(0).value(1).toLongLong(&upOk);
    return nowOk && upOk && seconds > 0 ? seconds - up : 0;
}

namespace {

// What the set-up's row begins with, on every kind of server: the session's id as the server itself
// numbers it, and the server's clock. Behind a proxy the first is not the handshake's; with the
// server's uptime the second dates the server's start, which a restart changes.
constexpr int kSessionColumnCount = 2;
// The server's uptime rides last in the set-up's exchange: a server that refuses it (no status
// visible) fails no other statement, and the session only loses the restart check.

void setSession(TZConnection::Identity& identity, const QByteArrayList& row,
                const std::shared_ptr<const TZConnection::FollowUp>& uptime)
{
    identity.sessionId = row.value(0).toULongLong();
    identity.serverStart =
        uptime && uptime->ran && !uptime->error ? SessionSetUp::serverStart(row.value(1), uptime->rows) : 0;
}

// Takes the identity from the set-up's row: the cluster's state id (empty off a cluster) at
// clusterColumn, then the schema, then the server's columns.
void setIdentity(TZConnection::Identity& identity, const QByteArrayList& row, int clusterColumn)
{
    const QString cluster = QString::fromUtf8(row.value(clusterColumn));
    identity.schema = QString::fromUtf8(row.value(clusterColumn + 1));
    identity.server = identityOf(row, clusterColumn + 2);
    identity.database =
        (cluster.isEmpty() ? QStringLiteral("servidor ") + identity.server : QStringLiteral("cluster ") + cluster)
        + QLatin1Char('/') + identity.schema;
}

} // namespace

bool statementTimeLimit(ClientLibrary& lib, st_mysql* session)
{
    // MariaDB 10.1.2 brought max_statement_time and SET STATEMENT; MySQL's max_execution_time bounds
    // only a SELECT, and no wait of a write.
    return QByteArray(lib.get_server_info(session)).contains("MariaDB") && lib.get_server_version(session) >= 100102;
}

QString identityOf(const QByteArrayList& row, int first)
{
    QStringList parts;
    for (int i = first; i < row.size(); ++i)
        parts << QString::fromUtf8(row.value(i));
    return parts.join(QLatin1Char('|'));
}

TZConnection::Identity run(TZConnection& connection, ClientLibrary& lib, st_mysql* session, int readTimeout)
{
    // One exchange in every case: a new session then costs a desk far from its server what any
    // client's costs, plus this one round trip. The same exchange reads which server and database
    // the session reached.
    TZConnection::Identity identity;
    const bool anyMariaDb = QByteArray(lib.get_server_info(session)).contains("MariaDB");
    const unsigned long version = lib.get_server_version(session);
    // MariaDB has no server_uuid; its host name, port and socket tell its servers apart, also
    // several on one machine.
    identity.columns = "@@hostname, @@port, @@socket";
    if (!anyMariaDb && version >= 50600)
        identity.columns += ", @@server_uuid";
    // Lock waits end well before read_timeout, so that a DBA's LOCK TABLES or ALTER TABLE, or another
    // session's rows, come back as the server's 1205 naming a lock, never as a server that stopped
    // answering; a shorter wait the DBA chose stays. Each wait gets a share of the exchange's time:
    // one statement can wait for each of its tables, then for rows, and the COMMIT for a backup lock.
    const QByteArray bound = QByteArray::number(LockReport::PerWaitSeconds(readTimeout));
    const QByteArray setUp =
        "SET SESSION autocommit = 0, SESSION sql_mode = " + TZConnection::ProgramSqlModeExpression()
        + ", SESSION innodb_lock_wait_timeout = LEAST(@@SESSION.innodb_lock_wait_timeout, " + bound
        + "), SESSION lock_wait_timeout = LEAST(@@SESSION.lock_wait_timeout, " + bound + ")";
    // The handshake already told which server this is. MariaDB (10.1 and later) has the Galera
    // variables, built with or without a cluster, and takes the isolation level as a variable.
    const bool mariaDb = anyMariaDb && version >= 100100;
    if (mariaDb) {
        try {
            // The state is read before causal reads are on, and for this statement alone with
            // them off (a server-wide default may ask for them): a node without quorum cannot
            // wait for the cluster and would fail or hang instead of saying it is not ready.
            // Causal reads: every read first waits until this node has applied what the cluster
            // committed before it, so a release made through another node shows at once. Writes
            // need no wait: a stale write fails certification (1213) and is retried. Off a
            // cluster (@@wsrep_on = 0) the setting is left as the server has it.
            const std::shared_ptr<const TZConnection::FollowUp> settings =
                connection.FollowWith(setUp
                                      + ", SESSION tx_isolation = 'READ-COMMITTED', SESSION wsrep_sync_wait = "
                                        "IF(@@wsrep_on, 1, @@SESSION.wsrep_sync_wait)");
            const std::shared_ptr<const TZConnection::FollowUp> uptime = connection.FollowWith(kUptime);
            const QList<QByteArrayList> node = connection.Rows(
                "SET STATEMENT wsrep_sync_wait = 0 FOR SELECT " + QByteArray(kSessionColumns)
                + ", @@wsrep_on, IF(@@wsrep_on, (SELECT VARIABLE_VALUE "
                  "FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'WSREP_READY'), 'ON'), "
                  "IF(@@wsrep_on, (SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = "
                  "'WSREP_CLUSTER_STATE_UUID'), ''), DATABASE(), "
                + identity.columns);
            if (settings->error)
                connection.Fail(*settings->error);
            if (!settings->ran)
                connection.Execute(setUp + ", SESSION tx_isolation = 'READ-COMMITTED'");
            const int wsrep = kSessionColumnCount;
            identity.clusterNode = !node.isEmpty() && node[0].value(wsrep) == "1";
            identity.clusterNodeReady = !identity.clusterNode || node[0].value(wsrep + 1).toUpper() == "ON";
            setIdentity(identity, node.value(0), wsrep + 2);
            setSession(identity, node.value(0), uptime);
            return identity;
        } catch (const EDatabaseError& e) {
            // A build without the Galera variables (1193, unknown variable): the general way.
            if (e.nativeCode() != 1193)
                throw;
            identity.clusterNode = false;
            identity.clusterNodeReady = true;
        }
    }
    const std::shared_ptr<const TZConnection::FollowUp> settings = connection.FollowWith(setUp);
    const std::shared_ptr<const TZConnection::FollowUp> isolation =
        connection.FollowWith("SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED");
    const std::shared_ptr<const TZConnection::FollowUp> uptime = connection.FollowWith(kUptime);
    const QByteArrayList row =
        connection.Rows("SELECT " + QByteArray(kSessionColumns) + ", '', DATABASE(), " + identity.columns).value(0);
    setIdentity(identity, row, kSessionColumnCount);
    setSession(identity, row, uptime);
    for (const auto& followUp : {settings, isolation})
        if (followUp->error)
            connection.Fail(*followUp->error);
    if (!settings->ran || !isolation->ran)
        connection.ExecuteBatch({setUp, "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED"});
    return identity;
}

} // namespace SessionSetUp

namespace {
const char* const kUnwantedModes[] = {"ONLY_FULL_GROUP_BY", "ANSI_QUOTES", "ANSI", "DB2", "MAXDB", "MSSQL", "ORACLE",
                                      "POSTGRESQL"};
}

QByteArray TZConnection::ProgramSqlModeExpression()
{
    // ProgramSqlMode, computed by the server from its own current mode (which always lists
    // the combination modes' members as well).
    QByteArray expression = "CONCAT(',', @@SESSION.sql_mode, ',')";
    for (const char* mode : kUnwantedModes)
        expression = "REPLACE(" + expression + ", '," + mode + ",', ',')";
    return "TRIM(BOTH ',' FROM " + expression + ")";
}

QString TZConnection::ProgramSqlMode(const QString& serverMode)
{
    // The program's statements group by customer with non-aggregated columns and write text in
    // double quotes. The combination modes switch those flags on again when the mode is set back,
    // so they go with them.
    QStringList kept;
    for (const QString& mode : serverMode.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const bool unwanted = std::any_of(std::begin(kUnwantedModes), std::end(kUnwantedModes), [&](const char* name) {
            return mode.trimmed().compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
        });
        if (!unwanted)
            kept << mode.trimmed();
    }
    return kept.join(QLatin1Char(','));
}
