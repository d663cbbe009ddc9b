#include "TZConnection.h"

#include "ClientLibrary.h"
#include "Exchange.h"
#include "LockReport.h"
#include "SessionOpener.h"
#include "SessionPassword.h"
#include "SessionSetUp.h"
#include "Exception.h"
#include "TZQuery.h"

#include <QElapsedTimer>
#include <QThread>

#include <mysqld_error.h>

#include <algorithm>
#include <utility>

TZConnection::TZConnection(QObject* owner)
    : QObject(owner)
    , m_serverCheck(&TZConnection::ClusterNodeCheck)
    , m_exchange(std::make_unique<Exchange>())
{
}

TZConnection::~TZConnection()
{
    m_fetching = 0;
    Disconnect();
    eachQuery(&TZQuery::ConnectionDestroyed);
}

ClientLibrary& TZConnection::library() const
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
    m_settings = ConnectionSettings::Load(file);
}

void TZConnection::Connect()
{
    if (m_mysql)
        return;
    if (!m_settingsFile.isEmpty())
        m_settings = ConnectionSettings::Load(m_settingsFile);
    if (!m_settings.error.isEmpty())
        throw EDatabaseError(m_settings.error, EDatabaseError::Kind::Settings);

    const QList<Target> targets = SessionOpener::targets(m_settings);
    m_lib = &ClientLibrary::load(m_settings.library);
    // Asked before the wait cursor: the operator may have a password to type.
    SessionPassword::Login password(m_settings, m_passwordPrompt);
    for (;;) {
        try {
            BusyScope busy;
            SessionOpener(*m_lib, m_settings)
                .openFirst(targets, [this](int index, const Target& target, SessionHandle session) {
                    acceptSession(index, target, std::move(session));
                });
            break;
        } catch (const EDatabaseError& e) {
            if (!password.Retry(m_settings, e))
                throw;
        }
    }
    password.Accepted(m_settings);
}

void TZConnection::acceptSession(int index, const Target& target, SessionHandle session)
{
    resetSession();
    m_mysql = std::move(session);
    m_session.serverIndex = index;
    m_session.serverInUse = target.name;
    m_session.target = target;
    try {
        m_session.identity = SessionSetUp::run(*this, *m_lib, handle(), m_settings.readTimeout);
        m_session.statementTimeLimit = SessionSetUp::statementTimeLimit(*m_lib, handle());
        // The set-up's own statements wrote nothing.
        m_session.uncommitted = false;
        if (m_serverCheck)
            m_serverCheck(*this);
    } catch (...) {
        m_mysql.reset();
        throw;
    }
}

void TZConnection::resetSession()
{
    m_lockWatch.reset();
    m_session = SessionState();
    m_exchange->drop();
}

unsigned long TZConnection::serverSessionId() const
{
    // The id the server itself gave the session, which its lock and process tables use; the
    // handshake's until the set-up has read it (behind a proxy that one is the proxy's own).
    return m_session.identity.sessionId ? static_cast<unsigned long>(m_session.identity.sessionId)
                                        : m_lib->thread_id(handle());
}

LockWatch* TZConnection::lockWatch()
{
    if (m_lockWatch)
        return m_lockWatch.get();
    if (!m_mysql || m_session.identity.server.isEmpty())
        return nullptr;
    // Looked at once a statement has taken a good part of what one wait may take, and early enough
    // that a look, and its second session's login, still find the wait going on.
    const double perWait = LockReport::ExchangeSeconds(m_settings.readTimeout) / LockReport::kWaitsPerExchange;
    const std::chrono::milliseconds delay(std::min(300, int(perWait * 1000 / 3)));
    m_lockWatch = std::make_unique<LockWatch>(
        *m_lib, LockWatch::Session{Ticket(), serverSessionId(), m_session.identity.schema, m_settings}, delay);
    return m_lockWatch.get();
}

QByteArray TZConnection::boundStatement(const QByteArray& sql, int statementsInExchange) const
{
    if (!m_writeSpans || !m_session.statementTimeLimit)
        return sql;
    return LockReport::BoundStatement(sql, m_settings.readTimeout, statementsInExchange);
}

QString TZConnection::DatabaseDescription() const
{
    if (!m_mysql)
        return QString();
    return QStringLiteral("\"%1\" em %2").arg(m_session.identity.schema, m_session.serverInUse);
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
    eachQuery(&TZQuery::Close);
    m_mysql.reset();
    resetSession();
}

