#include "ResultStream.h"

#include "ClientSession.h"
#include "Exception.h"
#include "SessionSpan.h"
#include "ResultColumns.h"
#include "TZConnection.h"
#include "TZQuery.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QScopeGuard>

#include <utility>

ResultStream::ResultStream(TZQuery& query)
    : m_query(query)
{
    m_sliceTimer.setSingleShot(true);
    QObject::connect(&m_sliceTimer, &QTimer::timeout, &m_query, [this] { readSlice(); });
}

ResultColumns ResultStream::open(const QByteArray& statement)
{
    TZConnection& connection = *m_query.m_connection;
    ClientLibrary& lib = ClientSession::library(connection);
    MYSQL* mysql = ClientSession::handle(connection);
    connection.Send(statement);
    // Rows are read straight off the wire into our own storage, never buffered twice.
    MYSQL_RES* result = lib.use_result(mysql);
    if (!result) {
        if (lib.field_count(mysql) != 0)
            connection.RaiseLastError();
        connection.DiscardPendingResults(); // what was sent along with it, so the session is ready
        throw EDatabaseError(QStringLiteral("O comando não retornou um conjunto de registros."));
    }
    m_result = result;
    return ResultColumns::describe(lib.fetch_fields(result), lib.num_fields(result));
}

bool ResultStream::canStream() const
{
    // Slices come from the event loop of the query's thread; without one every row is read at once.
    return QAbstractEventDispatcher::instance(m_query.thread()) != nullptr;
}

void ResultStream::startSlices()
{
    m_lease = StreamLease(*m_query.m_connection, &m_query);
    m_sliceTimer.start(0);
}

// At its end the result is freed and the session is ready for the next statement. A failure frees
// the result, leaves the rows read so far in place and raises.
void ResultStream::fetchRows(int wanted, qint64 budgetNs)
{
    // Asked again from inside the loop (a calculated field's handler counting rows): the rows read
    // so far are all there is for now.
    if (!m_result || m_fetching)
        return;
    TZConnection& connection = *m_query.m_connection;
    ClientLibrary& lib = ClientSession::library(connection);
    MYSQL* mysql = ClientSession::handle(connection);
    RowStore& rows = m_query.m_rows;
    const std::vector<int>& bitColumns = m_query.m_columns.bitColumns;
    const int first = rows.rowCount();
    const unsigned int count = unsigned(m_query.m_dataColumns);
    QElapsedTimer clock;
    clock.start();
    bool ended = false;
    {
        const SessionSpan fetch(connection, TZConnection::SpanKind::Fetch);
        m_fetching = true;
        const auto fetched = qScopeGuard([this] { m_fetching = false; });
        for (unsigned int n = 0;; ++n) {
            if (rows.rowCount() >= wanted && (n % 16) == 0 && clock.nsecsElapsed() >= budgetNs)
                break;
            MYSQL_ROW row = lib.fetch_row(m_result);
            if (!row) {
                ended = true;
                break;
            }
            const unsigned long* lengths = lib.fetch_lengths(m_result);
            rows.beginRow();
            if (bitColumns.empty()) {
                for (unsigned int c = 0; c < count; ++c) {
                    if (row[c])
                        rows.addCell(row[c], lengths[c]);
                    else
                        rows.addNull();
                }
            } else {
                auto bit = bitColumns.begin();
                for (unsigned int c = 0; c < count; ++c) {
                    const bool isBit = bit != bitColumns.end() && *bit == int(c);
                    if (isBit)
                        ++bit;
                    if (!row[c]) {
                        rows.addNull();
                    } else if (isBit) {
                        const QByteArray digits = BitDigits(row[c], lengths[c]);
                        rows.addCell(digits.constData(), std::size_t(digits.size()));
                    } else {
                        rows.addCell(row[c], lengths[c]);
                    }
                }
            }
            if (!m_query.m_calculated.empty())
                m_query.computeCalculated(rows.rowCount() - 1);
            rows.endRow();
        }
    }
    // A handler went on past a lost session: the loop's end ended the session and closed the
    // query, its result with it.
    if (!m_result)
        connection.RaiseLastError();

    if (ended) {
        const unsigned int code = lib.errno_(mysql);
        const QString message = code ? QString::fromUtf8(lib.error(mysql)) : QString();
        // Freed before anything is raised: a lost connection closes the session it belongs to.
        lib.free_result(std::exchange(m_result, nullptr));
        m_sliceTimer.stop();
        m_lease.reset();
        if (code)
            connection.Fail(EDatabaseError::FromServer(code, message));
        connection.DiscardPendingResults();
    }
    if (m_query.m_active && rows.rowCount() > first)
        emit m_query.RowsAppended(first, rows.rowCount() - 1);
    if (m_query.m_active && ended)
        emit m_query.FetchCompleted();
}

// Gives the session back while rows are still on their way. Reading a million of them just to drop
// them takes seconds; the server stops the statement in milliseconds, and only what it had already
// sent is left to read past.
void ResultStream::release() noexcept
{
    if (!m_result)
        return;
    m_sliceTimer.stop();
    MYSQL_RES* result = std::exchange(m_result, nullptr);
    m_lease.reset();
    TZConnection* connection = m_query.m_connection;
    if (!connection)
        return;
    ClientLibrary& lib = ClientSession::library(*connection);
    BusyScope busy;
    connection->CancelStatement();
    // Without the stop (no second session allowed) this reads to the end. The stopped statement
    // ends in an "interrupted" error, which is what was asked for; a session lost meanwhile is
    // reported by its next statement.
    while (lib.fetch_row(result)) {
    }
    lib.free_result(result);
    try {
        if (MYSQL* mysql = ClientSession::handle(*connection); mysql && lib.errno_(mysql) == 0)
            connection->DiscardPendingResults();
    } catch (...) {
    }
    // Stopped, the statement took what was sent along with it down too, the ROLLBACK that ends
    // the read among them.
    connection->EndDroppedRead();
}

void ResultStream::readSlice()
{
    if (!m_result || !m_query.m_active)
        return;
    try {
        fetchRows(m_query.m_rows.rowCount() + 1, kSliceNs);
    } catch (const std::exception& e) {
        // Nothing may leave a timer's slot: the query closes, as a failed opening leaves it, and
        // whoever shows it tells the operator.
        const QString message = exceptionMessage(e);
        failAfterOpen();
        emit m_query.FetchFailed(message);
        return;
    } catch (...) {
        failAfterOpen();
        emit m_query.FetchFailed(QStringLiteral("Erro desconhecido."));
        return;
    }
    if (m_result)
        m_sliceTimer.start(0);
}

void ResultStream::failAfterOpen() noexcept
{
    release();
    try {
        m_query.Close();
    } catch (...) {
    }
}

void ResultStream::fetchUpTo(int rows)
{
    BusyScope busy;
    try {
        fetchRows(rows, 0);
    } catch (...) {
        failAfterOpen();
        throw;
    }
}
