#include "Exception.h"

#include <errmsg.h>
#include <mysqld_error.h>

Exception::Exception(const QString& message)
    : m_message(message)
    , m_utf8(message.toUtf8())
{
}

EDatabaseError::EDatabaseError(const QString& message, Kind kind, unsigned int nativeCode)
    : Exception(message)
    , m_kind(kind)
    , m_nativeCode(nativeCode)
{
}

namespace {

// MySQL 8.0.24 and later send this (ER_CLIENT_INTERACTION_TIMEOUT) before closing a session idle
// past its wait_timeout, and the client reports it at the next statement, which never ran.
// MariaDB's headers give the number to a trigger definition error (ER_REFERENCED_TRG_DOES_NOT_EXIST),
// which only CREATE TRIGGER raises and the program never runs.
constexpr unsigned int kClientInteractionTimeout = 4031;

} // namespace

EDatabaseError EDatabaseError::FromServer(unsigned int code, const QString& text)
{
    QString message = text.isEmpty() ? QStringLiteral("Erro desconhecido do banco de dados (%1).").arg(code) : text;
    const Kind kind = classify(code);
    if (kind == Kind::ConnectionLost) {
        // A commit cut short may or may not have reached the server: say so, not "nothing saved".
        message = QStringLiteral("A conexão com o banco de dados foi perdida; o que não foi confirmado não foi "
                                 "gravado. Clique em Filtrar para conferir o estado atual.\n%1")
                      .arg(message);
    }
    if (kind == Kind::NotReady) {
        message = QStringLiteral("O servidor em uso é um nó do cluster que perdeu o quórum e não aceita leituras nem "
                                 "gravações; o que não foi confirmado não foi gravado. Clique em Filtrar para "
                                 "conectar a outro servidor.\n%1")
                      .arg(message);
    }
    return EDatabaseError(message, kind, code);
}

EDatabaseError::Kind EDatabaseError::classify(unsigned int code)
{
    switch (code) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case ER_CONNECTION_KILLED:      // 1927, the session was killed
    case ER_SERVER_SHUTDOWN:        // 1053
    case kClientInteractionTimeout: // 4031
        return Kind::ConnectionLost;
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_UNKNOWN_HOST:
    case CR_IPSOCK_ERROR:
        return Kind::Unreachable;
    case ER_ACCESS_DENIED_ERROR:        // 1045
    case ER_DBACCESS_DENIED_ERROR:      // 1044
    case ER_TABLEACCESS_DENIED_ERROR:   // 1142
    case ER_COLUMNACCESS_DENIED_ERROR:  // 1143
    case ER_SPECIFIC_ACCESS_DENIED_ERROR:
    case ER_ACCESS_DENIED_NO_PASSWORD_ERROR:
        return Kind::AccessDenied;
    case ER_LOCK_WAIT_TIMEOUT: // 1205
        return Kind::LockWaitTimeout;
    case ER_LOCK_DEADLOCK: // 1213, also a Galera certification failure
        return Kind::Conflict;
    case ER_UNKNOWN_COM_ERROR: // 1047, what a Galera node without quorum answers
        return Kind::NotReady;
    case CR_SSL_CONNECTION_ERROR:
        return Kind::Tls;
    default:
        return Kind::Other;
    }
}

QString exceptionMessage(const std::exception& e)
{
    if (auto* own = dynamic_cast<const Exception*>(&e))
        return own->message();
    return QString::fromUtf8(e.what());
}

EDatabaseError withContext(const QString& context, const std::exception& e)
{
    const QString message = context + exceptionMessage(e);
    if (auto* db = dynamic_cast<const EDatabaseError*>(&e))
        return EDatabaseError(message, db->kind(), db->nativeCode());
    return EDatabaseError(message);
}

const char* kindName(EDatabaseError::Kind kind)
{
    switch (kind) {
    case EDatabaseError::Kind::Other: return "Other";
    case EDatabaseError::Kind::ConnectionLost: return "ConnectionLost";
    case EDatabaseError::Kind::Unreachable: return "Unreachable";
    case EDatabaseError::Kind::AccessDenied: return "AccessDenied";
    case EDatabaseError::Kind::LockWaitTimeout: return "LockWaitTimeout";
    case EDatabaseError::Kind::Conflict: return "Conflict";
    case EDatabaseError::Kind::Settings: return "Settings";
    case EDatabaseError::Kind::ClientLibrary: return "ClientLibrary";
    case EDatabaseError::Kind::Tls: return "Tls";
    case EDatabaseError::Kind::NotReady: return "NotReady";
    }
    return "?";
}

EAbort::EAbort()
    : Exception(QStringLiteral("Operação cancelada."))
{
}