void TZConnection::eachQuery(void (TZQuery::*act)())
{
    // A query's Closed handler may destroy another query: only those still registered are told.
    const auto queries = m_queries;
    for (TZQuery* query : queries)
        if (m_queries.contains(query))
            (query->*act)();
}

void TZConnection::endSpan(SpanKind kind) noexcept
{
    if (kind == SpanKind::Write) {
        --m_writeSpans;
        return;
    }
    if (--m_fetching > 0 || !m_session.lost)
        return;
    // The loss itself is on its way to whoever asked for the rows; nothing may replace it, and
    // nothing may leave the end of a fetch's span.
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
    if (m_mysql && m_session.replaceSession)
        Disconnect();
    if (m_mysql && !m_settingsFile.isEmpty()) {
        // The file is read at every run, as when every run connected afresh: a fixed file works
        // at once, and a changed server, account or password is never left unused.
        ConnectionSettings now = ConnectionSettings::Load(m_settingsFile);
        // A password that is not in the file is the one this session logged in with.
        SessionPassword::FromMemory(now);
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
    eachQuery(&TZQuery::Close);
    ++m_session.freshReads;
    m_session.rollbackPending = true;
    return true;
}

void TZConnection::Commit()
{
    if (!m_mysql)
        throw EDatabaseError(QStringLiteral("Não é possível confirmar a transação: a conexão não está ativa."),
                             EDatabaseError::Kind::ConnectionLost);
    FinishStream();
    BusyScope busy;
    m_session.uncommitted = false;
    // What came before a fresh read began is discarded, not committed, whatever asks next.
    if (std::exchange(m_session.rollbackPending, false) ? m_lib->rollback(handle()) : m_lib->commit(handle()))
        RaiseLastError();
}

void TZConnection::Rollback()
{
    if (!m_mysql)
        throw EDatabaseError(QStringLiteral("Não é possível desfazer a transação: a conexão não está ativa."));
    FinishStream();
    BusyScope busy;
    m_session.rollbackPending = false;
    m_session.uncommitted = false;
    if (m_lib->rollback(handle()))
        RaiseLastError();
}

void TZConnection::RollbackQuietly() noexcept
{
    try {
        if (m_mysql)
            Rollback();
    } catch (...) {
    }
}

std::shared_ptr<const TZConnection::FollowUp> TZConnection::FollowWith(const QByteArray& sql)
{
    return m_exchange->followWith(sql);
}

std::shared_ptr<const TZConnection::FollowUp> TZConnection::LeadWith(const QByteArray& sql)
{
    return m_exchange->leadWith(sql);
}

void TZConnection::Send(const QByteArray& sql)
{
    if (!m_mysql)
        Connect();
    FinishStream();
    const bool rollback = std::exchange(m_session.rollbackPending, false);
    if (rollback)
        m_session.uncommitted = false;
    // A read outside a write transaction ends the transaction it opens in its own exchange: ended
    // later, it would hold its tables' metadata locks while the operator sits idle.
    const QByteArray text = m_exchange->start(sql, rollback, !m_writeSpans && !m_session.uncommitted);
    BusyScope busy;
    LockWatch* watch = lockWatch();
    if (watch)
        watch->Forget();
    const LockWatch::Span waiting(watch, m_writeSpans > 0 || m_session.uncommitted);
    if (m_lib->real_query(handle(), text.constData(), static_cast<unsigned long>(text.size()))) {
        m_exchange->forgetInFlight();
        RaiseLastError();
    }
    if (!m_exchange->readAhead(*m_lib, handle(), rollback))
        RaiseLastError();
}

void TZConnection::endRead() noexcept
{
    if (!m_exchange->takeOpenRead())
        return;
    // A result still being read cannot be interrupted; its reader ends the read when it is done.
    if (!m_mysql || m_fetching || m_streaming || m_session.lost)
        return;
    BusyScope busy;
    // A session that cannot roll back now has lost its transaction with it.
    m_lib->rollback(handle());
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
    if (!m_writeSpans)
        m_session.uncommitted = true;
    QList<QByteArray> bound;
    for (const QByteArray& statement : statements)
        bound << boundStatement(statement, int(statements.size()));
    const LockWatch::Span waiting(lockWatch(), true);
    Send(bound.join(";\n"));
    for (;;) {
        if (MYSQL_RES* result = m_lib->store_result(handle()))
            m_lib->free_result(result);
        else if (m_lib->field_count(handle()) != 0)
            RaiseLastError();
        affected.push_back(m_lib->affected_rows(handle()));
        if (++current == statements.size())
            break;
        if (failedIndex)
            *failedIndex = current;
        if (m_lib->next_result(handle()) != 0)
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
    if (!m_writeSpans)
        m_session.uncommitted = true;
    const LockWatch::Span waiting(lockWatch(), true);
    Send(boundStatement(sql, 1));
    quint64 affected = 0;
    if (MYSQL_RES* result = m_lib->store_result(handle()))
        m_lib->free_result(result);
    else if (m_lib->field_count(handle()) != 0)
        RaiseLastError();
    else
        affected = m_lib->affected_rows(handle());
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
    return SessionTicket{m_lib->thread_id(handle()),       m_session.target,
                         m_session.identity.server,          m_session.identity.columns,
                         m_session.identity.sessionId,       m_session.identity.serverStart};
}

bool TZConnection::CancelStatement() noexcept
{
    // A lost session runs nothing more: asking a server that may be out of reach would only make
    // the operator wait for the loss to be reported.
    if (!m_mysql || !m_lib || m_session.lost)
        return false;
    // Behind a proxy that numbers sessions itself, the id would name someone else's statement.
    if (!Ticket().IdIsServers())
        return false;
    try {
        const SessionHandle side = SessionOpener(*m_lib, m_settings).side(Ticket());
        if (!side)
            return false;
        const QByteArray kill = "KILL QUERY " + QByteArray::number(qulonglong(m_lib->thread_id(handle())));
        return m_lib->real_query(side.get(), kill.constData(), static_cast<unsigned long>(kill.size())) == 0;
    } catch (...) {
        return false;
    }
}

void TZConnection::DiscardPendingResults()
{
    // What was sent along (the last change's read, the ROLLBACK of a read) may wait as well.
    const LockWatch::Span waiting(m_mysql ? lockWatch() : nullptr, m_writeSpans > 0 || m_session.uncommitted);
    if (!m_exchange->drain(*m_lib, handle()))
        RaiseLastError();
    endRead();
}

QByteArray TZConnection::FirstValue(const QByteArray& sql)
{
    const QList<QByteArrayList> rows = Rows(sql);
    return rows.isEmpty() ? QByteArray() : rows.first().value(0);
}

QList<QByteArrayList> TZConnection::Rows(const QByteArray& sql)
{
    BusyScope busy;
    const LockWatch::Span waiting(lockWatch(), m_writeSpans > 0 || m_session.uncommitted);
    Send(boundStatement(sql, 1));
    MYSQL_RES* result = m_lib->store_result(handle());
    if (!result)
        RaiseLastError();
    const QList<QByteArrayList> rows = m_lib->takeRows(result);
    DiscardPendingResults();
    return rows;
}

EDatabaseError TZConnection::lockWaitError(const EDatabaseError& error)
{
    // Seen while the statement waited: once its wait is over the server keeps no trace of it.
    const LockSighting seen = m_lockWatch ? m_lockWatch->Settle() : LockSighting();
    // A write transaction's owner rolls it back whole on any failure, and a read writes nothing. A
    // write outside one stays open for its caller's Commit: only this statement is undone.
    const bool nothingWritten = m_writeSpans > 0 || !m_session.uncommitted;
    return LockReport::Message(error, seen, LockReport::ExchangeSeconds(m_settings.readTimeout), nothingWritten);
}

EDatabaseError TZConnection::LastError() const
{
    if (!m_mysql)
        return EDatabaseError(QStringLiteral("A conexão com o banco de dados não está ativa."),
                              EDatabaseError::Kind::ConnectionLost);
    return EDatabaseError::FromServer(m_lib->errno_(handle()), QString::fromUtf8(m_lib->error(handle())));
}

void TZConnection::Fail(const EDatabaseError& error)
{
    const bool lost =
        error.kind() == EDatabaseError::Kind::ConnectionLost || error.kind() == EDatabaseError::Kind::Unreachable;
    // The server ran nothing after the failed statement, the read's ROLLBACK included.
    if (!lost)
        endRead();
    if (LockReport::Rewords(error))
        throw lockWaitError(error);
    // A node without quorum keeps the session but serves nothing: the next fresh read finds another.
    if (error.kind() == EDatabaseError::Kind::NotReady)
        m_session.replaceSession = true;
    if (lost) {
        // The session is gone and with it the open transaction; the next use connects afresh.
        // A fetch loop still reads its result on it (this is its calculated field's handler):
        // the loop's end ends the session, once the query can be closed.
        if (m_fetching)
            m_session.lost = true;
        else
            Disconnect();
    }
    throw error;
}
