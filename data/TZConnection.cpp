#include "TZConnection.h"

#include "ClientLibrary.h"
#include "ParamParser.h"
#include "PlatformDefaults.h"
#include "Exception.h"
#include "TZQuery.h"

#include <QDate>
#include <QFile>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <QTime>

#include <errmsg.h>
#include <mysqld_error.h>

#include <algorithm>
#include <utility>

std::function<void(bool)> TZConnection::BusyHook;

namespace {
// Per thread: only the GUI thread's calls show the wait cursor, and other threads (tests,
// the benchmark) must not disturb its count.
thread_local int busyDepth = 0;

// Whether the session runs over TLS. Not by the cipher's name: Connector/C with Windows' own
// TLS (schannel) reports an empty one for an encrypted session. The protocol version is there
// on both systems, and only for an encrypted session.
bool encrypted(const ClientLibrary& lib, MYSQL* mysql)
{
    const char* version = nullptr;
    return lib.get_infov(mysql, MARIADB_CONNECTION_TLS_VERSION, &version) == 0 && version && *version;
}
} // namespace

BusyScope::BusyScope()
{
    if (busyDepth++ == 0 && TZConnection::BusyHook)
        TZConnection::BusyHook(true);
}

BusyScope::~BusyScope()
{
    if (--busyDepth == 0 && TZConnection::BusyHook)
        TZConnection::BusyHook(false);
}

TZConnection::TZConnection(QObject* owner)
    : QObject(owner)
    , m_serverCheck(&TZConnection::ClusterNodeCheck)
{
}

TZConnection::~TZConnection()
{
    m_fetching = 0;
    Disconnect();
    const auto queries = m_queries;
    for (TZQuery* query : queries)
        if (m_queries.contains(query))
            query->ConnectionDestroyed();
}

ClientLibrary& TZConnection::Library() const
{
    if (!m_lib)
        throw EDatabaseError(QStringLiteral("A biblioteca cliente do MySQL não foi carregada: a conexão ainda "
                                            "não foi aberta."),
                             EDatabaseError::Kind::ClientLibrary);
    return *m_lib;
}

void MySqlSessionCloser::operator()(MYSQL* mysql) const
{
    if (mysql && lib)
        lib->close(mysql);
}

void TZConnection::SetSettingsFile(const QString& file)
{
    m_settingsFile = file;
    m_settings = ConnectionSettings::load(file);
}

bool TZConnection::TriesNextServer(EDatabaseError::Kind kind)
{
    // Only a server that did not serve: down, refused, unreachable, silent, cut off while the
    // session was being set up, or not ready. A server that answered with a refusal (the
    // login, the database, the encryption) would refuse the same way on the next try, and the
    // operator must see that rather than land on another server.
    switch (kind) {
    case EDatabaseError::Kind::Unreachable:
    case EDatabaseError::Kind::ConnectionLost:
    case EDatabaseError::Kind::NotReady:
        return true;
    default:
        return false;
    }
}

void TZConnection::Connect()
{
    if (m_mysql)
        return;
    if (!m_settingsFile.isEmpty())
        m_settings = ConnectionSettings::load(m_settingsFile);
    if (!m_settings.error.isEmpty())
        throw EDatabaseError(m_settings.error, EDatabaseError::Kind::Settings);

    QList<Target> targets;
    if (!m_settings.socket.isEmpty()) {
        // A local server through its socket, in place of the host list.
        targets << Target{{}, 0, QFile::encodeName(m_settings.socket), m_settings.socket};
    } else {
        QString error;
        const QList<ConnectionSettings::Server> servers = m_settings.servers(&error);
        if (!error.isEmpty())
            throw EDatabaseError(
                QStringLiteral("Valor inválido para \"host\" nas configurações da conexão: %1.").arg(error),
                EDatabaseError::Kind::Settings);
        for (const ConnectionSettings::Server& server : servers)
            targets << Target{server.host.toUtf8(), unsigned(server.port), {}, server.name()};
        if (targets.isEmpty())
            targets << Target{{}, unsigned(m_settings.port), {}, QStringLiteral("localhost")};
    }

    BusyScope busy;
    m_lib = &ClientLibrary::load(m_settings.library);
    QStringList failures;
    unsigned int lastCode = 0;
    bool notReady = false;
    for (int i = 0; i < targets.size(); ++i) {
        QString reason;
        m_serverIndex = i;
        try {
            ConnectTo(targets[i], reason);
            return;
        } catch (const EDatabaseError& e) {
            // With one server its own error says it all, except a node without quorum: that
            // the cluster has none is what the operator needs to hear.
            if (!TriesNextServer(e.kind()) || (targets.size() == 1 && e.kind() != EDatabaseError::Kind::NotReady))
                throw;
            failures << QStringLiteral("%1: %2").arg(targets[i].name, reason);
            lastCode = e.nativeCode();
            notReady = notReady || e.kind() == EDatabaseError::Kind::NotReady;
        }
    }
    if (notReady)
        // The nodes that answered have lost the cluster's majority: only the vendor's
        // administrator can bring the cluster back, and the operator must tell them so.
        throw EDatabaseError(QStringLiteral("Não foi possível conectar ao banco de dados \"%1\": o cluster está sem "
                                            "quórum (nenhum servidor está pronto para uso; os que respondem perderam "
                                            "contato com os demais). Avise o administrador do banco de dados.\n%2")
                                 .arg(m_settings.database, failures.join(QLatin1Char('\n'))),
                             EDatabaseError::Kind::NotReady, 1047);
    throw EDatabaseError(
        QStringLiteral("Não foi possível conectar ao banco de dados \"%1\" em nenhum dos servidores:\n%2")
            .arg(m_settings.database, failures.join(QLatin1Char('\n'))),
        EDatabaseError::Kind::Unreachable, lastCode);
}

