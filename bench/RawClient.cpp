/*
 * Runs SQL over one MySQL client handle, which the object owns from connect() until close() or
 * destruction. Results are read either buffered whole in the client (exec, rows) or streamed row
 * by row from the server (fetchAsStrings, exchange, drainAfter). A session can have only one
 * streamed result open at a time, so each streaming method frees its own before returning.
 * Failures go through fail(), which throws with the library's own message. connect() must come
 * before any statement, and before bind() too, since escaping depends on the connection.
 */
#include "RawClient.h"

#include <QRegularExpression>
#include <QString>

#include <chrono>
#include <stdexcept>

namespace {
volatile qsizetype g_sink = 0;
}

RawClient::~RawClient()
{
    close();
}

void RawClient::close()
{
    // Clearing the pointer makes a second close harmless, so the destructor can run after an
    // explicit close().
    if (m_mysql) {
        mysql_close(m_mysql);
        m_mysql = nullptr;
    }
}

void RawClient::fail(const QByteArray& what)
{
    // The message is copied into the exception, so it outlives the handle it came from.
    const QByteArray message = what + ": " + (m_mysql ? mysql_error(m_mysql) : "sem conexão");
    throw std::runtime_error(message.toStdString());
}

void RawClient::connect(const ConnectionSettings& settings, const QByteArray& database, bool sessionLikeProgram,
                        bool localInfile)
{
    // Connecting again on the same object first gives up the old handle, which would otherwise
    // leak.
    close();
    m_mysql = mysql_init(nullptr);
    if (!m_mysql)
        throw std::runtime_error("mysql_init falhou");
    // Options take effect only between mysql_init and mysql_real_connect, so all of them are set
    // before the connection is made.
    mysql_options(m_mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const unsigned int timeout = unsigned(settings.connectTimeout);
    mysql_options(m_mysql, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    if (settings.compress)
        mysql_options(m_mysql, MYSQL_OPT_COMPRESS, nullptr);
    // Every TLS setting other than Off makes encryption mandatory: the connection fails rather
    // than falling back to plain text.
    if (settings.tls != ConnectionSettings::Tls::Off) {
        const my_bool yes = 1;
        mysql_options(m_mysql, MYSQL_OPT_SSL_ENFORCE, &yes);
    }
    if (localInfile) {
        const unsigned int on = 1;
        mysql_options(m_mysql, MYSQL_OPT_LOCAL_INFILE, &on);
    }
    const QByteArray host = settings.host.toUtf8();
    const QByteArray user = settings.user.toUtf8();
    const QByteArray password = settings.password.toUtf8();
    const QByteArray socket = settings.socket.toUtf8();
    const QByteArray db = database.isEmpty() ? settings.database.toUtf8() : database;
    // A socket path wins over the host: when one is given the host is passed as null.
    // CLIENT_MULTI_STATEMENTS is what lets exchange() send several statements in one text, so
    // without sessionLikeProgram it can send only one.
    if (!mysql_real_connect(m_mysql, socket.isEmpty() && !host.isEmpty() ? host.constData() : nullptr, user.constData(),
                            password.constData(), db.isEmpty() ? nullptr : db.constData(), unsigned(settings.port),
                            socket.isEmpty() ? nullptr : socket.constData(),
                            sessionLikeProgram ? CLIENT_MULTI_STATEMENTS : 0))
        fail("conexão");
    if (sessionLikeProgram) {
        // With automatic commit off, changes made on this session last only if a COMMIT is run
        // through it.
        if (mysql_autocommit(m_mysql, 0))
            fail("autocommit");
        // The second statement below wraps the mode list in commas so that each mode matches as a
        // whole name, even the first and the last. "ONLY_FULL_GROUP_BY,STRICT_TRANS_TABLES"
        // becomes ",ONLY_FULL_GROUP_BY,STRICT_TRANS_TABLES,", then ",STRICT_TRANS_TABLES,", and
        // TRIM removes the outer commas.
        exec("SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED");
        // The program's statements need these two modes off, whatever the server's default.
        exec("SET SESSION sql_mode = TRIM(BOTH ',' FROM REPLACE(REPLACE(CONCAT(',', @@SESSION.sql_mode, ','), "
             "',ONLY_FULL_GROUP_BY,', ','), ',ANSI_QUOTES,', ','))");
    }
}

void RawClient::exec(const QByteArray& sql)
{
    if (mysql_real_query(m_mysql, sql.constData(), static_cast<unsigned long>(sql.size())))
        fail(sql.left(120));
    // Drain every result, so the session is ready for the next statement.
    do {
        // A null result has two meanings: with a field count of zero the statement simply returns
        // no rows, as an UPDATE does; otherwise a result was due and could not be read.
        if (MYSQL_RES* result = mysql_store_result(m_mysql))
            mysql_free_result(result);
        else if (mysql_field_count(m_mysql) != 0)
            fail(sql.left(120));
    } while (mysql_next_result(m_mysql) == 0);
}

QList<QStringList> RawClient::rows(const QByteArray& sql, QStringList* columnNames)
{
    if (mysql_real_query(m_mysql, sql.constData(), static_cast<unsigned long>(sql.size())))
        fail(sql.left(120));
    // The whole result is copied to the client here, so a null row in the loop below can only mean
    // the end, with no error left to check.
    MYSQL_RES* result = mysql_store_result(m_mysql);
    QList<QStringList> out;
    if (!result) {
        if (mysql_field_count(m_mysql) != 0)
            fail(sql.left(120));
        return out;
    }
    const unsigned int count = mysql_num_fields(result);
    if (columnNames) {
        columnNames->clear();
        MYSQL_FIELD* fields = mysql_fetch_fields(result);
        for (unsigned int c = 0; c < count; ++c)
            columnNames->append(QString::fromUtf8(fields[c].name, int(fields[c].name_length)));
    }
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        // The lengths belong to the row just fetched, so they are asked for again on each turn.
        // They also carry cells that hold zero bytes, where a C string would stop short.
        const unsigned long* lengths = mysql_fetch_lengths(result);
        QStringList cells;
        for (unsigned int c = 0; c < count; ++c)
            cells.append(row[c] ? QString::fromUtf8(row[c], int(lengths[c])) : QString());
        out.append(cells);
    }
    mysql_free_result(result);
    return out;
}

long long RawClient::fetchAsStrings(const QByteArray& sql, long long* bytes)
{
    if (mysql_real_query(m_mysql, sql.constData(), static_cast<unsigned long>(sql.size())))
        fail(sql.left(120));
    // Rows come off the network as the loop asks for them, so the time measured includes the
    // transfer and memory stays at about one row. A statement that returns no result set ends in
    // fail().
    MYSQL_RES* result = mysql_use_result(m_mysql);
    if (!result)
        fail(sql.left(120));
    const unsigned int count = mysql_num_fields(result);
    long long rowCount = 0;
    long long total = 0;
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        const unsigned long* lengths = mysql_fetch_lengths(result);
        for (unsigned int c = 0; c < count; ++c) {
            // A null cell adds nothing to the byte total and makes no string, though its row still
            // counts.
            if (!row[c])
                continue;
            const QString cell = QString::fromUtf8(row[c], qsizetype(lengths[c]));
            total += lengths[c];
            // Keeps the conversion from being optimised away.
            g_sink = g_sink + cell.size();
        }
        ++rowCount;
    }
    // When streaming, a null row means either the end or a broken read; only the error number
    // tells them apart.
    const bool failed = mysql_errno(m_mysql) != 0;
    mysql_free_result(result);
    if (failed)
        fail("fetch");
    if (bytes)
        *bytes = total;
    return rowCount;
}

