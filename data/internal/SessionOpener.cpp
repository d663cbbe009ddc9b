#include "SessionOpener.h"

#include "PlatformDefaults.h"
#include "SessionSetUp.h"

#include <QFile>

#include <errmsg.h>
#include <mysqld_error.h>

namespace {

// Whether a failure to open a session on one server lets the next one be tried.
bool triesNextServer(EDatabaseError::Kind kind)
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

// Whether the session runs over TLS. Not by the cipher's name: Connector/C with Windows' own
// TLS (schannel) reports an empty one for an encrypted session. The protocol version is there
// on both systems, and only for an encrypted session.
bool encrypted(const ClientLibrary& lib, MYSQL* mysql)
{
    const char* version = nullptr;
    return lib.get_infov(mysql, MARIADB_CONNECTION_TLS_VERSION, &version) == 0 && version && *version;
}
} // namespace

QList<SessionOpener::Target> SessionOpener::targets(const SessionSettings& settings)
{
    QList<Target> targets;
    if (!settings.socket.isEmpty()) {
        // A local server through its socket, in place of the host list.
        targets << Target{{}, 0, QFile::encodeName(settings.socket), settings.socket};
        return targets;
    }
    QString error;
    const QList<SessionSettings::Server> servers = settings.Servers(&error);
    if (!error.isEmpty())
        throw EDatabaseError(
            QStringLiteral("Valor inválido para \"host\" nas configurações da conexão: %1.").arg(error),
            EDatabaseError::Kind::Settings);
    for (const SessionSettings::Server& server : servers)
        targets << Target{server.host.toUtf8(), unsigned(server.port), {}, server.name()};
    if (targets.isEmpty())
        targets << Target{{}, unsigned(settings.port), {}, QStringLiteral("localhost")};
    return targets;
}