TZConnection::Session TZConnection::OpenSession(const Target& target, ConnectionSettings::Tls tls,
                                                Session& failed) const
{
    Session mysql(m_lib->init(nullptr), MySqlSessionCloser{m_lib});
    if (!mysql)
        throw EDatabaseError(QStringLiteral("Memória insuficiente para iniciar a conexão."));

    m_lib->options(mysql.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const unsigned int connectTimeout = unsigned(m_settings.connectTimeout);
    const unsigned int readTimeout = unsigned(m_settings.readTimeout);
    const unsigned int writeTimeout = unsigned(m_settings.writeTimeout);
    m_lib->options(mysql.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    m_lib->options(mysql.get(), MYSQL_OPT_READ_TIMEOUT, &readTimeout);
    m_lib->options(mysql.get(), MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
    // A lost session must surface as an error: a silent reconnect would drop the open
    // transaction and could run a write twice.
    my_bool no = 0;
    m_lib->options(mysql.get(), MYSQL_OPT_RECONNECT, &no);
    if (m_settings.compress)
        m_lib->options(mysql.get(), MYSQL_OPT_COMPRESS, nullptr);
    // Carried by the login itself: a DBA sees in performance_schema.session_connect_attrs which desk
    // and which operator hold a session, among the other systems' sessions on the same account.
    static const QByteArray operatorAccount = PlatformDefaults::systemUser().toUtf8();
    m_lib->options4(mysql.get(), MYSQL_OPT_CONNECT_ATTR_ADD, "program_name", "tarvelo");
    m_lib->options4(mysql.get(), MYSQL_OPT_CONNECT_ATTR_ADD, "program_version", TARVELO_PROGRAM_VERSION);
    m_lib->options4(mysql.get(), MYSQL_OPT_CONNECT_ATTR_ADD, "os_user", operatorAccount.constData());
    if (!m_lib->pluginDir.isEmpty()) {
        const QByteArray plugins = QFile::encodeName(m_lib->pluginDir);
        m_lib->options(mysql.get(), MYSQL_PLUGIN_DIR, plugins.constData());
    }
    if (!target.host.isEmpty()) {
        // A named server is reached by TCP on its port, "localhost" too: the library would
        // otherwise take the default socket for it and ignore the port (and the certificate).
        const unsigned int tcp = MYSQL_PROTOCOL_TCP;
        m_lib->options(mysql.get(), MYSQL_OPT_PROTOCOL, &tcp);
    }
    if (tls != ConnectionSettings::Tls::Off) {
        my_bool yes = 1;
        m_lib->options(mysql.get(), MYSQL_OPT_SSL_ENFORCE, &yes);
        if (tls == ConnectionSettings::Tls::Verify)
            m_lib->options(mysql.get(), MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &yes);
        if (!m_settings.tlsCa.isEmpty()) {
            const QByteArray ca = QFile::encodeName(m_settings.tlsCa);
            m_lib->options(mysql.get(), MYSQL_OPT_SSL_CA, ca.constData());
        }
    }

    // Several statements in one exchange: a desk far from its server pays a round trip for each
    // exchange, not for each statement. Every value in them is escaped by this library, so a
    // value can never end its literal and start a statement of its own.
    const QByteArray user = m_settings.user.toUtf8();
    const QByteArray password = m_settings.password.toUtf8();
    const QByteArray database = m_settings.database.toUtf8();
    if (!m_lib->real_connect(mysql.get(), target.host.isEmpty() ? nullptr : target.host.constData(), user.constData(),
                             password.constData(), database.isEmpty() ? nullptr : database.constData(), target.port,
                             target.socket.isEmpty() ? nullptr : target.socket.constData(), CLIENT_MULTI_STATEMENTS)) {
        failed = std::move(mysql);
        return Session(nullptr, MySqlSessionCloser{m_lib});
    }
    return mysql;
}

std::unique_ptr<EDatabaseError> TZConnection::TlsRefusal(const Target& target, unsigned int code,
                                                         const QString& text) const
{
    if (code == CR_SSL_CONNECTION_ERROR && m_settings.tls == ConnectionSettings::Tls::Verify) {
        return std::make_unique<EDatabaseError>(
            QStringLiteral("O certificado do servidor %1 não pôde ser verificado (ou o servidor não oferece "
                           "conexão criptografada); a conexão foi recusada.\n"
                           "Confira a chave tls_ca da configuração (%2) e o nome do servidor em host.\n%3")
                .arg(target.name, m_settings.tlsCa.isEmpty() ? QStringLiteral("não definida") : m_settings.tlsCa,
                     text),
            EDatabaseError::Kind::Tls, code);
    }
    if (code == CR_SSL_CONNECTION_ERROR) {
        return std::make_unique<EDatabaseError>(
            QStringLiteral("Não foi possível estabelecer a conexão criptografada (TLS) com o servidor %1, exigida "
                           "pela configuração (tls=%2); a conexão foi recusada.\n%3")
                .arg(target.name, ConnectionSettings::tlsName(m_settings.tls), text),
            EDatabaseError::Kind::Tls, code);
    }
    if (code == ER_ACCESS_DENIED_ERROR && m_settings.tls == ConnectionSettings::Tls::Off) {
        // A user REQUIRE SSL, or require_secure_transport, answers a plain login only with
        // "access denied". One encrypted try tells that apart from a wrong password, so the
        // operator learns which setting to change; the probe's session is closed at once.
        Session failed(nullptr, MySqlSessionCloser{m_lib});
        Session probe = OpenSession(target, ConnectionSettings::Tls::Required, failed);
        if (probe) {
            return std::make_unique<EDatabaseError>(
                QStringLiteral("O servidor %1 exige conexão criptografada (TLS), e a configuração está com tls=off.\n"
                               "Mude a chave tls da configuração para tls=required (ou tls=verify, com o "
                               "certificado da autoridade em tls_ca).")
                    .arg(target.name),
                EDatabaseError::Kind::Tls, code);
        }
    }
    return nullptr;
}

void TZConnection::ConnectTo(const Target& target, QString& reason)
{
    Session failed(nullptr, MySqlSessionCloser{m_lib});
    Session mysql = OpenSession(target, m_settings.tls, failed);
    if (!mysql) {
        // The library's text often does not say which server it tried (a hung server gives only
        // "Lost connection ... handshake"); the operator needs that to know whom to call.
        const unsigned int code = m_lib->errno_(failed.get());
        reason = QString::fromUtf8(m_lib->error(failed.get()));
        failed.reset();
        if (auto refusal = TlsRefusal(target, code, reason)) {
            reason = refusal->message();
            throw *refusal;
        }
        // The library's words for a dead server are terse ("... (115)"): say what they mean.
        if (code == CR_CONNECTION_ERROR || code == CR_CONN_HOST_ERROR)
            reason = QStringLiteral("conexão recusada ou servidor inalcançável (%1)").arg(reason);
        else if (code == CR_UNKNOWN_HOST)
            reason = QStringLiteral("nome de servidor desconhecido (%1)").arg(reason);
        else if (code == CR_SERVER_LOST || code == CR_SERVER_LOST_EXTENDED || code == CR_SERVER_GONE_ERROR)
            reason = QStringLiteral("o servidor não respondeu a tempo ou fechou a conexão (%1)").arg(reason);
        const QString message = QStringLiteral("Não foi possível conectar ao banco de dados \"%1\" em %2.\n%3")
                                    .arg(m_settings.database, target.name, reason);
        EDatabaseError::Kind kind = EDatabaseError::classify(code);
        // Cut off during the handshake (a hung server): for the operator that server did not
        // answer, and no session was lost.
        if (kind == EDatabaseError::Kind::ConnectionLost)
            kind = EDatabaseError::Kind::Unreachable;
        throw EDatabaseError(message, kind, code);
    }
    if (m_settings.tls != ConnectionSettings::Tls::Off && !encrypted(*m_lib, mysql.get())) {
        // Asked to encrypt, the library may still go on in plain text (a server without TLS behind
        // a socket): the session itself must say it is encrypted, or it is not used.
        reason = QStringLiteral("O servidor %1 não oferece conexão criptografada (TLS), exigida pela configuração "
                                "(tls=%2); a conexão foi recusada.")
                     .arg(target.name, ConnectionSettings::tlsName(m_settings.tls));
        throw EDatabaseError(reason, EDatabaseError::Kind::Tls);
    }
    m_sessionFacts.clear();
    m_sessionHints.clear();
    m_rollbackPending = false;
    m_replaceSession = false;
    m_uncommitted = false;
    dropFollowUps();
    m_mysql = std::move(mysql);
    m_serverInUse = target.name;
    m_targetInUse = target;

    try {
        SetUpSession();
        // The set-up's own statements wrote nothing.
        m_uncommitted = false;
        if (m_serverCheck)
            m_serverCheck(*this);
    } catch (const Exception& e) {
        m_mysql.reset();
        reason = e.message();
        throw;
    } catch (...) {
        m_mysql.reset();
        throw;
    }
}

void TZConnection::SetUpSession()
{
    // One exchange in every case: a new session then costs a desk far from its server what any
    // client's costs, plus this one round trip. The same exchange reads which server and database
    // the session reached.
    m_clusterNode = false;
    m_clusterNodeReady = true;
    m_serverIdentity.clear();
    m_databaseIdentity.clear();
    m_schema.clear();
    const bool anyMariaDb = QByteArray(m_lib->get_server_info(Handle())).contains("MariaDB");
    const unsigned long version = m_lib->get_server_version(Handle());
    // MariaDB has no server_uuid; its host name, port and socket tell its servers apart, also
    // several on one machine.
    m_identityColumns = "@@hostname, @@port, @@socket";
    if (!anyMariaDb && version >= 50600)
        m_identityColumns += ", @@server_uuid";
    // Lock waits end well before read_timeout, so that a DBA's LOCK TABLES or ALTER TABLE, or another
    // session's rows, come back as the server's 1205 naming a lock, never as a server that stopped
    // answering; a shorter wait the DBA chose stays.
    const QByteArray bound = QByteArray::number(LockWaitBound(m_settings.readTimeout));
    const QByteArray setUp = "SET SESSION autocommit = 0, SESSION sql_mode = " + ProgramSqlModeExpression()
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
            const std::shared_ptr<const FollowUp> settings =
                FollowWith(setUp
                           + ", SESSION tx_isolation = 'READ-COMMITTED', SESSION wsrep_sync_wait = "
                             "IF(@@wsrep_on, 1, @@SESSION.wsrep_sync_wait)");
            const QList<QByteArrayList> node = Rows(
                "SET STATEMENT wsrep_sync_wait = 0 FOR SELECT @@wsrep_on, IF(@@wsrep_on, (SELECT VARIABLE_VALUE "
                "FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'WSREP_READY'), 'ON'), "
                "IF(@@wsrep_on, (SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = "
                "'WSREP_CLUSTER_STATE_UUID'), ''), DATABASE(), "
                + m_identityColumns);
            if (settings->error)
                Fail(*settings->error);
            if (!settings->ran)
                Execute(setUp + ", SESSION tx_isolation = 'READ-COMMITTED'");
            m_clusterNode = !node.isEmpty() && node[0].value(0) == "1";
            m_clusterNodeReady = !m_clusterNode || node[0].value(1).toUpper() == "ON";
            setIdentity(node.value(0), 2);
            return;
        } catch (const EDatabaseError& e) {
            // A build without the Galera variables (1193, unknown variable): the general way.
            if (e.nativeCode() != 1193)
                throw;
            m_clusterNode = false;
            m_clusterNodeReady = true;
        }
    }
    const std::shared_ptr<const FollowUp> settings = FollowWith(setUp);
    const std::shared_ptr<const FollowUp> isolation = FollowWith("SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED");
    setIdentity(Rows("SELECT '', DATABASE(), " + m_identityColumns).value(0), 0);
    for (const auto& followUp : {settings, isolation})
        if (followUp->error)
            Fail(*followUp->error);
    if (!settings->ran || !isolation->ran)
        ExecuteBatch({setUp, "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED"});
}

QString TZConnection::identityFrom(const QByteArrayList& row, int first)
{
    QStringList parts;
    for (int i = first; i < row.size(); ++i)
        parts << QString::fromUtf8(row.value(i));
    return parts.join(QLatin1Char('|'));
}

void TZConnection::setIdentity(const QByteArrayList& row, int clusterColumn)
{
    // The row: the cluster's state id (empty off a cluster), the schema, the server's columns.
    const QString cluster = QString::fromUtf8(row.value(clusterColumn));
    m_schema = QString::fromUtf8(row.value(clusterColumn + 1));
    m_serverIdentity = identityFrom(row, clusterColumn + 2);
    m_databaseIdentity =
        (cluster.isEmpty() ? QStringLiteral("servidor ") + m_serverIdentity : QStringLiteral("cluster ") + cluster)
        + QLatin1Char('/') + m_schema;
}

QString TZConnection::DatabaseDescription() const
{
    if (!m_mysql)
        return QString();
    return QStringLiteral("\"%1\" em %2").arg(m_schema, m_serverInUse);
}

void TZConnection::ClusterNodeCheck(TZConnection& connection)
{
    if (!connection.ClusterNode() || connection.ClusterNodeReady())
        return;
    throw EDatabaseError(QStringLiteral("o nó do cluster está sem quórum e não aceita leituras nem gravações "
                                        "(wsrep_ready = OFF)"),
                         EDatabaseError::Kind::NotReady, 1047);
}

void TZConnection::Disconnect()
{
    if (m_fetching)
        throw EDatabaseError(QStringLiteral("Não é possível desconectar enquanto uma consulta lê os seus registros."));
    // A query's Closed handler may destroy another query: only those still registered are closed.
    const auto queries = m_queries;
    for (TZQuery* query : queries)
        if (m_queries.contains(query))
            query->Close();
    m_mysql.reset();
    m_lost = false;
    m_sessionFacts.clear();
    m_sessionHints.clear();
    m_rollbackPending = false;
    m_replaceSession = false;
    m_uncommitted = false;
    dropFollowUps();
}

void TZConnection::EndFetch() noexcept
{
    if (--m_fetching > 0 || !m_lost)
        return;
    // The loss itself is on its way to whoever asked for the rows; nothing may replace it, and
    // nothing may leave the end of a fetch's scope.
    try {
        Disconnect();
    } catch (...) {
    }
}

bool TZConnection::SameSession(const SessionSettings& a, const SessionSettings& b)
{
    return a == b;
}

bool TZConnection::BeginFreshRead()
{
    if (m_mysql && m_fetching)
        throw EDatabaseError(QStringLiteral("A conexão está ocupada: uma consulta ainda lê os seus registros."));
    if (m_mysql && m_replaceSession)
        Disconnect();
    if (m_mysql && !m_settingsFile.isEmpty()) {
        // The file is read at every run, as when every run connected afresh: a fixed file works
        // at once, and a changed server, account or password is never left unused.
        const ConnectionSettings now = ConnectionSettings::load(m_settingsFile);
        if (!now.error.isEmpty() || !SameSession(now, m_settings))
            Disconnect(); // Connect reads the file again, and reports it when it is broken
        else
            m_settings = now; // what does not define the session (audit=required) applies at once
    }
    if (!m_mysql) {
        Connect();
        return false;
    }
    // As a new session would: no query still holds rows of the last one, and what the session
    // learnt (that a table exists) is learnt again, so a table created since is seen.
    const auto queries = m_queries;
    for (TZQuery* query : queries)
        if (m_queries.contains(query))
            query->Close();
    m_sessionFacts.clear();
    m_rollbackPending = true;
    return true;
}

void TZConnection::Commit()
{
    if (!m_mysql)
        throw EDatabaseError(QStringLiteral("Não é possível confirmar a transação: a conexão não está ativa."),
                             EDatabaseError::Kind::ConnectionLost);
    FinishStream();
    BusyScope busy;
    m_uncommitted = false;
    // What came before a fresh read began is discarded, not committed, whatever asks next.
    if (std::exchange(m_rollbackPending, false) ? m_lib->rollback(Handle()) : m_lib->commit(Handle()))
        RaiseLastError();
}

void TZConnection::Rollback()
{
    if (!m_mysql)
        throw EDatabaseError(QStringLiteral("Não é possível desfazer a transação: a conexão não está ativa."));
    FinishStream();
    BusyScope busy;
    m_rollbackPending = false;
    m_uncommitted = false;
    if (m_lib->rollback(Handle()))
        RaiseLastError();
}

std::shared_ptr<const TZConnection::FollowUp> TZConnection::FollowWith(const QByteArray& sql)
{
    auto result = std::make_shared<FollowUp>();
    m_followUps << QueuedFollowUp{sql, result};
    return result;
}

void TZConnection::dropFollowUps()
{
    m_followUps.clear();
    m_inFlight.clear();
    m_endOfRead.reset();
}

void TZConnection::Send(const QByteArray& sql)
{
    if (!m_mysql)
        Connect();
    FinishStream();
    // Sent along with an earlier statement whose results were not read to their end (a stopped
    // stream): they did not run.
    m_inFlight.clear();
    const bool rollback = std::exchange(m_rollbackPending, false);
    if (rollback)
        m_uncommitted = false;
    QByteArray text;
    if (rollback)
        text = "ROLLBACK;\n";
    text += sql;
    for (const QueuedFollowUp& followUp : std::as_const(m_followUps))
        text += ";\n" + followUp.sql;
    m_inFlight = std::exchange(m_followUps, {});
    m_endOfRead.reset();
    if (!m_writeScopes && !m_uncommitted) {
        // A read outside a write transaction ends the transaction it opens in its own exchange:
        // ended later, it would hold its tables' metadata locks while the operator sits idle.
        m_endOfRead = std::make_shared<FollowUp>();
        m_inFlight << QueuedFollowUp{QByteArrayLiteral("ROLLBACK"), m_endOfRead};
        text += ";\nROLLBACK";
    }
    BusyScope busy;
    if (m_lib->real_query(Handle(), text.constData(), static_cast<unsigned long>(text.size()))) {
        m_inFlight.clear();
        RaiseLastError();
    }
    // The ROLLBACK's own answer; the statement's result follows it.
    if (rollback && m_lib->next_result(Handle()) != 0) {
        m_inFlight.clear();
        RaiseLastError();
    }
}

void TZConnection::endRead() noexcept
{
    const std::shared_ptr<FollowUp> end = std::exchange(m_endOfRead, nullptr);
    if (!end || (end->ran && !end->error))
        return;
    // A result still being read cannot be interrupted; its reader ends the read when it is done.
    if (!m_mysql || m_fetching || m_streaming || m_lost)
        return;
    BusyScope busy;
    // A session that cannot roll back now has lost its transaction with it.
    m_lib->rollback(Handle());
}

std::vector<quint64> TZConnection::ExecuteBatch(const QList<QByteArray>& statements, int* failedIndex)
{
    std::vector<quint64> affected;
    int current = 0;
    if (failedIndex)
        *failedIndex = 0;
    if (statements.isEmpty()) {
        if (failedIndex)
            *failedIndex = -1;
        return affected;
    }
    BusyScope busy;
    if (!m_writeScopes)
        m_uncommitted = true;
    Send(statements.join(";\n"));
    for (;;) {
        if (MYSQL_RES* result = m_lib->store_result(Handle()))
            m_lib->free_result(result);
        else if (m_lib->field_count(Handle()) != 0)
            RaiseLastError();
        affected.push_back(m_lib->affected_rows(Handle()));
        if (++current == statements.size())
            break;
        if (failedIndex)
            *failedIndex = current;
        if (m_lib->next_result(Handle()) != 0)
            RaiseLastError();
    }
    if (failedIndex)
        *failedIndex = -1;
    DiscardPendingResults();
    return affected;
}

quint64 TZConnection::Execute(const QByteArray& sql)
{
    BusyScope busy;
    if (!m_writeScopes)
        m_uncommitted = true;
    Send(sql);
    quint64 affected = 0;
    if (MYSQL_RES* result = m_lib->store_result(Handle()))
        m_lib->free_result(result);
    else if (m_lib->field_count(Handle()) != 0)
        RaiseLastError();
    else
        affected = m_lib->affected_rows(Handle());
    DiscardPendingResults();
    return affected;
}

void TZConnection::FinishStream()
{
    if (!m_streaming)
        return;
    // Inside a fetch (a calculated field's handler) the rows cannot be read to their end.
    if (m_fetching)
        throw EDatabaseError(QStringLiteral("A conexão está ocupada: uma consulta ainda lê os seus registros."));
    m_streaming->FetchAll();
}

TZConnection::SessionTicket TZConnection::Ticket() const
{
    if (!m_mysql)
        return SessionTicket();
    return SessionTicket{m_lib->thread_id(Handle()), m_targetInUse, m_serverIdentity, m_identityColumns};
}

std::optional<QList<QByteArrayList>> TZConnection::sideRows(MYSQL* side, const QByteArray& sql) const
{
    if (m_lib->real_query(side, sql.constData(), static_cast<unsigned long>(sql.size())))
        return std::nullopt;
    MYSQL_RES* result = m_lib->store_result(side);
    if (!result)
        return std::nullopt;
    return takeRows(result);
}

TZConnection::Session TZConnection::sideSession(const SessionTicket& ticket) const
{
    Session none(nullptr, MySqlSessionCloser{m_lib});
    if (!m_lib || !ticket.Valid())
        return none;
    // With the account of the session: a server takes a stop order for a session only from its
    // own user (or an administrator).
    Session failed(nullptr, MySqlSessionCloser{m_lib});
    Session side = OpenSession(ticket.target, m_settings.tls, failed);
    if (!side)
        return none;
    // Behind a load balancer or a proxy the second session may have reached another server, where
    // the same thread id is someone else's session (every desk logs in as the same user).
    const auto identity = sideRows(side.get(), "SELECT " + ticket.identityColumns);
    if (!identity || identityFrom(identity->value(0), 0) != ticket.serverIdentity)
        return none;
    return side;
}

bool TZConnection::CancelStatement() noexcept
{
    // A lost session runs nothing more: asking a server that may be out of reach would only make
    // the operator wait for the loss to be reported.
    if (!m_mysql || !m_lib || m_lost)
        return false;
    try {
        const Session side = sideSession(Ticket());
        if (!side)
            return false;
        const QByteArray kill = "KILL QUERY " + QByteArray::number(qulonglong(m_lib->thread_id(Handle())));
        return m_lib->real_query(side.get(), kill.constData(), static_cast<unsigned long>(kill.size())) == 0;
    } catch (...) {
        return false;
    }
}

std::optional<QList<QByteArrayList>> TZConnection::EndSessionAndRead(const SessionTicket& ticket,
                                                                     const QByteArray& check)
{
    BusyScope busy;
    try {
        const Session side = sideSession(ticket);
        if (!side)
            return std::nullopt;
        const QByteArray id = QByteArray::number(qulonglong(ticket.id));
        // An id the server no longer knows (1094) is a session it has already ended.
        const QByteArray kill = "KILL CONNECTION " + id;
        if (m_lib->real_query(side.get(), kill.constData(), static_cast<unsigned long>(kill.size()))
            && m_lib->errno_(side.get()) != ER_NO_SUCH_THREAD)
            return std::nullopt;
        // The session ends once its statement sees the order and its transaction is rolled back; a
        // COMMIT already writing finishes first. Until then its rows are not settled.
        QElapsedTimer waited;
        waited.start();
        const QByteArray alive = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id;
        for (;;) {
            const auto rows = sideRows(side.get(), alive);
            if (!rows)
                return std::nullopt;
            if (rows->value(0).value(0).toLongLong() == 0)
                break;
            if (waited.elapsed() >= qint64(m_settings.readTimeout) * 1000)
                return std::nullopt;
            QThread::msleep(50);
        }
        return sideRows(side.get(), check);
    } catch (...) {
        return std::nullopt;
    }
}

void TZConnection::DiscardPendingResults()
{
    for (;;) {
        const int next = m_lib->next_result(Handle());
        if (next < 0)
            break;
        if (next > 0 && !m_inFlight.isEmpty()) {
            // A follow-up's own failure, for its reader to judge: the statement before it stands.
            // The server runs nothing after it.
            const std::shared_ptr<FollowUp> failed = m_inFlight.takeFirst().result;
            failed->ran = true;
            failed->error = LastError();
            break;
        }
        if (next > 0)
            RaiseLastError();
        MYSQL_RES* result = m_lib->store_result(Handle());
        if (m_inFlight.isEmpty()) {
            if (result)
                m_lib->free_result(result);
            else if (m_lib->field_count(Handle()) != 0)
                RaiseLastError();
            continue;
        }
        const std::shared_ptr<FollowUp> followUp = m_inFlight.takeFirst().result;
        followUp->ran = true;
        if (!result) {
            if (m_lib->field_count(Handle()) != 0) {
                followUp->error = LastError();
                break;
            }
            continue;
        }
        followUp->rows = takeRows(result);
    }
    m_inFlight.clear();
    endRead();
}

QList<QByteArrayList> TZConnection::takeRows(MYSQL_RES* result) const
{
    QList<QByteArrayList> rows;
    const unsigned int columns = m_lib->num_fields(result);
    while (MYSQL_ROW row = m_lib->fetch_row(result)) {
        const unsigned long* lengths = m_lib->fetch_lengths(result);
        QByteArrayList cells;
        cells.reserve(qsizetype(columns));
        for (unsigned int c = 0; c < columns; ++c)
            cells << (row[c] ? QByteArray(row[c], qsizetype(lengths[c])) : QByteArray());
        rows << cells;
    }
    m_lib->free_result(result);
    return rows;
}

QByteArray TZConnection::FirstValue(const QByteArray& sql)
{
    const QList<QByteArrayList> rows = Rows(sql);
    return rows.isEmpty() ? QByteArray() : rows.first().value(0);
}

QList<QByteArrayList> TZConnection::Rows(const QByteArray& sql)
{
    BusyScope busy;
    Send(sql);
    MYSQL_RES* result = m_lib->store_result(Handle());
    if (!result)
        RaiseLastError();
    const QList<QByteArrayList> rows = takeRows(result);
    DiscardPendingResults();
    return rows;
}

QByteArray TZConnection::BindParams(const QString& sql,
                                    const std::function<QVariant(const QString& name)>& value) const
{
    const auto occurrences = FindParams(sql);
    QByteArray statement;
    statement.reserve(sql.size() + 64);
    int from = 0;
    for (const ParamOccurrence& occurrence : occurrences) {
        statement += QStringView(sql).mid(from, occurrence.start - from).toUtf8();
        statement += Literal(value(occurrence.name));
        from = occurrence.start + occurrence.length;
    }
    statement += QStringView(sql).mid(from).toUtf8();
    return statement;
}

namespace {
// What every lock-wait message says, and what tells one already worded from the server's own.
const QString kLockedBy = QStringLiteral("por outra sessão do banco de dados");
const QString kProgramTables[] = {QStringLiteral("licencas"), QStringLiteral("pessoas"), QStringLiteral("cidades"),
                                  QStringLiteral("configuracoes"), QStringLiteral("liberacoes_log")};
} // namespace

EDatabaseError TZConnection::lockWaitError(const EDatabaseError& error)
{
    // The server does not say whose lock it was. A table that another session has locked or is
    // altering is in use there; a table of the program's found so is named. One extra exchange, on
    // this failure only.
    QStringList locked;
    try {
        QByteArray names;
        for (const QString& table : kProgramTables)
            names += (names.isEmpty() ? "" : ", ") + Literal(table);
        BusyScope busy;
        const QByteArray sql =
            "SHOW OPEN TABLES FROM " + QuoteIdentifier(m_schema) + " WHERE In_use > 0 AND `Table` IN (" + names + ")";
        if (m_lib->real_query(Handle(), sql.constData(), static_cast<unsigned long>(sql.size())) == 0) {
            if (MYSQL_RES* result = m_lib->store_result(Handle()))
                for (const QByteArrayList& row : takeRows(result))
                    locked << QString::fromUtf8(row.value(1));
        }
    } catch (...) {
    }
    locked.sort();
    const int seconds = LockWaitBound(m_settings.readTimeout);
    QString who;
    if (locked.size() == 1)
        who = QStringLiteral("A tabela %1 está bloqueada %2").arg(locked.first(), kLockedBy);
    else if (!locked.isEmpty())
        who = QStringLiteral("As tabelas %1 estão bloqueadas %2").arg(locked.join(QStringLiteral(", ")), kLockedBy);
    else
        who = QStringLiteral("Os registros estão bloqueados %1").arg(kLockedBy);
    return EDatabaseError(
        QStringLiteral("%1 (uma manutenção, ou outra alteração em andamento); a espera passou do limite "
                       "(até %2 segundos) e nada foi gravado. Tente de novo em instantes; se continuar, avise o "
                       "administrador do banco de dados.\n%3")
            .arg(who)
            .arg(seconds)
            .arg(error.message()),
        EDatabaseError::Kind::LockWaitTimeout, error.nativeCode());
}

namespace {
const char* const kUnwantedModes[] = {"ONLY_FULL_GROUP_BY", "ANSI_QUOTES", "ANSI", "DB2",
                                      "MAXDB", "MSSQL", "ORACLE", "POSTGRESQL"};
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

EDatabaseError TZConnection::ServerError(unsigned int code, const QString& text)
{
    QString message = text.isEmpty() ? QStringLiteral("Erro desconhecido do banco de dados (%1).").arg(code) : text;
    const EDatabaseError::Kind kind = EDatabaseError::classify(code);
    if (kind == EDatabaseError::Kind::ConnectionLost) {
        // A commit cut short may or may not have reached the server: say so, not "nothing saved".
        message = QStringLiteral("A conexão com o banco de dados foi perdida; o que não foi confirmado não foi "
                                 "gravado. Clique em Filtrar para conferir o estado atual.\n%1")
                      .arg(message);
    }
    if (kind == EDatabaseError::Kind::NotReady) {
        message = QStringLiteral("O servidor em uso é um nó do cluster que perdeu o quórum e não aceita leituras nem "
                                 "gravações; o que não foi confirmado não foi gravado. Clique em Filtrar para "
                                 "conectar a outro servidor.\n%1")
                      .arg(message);
    }
    return EDatabaseError(message, kind, code);
}

EDatabaseError TZConnection::LastError() const
{
    if (!m_mysql)
        return EDatabaseError(QStringLiteral("A conexão com o banco de dados não está ativa."),
                              EDatabaseError::Kind::ConnectionLost);
    return ServerError(m_lib->errno_(Handle()), QString::fromUtf8(m_lib->error(Handle())));
}

void TZConnection::Fail(const EDatabaseError& error)
{
    const bool lost =
        error.kind() == EDatabaseError::Kind::ConnectionLost || error.kind() == EDatabaseError::Kind::Unreachable;
    // The server ran nothing after the failed statement, the read's ROLLBACK included.
    if (!lost)
        endRead();
    if (error.kind() == EDatabaseError::Kind::LockWaitTimeout && m_mysql && !m_fetching && !m_streaming
        && !error.message().contains(kLockedBy))
        throw lockWaitError(error);
    // A node without quorum keeps the session but serves nothing: the next fresh read finds another.
    if (error.kind() == EDatabaseError::Kind::NotReady)
        m_replaceSession = true;
    if (lost) {
        // The session is gone and with it the open transaction; the next use connects afresh.
        // A fetch loop still reads its result on it (this is its calculated field's handler):
        // the loop's end ends the session, once the query can be closed.
        if (m_fetching)
            m_lost = true;
        else
            Disconnect();
    }
    throw error;
}

QByteArray TZConnection::Literal(const QVariant& value) const
{
    if (!value.isValid() || value.isNull())
        return QByteArrayLiteral("NULL");
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QByteArrayLiteral("1") : QByteArrayLiteral("0");
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return QByteArray::number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return QByteArray::number(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return QByteArray::number(value.toDouble(), 'g', 17);
    default:
        break;
    }
    QByteArray text;
    if (value.typeId() == QMetaType::QDateTime)
        text = value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
    else if (value.typeId() == QMetaType::QDate)
        text = value.toDate().toString(QStringLiteral("yyyy-MM-dd")).toUtf8();
    else if (value.typeId() == QMetaType::QTime)
        text = value.toTime().toString(QStringLiteral("HH:mm:ss.zzz")).toUtf8();
    else if (value.typeId() == QMetaType::QByteArray)
        text = value.toByteArray();
    else
        text = value.toString().toUtf8();

    // The client library escapes for the session's character set and sql_mode
    // (NO_BACKSLASH_ESCAPES included), so the value can never end the literal early.
    if (!m_mysql)
        throw EDatabaseError(QStringLiteral("A conexão com o banco de dados não está ativa."));
    QByteArray out(text.size() * 2 + 3, Qt::Uninitialized);
    out[0] = '\'';
    const unsigned long length =
        m_lib->real_escape_string(Handle(), out.data() + 1, text.constData(), static_cast<unsigned long>(text.size()));
    if (length == static_cast<unsigned long>(-1))
        throw EDatabaseError(QStringLiteral("Não foi possível preparar um valor para o comando SQL."));
    out[qsizetype(length) + 1] = '\'';
    out.resize(qsizetype(length) + 2);
    return out;
}

QByteArray TZConnection::QuoteIdentifier(const QString& name) const
{
    QByteArray quoted = name.toUtf8();
    quoted.replace('`', "``");
    return '`' + quoted + '`';
}