// Results are paired with statements by position, so each entry must hold exactly one statement.
// One that returns no rows, such as a SET, still adds an empty list and keeps the positions
// aligned.
QList<QList<QStringList>> RawClient::exchange(const QList<QByteArray>& statements)
{
    const QByteArray text = statements.join(";\n");
    if (mysql_real_query(m_mysql, text.constData(), static_cast<unsigned long>(text.size())))
        fail(statements.value(0).left(120));
    QList<QList<QStringList>> out;
    for (qsizetype i = 0; i < statements.size(); ++i) {
        // The first result is ready straight after the query; each later one has to be asked for.
        // Nonzero means an error or no further result, and both are failures while statements
        // remain.
        if (i > 0 && mysql_next_result(m_mysql) != 0)
            fail(statements[i].left(120));
        QList<QStringList> rows;
        if (MYSQL_RES* result = mysql_use_result(m_mysql)) {
            const unsigned int count = mysql_num_fields(result);
            while (MYSQL_ROW row = mysql_fetch_row(result)) {
                const unsigned long* lengths = mysql_fetch_lengths(result);
                QStringList cells;
                for (unsigned int c = 0; c < count; ++c)
                    cells.append(row[c] ? QString::fromUtf8(row[c], qsizetype(lengths[c])) : QString());
                rows.append(cells);
            }
            const bool failed = mysql_errno(m_mysql) != 0;
            mysql_free_result(result);
            if (failed)
                fail(statements[i].left(120));
        } else if (mysql_field_count(m_mysql) != 0) {
            fail(statements[i].left(120));
        }
        out.append(rows);
    }
    return out;
}