void SessionOpener::openFirst(
    const QList<Target>& targets,
    const std::function<void(int index, const Target& target, SessionHandle session)>& accept) const
{
    QStringList failures;
    unsigned int lastCode = 0;
    bool notReady = false;
    for (int i = 0; i < targets.size(); ++i) {
        QString reason;
        try {
            SessionHandle session = login(targets[i], reason);
            try {
                accept(i, targets[i], std::move(session));
            } catch (const Exception& e) {
                reason = e.message();
                throw;
            }
            return;
        } catch (const EDatabaseError& e) {
            // With one server its own error says it all, except a node without quorum: that
            // the cluster has none is what the operator needs to hear.
            if (!triesNextServer(e.kind()) || (targets.size() == 1 && e.kind() != EDatabaseError::Kind::NotReady))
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

SessionHandle SessionOpener::side(const TZConnection::SessionTicket& ticket) const
{
    SessionHandle none(nullptr, MySqlSessionCloser{&m_lib});
    if (!ticket.Valid())
        return none;
    // With the account of the session: a server takes a stop order for a session only from its
    // own user (or an administrator).
    SessionHandle failed(nullptr, MySqlSessionCloser{&m_lib});
    SessionHandle side = open(ticket.target, m_settings.tls, failed);
    if (!side)
        return none;
    // Behind a load balancer or a proxy the second session may have reached another server, where
    // the same thread id is someone else's session (every desk logs in as the same user).
    const auto identity = sideRows(side.get(), "SELECT " + ticket.identityColumns);
    if (!identity || SessionSetUp::identityOf(identity->value(0), 0) != ticket.serverIdentity)
        return none;
    return side;
}

std::optional<QList<QByteArrayList>> SessionOpener::sideRows(MYSQL* side, const QByteArray& sql) const
{
    if (m_lib.real_query(side, sql.constData(), static_cast<unsigned long>(sql.size())))
        return std::nullopt;
    MYSQL_RES* result = m_lib.store_result(side);
    if (!result)
        return std::nullopt;
    return m_lib.takeRows(result);
}

SessionHandle SessionOpener::open(const Target& target, SessionSettings::Tls tls, SessionHandle& failed) const
{
    SessionHandle mysql(m_lib.init(nullptr), MySqlSessionCloser{&m_lib});
    if (!mysql)
        throw EDatabaseError(QStringLiteral("Memória insuficiente para iniciar a conexão."));

    m_lib.options(mysql.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const unsigned int connectTimeout = unsigned(m_settings.connectTimeout);
    const unsigned int readTimeout = unsigned(m_settings.readTimeout);
    const unsigned int writeTimeout = unsigned(m_settings.writeTimeout);
    m_lib.options(mysql.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    m_lib.options(mysql.get(), MYSQL_OPT_READ_TIMEOUT, &readTimeout);
    m_lib.options(mysql.get(), MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
    // A lost session must surface as an error: a silent reconnect would drop the open
    // transaction and could run a write twice.
    my_bool no = 0;
    m_lib.options(mysql.get(), MYSQL_OPT_RECONNECT, &no);
    if (m_settings.compress)
        m_lib.options(mysql.get(), MYSQL_OPT_COMPRESS, nullptr);
    // Carried by the login itself: a DBA sees in performance_schema.session_connect_attrs which desk
    // and which operator hold a session, among the other systems' sessions on the same account.
    static const QByteArray operatorAccount = PlatformDefaults::systemUser().toUtf8();
    m_lib.options4(mysql.get(), MYSQL_OPT_CONNECT_ATTR_ADD, "program_name", "tarvelo");
    m_lib.options4(mysql.get(), MYSQL_OPT_CONNECT_ATTR_ADD, "program_version", TARVELO_PROGRAM_VERSION);
    m_lib.options4(mysql.get(), MYSQL_OPT_CONNECT_ATTR_ADD, "os_user", operatorAccount.constData());
    if (!m_lib.pluginDir.isEmpty()) {
        const QByteArray plugins = QFile::encodeName(m_lib.pluginDir);
        m_lib.options(mysql.get(), MYSQL_PLUGIN_DIR, plugins.constData());
    }
    if (!target.host.isEmpty()) {
        // A named server is reached by TCP on its port, "localhost" too: the library would
        // otherwise take the default socket for it and ignore the port (and the certificate).
        const unsigned int tcp = MYSQL_PROTOCOL_TCP;
        m_lib.options(mysql.get(), MYSQL_OPT_PROTOCOL, &tcp);
    }
    if (tls != SessionSettings::Tls::Off) {
        my_bool yes = 1;
        m_lib.options(mysql.get(), MYSQL_OPT_SSL_ENFORCE, &yes);
        if (tls == SessionSettings::Tls::Verify)
            m_lib.options(mysql.get(), MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &yes);
        if (!m_settings.tlsCa.isEmpty()) {
            const QByteArray ca = QFile::encodeName(m_settings.tlsCa);
            m_lib.options(mysql.get(), MYSQL_OPT_SSL_CA, ca.constData());
        }
    }

    // Several statements in one exchange: a desk far from its server pays a round trip for each
    // exchange, not for each statement. Every value in them is escaped by this library, so a
    // value can never end its literal and start a statement of its own.
    const QByteArray user = m_settings.user.toUtf8();
    const QByteArray password = m_settings.password.toUtf8();
    const QByteArray database = m_settings.database.toUtf8();
    if (!m_lib.real_connect(mysql.get(), target.host.isEmpty() ? nullptr : target.host.constData(), user.constData(),
                            password.constData(), database.isEmpty() ? nullptr : database.constData(), target.port,
                            target.socket.isEmpty() ? nullptr : target.socket.constData(), CLIENT_MULTI_STATEMENTS)) {
        failed = std::move(mysql);
        return SessionHandle(nullptr, MySqlSessionCloser{&m_lib});
    }
    return mysql;
}

std::unique_ptr<EDatabaseError> SessionOpener::tlsRefusal(const Target& target, unsigned int code,
                                                          const QString& text) const
{
    if (code == CR_SSL_CONNECTION_ERROR && m_settings.tls == SessionSettings::Tls::Verify) {
        return std::make_unique<EDatabaseError>(
            QStringLiteral("O certificado do servidor %1 não pôde ser verificado (ou o servidor não oferece "
                           "conexão criptografada); a conexão foi recusada.\n"
                           "Confira a chave tls_ca da configuração (%2) e o nome do servidor em host.\n%3")
                .arg(target.name, m_settings.tlsCa.isEmpty() ? QStringLiteral("não definida") : m_settings.tlsCa, text),
            EDatabaseError::Kind::Tls, code);
    }
    if (code == CR_SSL_CONNECTION_ERROR) {
        return std::make_unique<EDatabaseError>(
            QStringLiteral("Não foi possível estabelecer a conexão criptografada (TLS) com o servidor %1, exigida "
                           "pela configuração (tls=%2); a conexão foi recusada.\n%3")
                .arg(target.name, SessionSettings::TlsName(m_settings.tls), text),
            EDatabaseError::Kind::Tls, code);
    }
    if (code == ER_ACCESS_DENIED_ERROR && m_settings.tls == SessionSettings::Tls::Off) {
        // A user REQUIRE SSL, or require_secure_transport, answers a plain login only with
        // "access denied". One encrypted try tells that apart from a wrong password, so the
        // operator learns which setting to change; the probe's session is closed at once.
        SessionHandle failed(nullptr, MySqlSessionCloser{&m_lib});
        SessionHandle probe = open(target, SessionSettings::Tls::Required, failed);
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

SessionHandle SessionOpener::login(const Target& target, QString& reason) const
{
    SessionHandle failed(nullptr, MySqlSessionCloser{&m_lib});
    SessionHandle mysql = open(target, m_settings.tls, failed);
    if (!mysql) {
        // The library's text often does not say which server it tried (a hung server gives only
        // "Lost connection ... handshake"); the operator needs that to know whom to call.
        const unsigned int code = m_lib.errno_(failed.get());
        reason = QString::fromUtf8(m_lib.error(failed.get()));
        failed.reset();
        if (auto refusal = tlsRefusal(target, code, reason)) {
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
    if (m_settings.tls != SessionSettings::Tls::Off && !encrypted(m_lib, mysql.get())) {
        // Asked to encrypt, the library may still go on in plain text (a server without TLS behind
        // a socket): the session itself must say it is encrypted, or it is not used.
        reason = QStringLiteral("O servidor %1 não oferece conexão criptografada (TLS), exigida pela configuração "
                                "(tls=%2); a conexão foi recusada.")
                     .arg(target.name, SessionSettings::TlsName(m_settings.tls));
        throw EDatabaseError(reason, EDatabaseError::Kind::Tls);
    }
    return mysql;
}