QByteArray RawClient::bind(const QString& sql, const QHash<QString, QString>& values) const
{
    static const QRegularExpression parameter(QStringLiteral(":([A-Za-z_][A-Za-z0-9_]*)"));
    QByteArray out;
    qsizetype done = 0;
    // One pass over the text: a value that itself holds ":Name" is never replaced again.
    for (auto it = parameter.globalMatch(sql); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const auto value = values.constFind(match.captured(1));
        // An unknown name stays in the text as written: done does not move, so the next copied
        // piece includes it.
        if (value == values.constEnd())
            continue;
        // Match positions count QString characters, not bytes, so the text is cut first and
        // converted to UTF-8 afterwards.
        out += sql.mid(done, match.capturedStart() - done).toUtf8();
        if (value->isNull()) {
            out += "NULL";
        } else {
            const QByteArray raw = value->toUtf8();
            // Escaping can double each byte and adds a closing zero, hence 2n + 1: a 3-byte value
            // needs room for 7. The returned length leaves that zero out.
            QByteArray escaped(2 * raw.size() + 1, Qt::Uninitialized);
            const unsigned long length = mysql_real_escape_string(m_mysql, escaped.data(), raw.constData(),
                                                                  static_cast<unsigned long>(raw.size()));
            out += '\'' + escaped.left(qsizetype(length)) + '\'';
        }
        done = match.capturedEnd();
    }
    return out + sql.mid(done).toUtf8();
}

double RawClient::drainAfter(const QByteArray& sql, long long rows)
{
    if (mysql_real_query(m_mysql, sql.constData(), static_cast<unsigned long>(sql.size())))
        fail(sql.left(120));
    MYSQL_RES* result = mysql_use_result(m_mysql);
    if (!result)
        fail(sql.left(120));
    // The count is tested before the fetch, so rows = 0 reads nothing. With 100 out of 1000 rows,
    // the timed free below has to read the other 900.
    for (long long n = 0; n < rows && mysql_fetch_row(result); ++n) {
    }
    const auto start = std::chrono::steady_clock::now();
    mysql_free_result(result);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Checked after the free, because the rest of the rows are read there and a connection lost on
    // the way would show up only then.
    if (mysql_errno(m_mysql))
        fail("drain");
    return ms;
}
