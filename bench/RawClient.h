#pragma once

#include "Settings.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QStringList>

#include <mysql.h>

// A bare Connector/C session, linked directly: the floor the benchmark compares against,
// and the loader's way in (LOAD DATA LOCAL needs the client's permission).
class RawClient
{
public:
    RawClient() = default;
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Connects as the settings say; database overrides the settings' one when not empty.
    // With sessionLikeProgram the session is set up as the program's own connection sets its
    // session up (no automatic commit, READ COMMITTED, the SQL modes its statements need, several
    // statements to a request), so a comparison includes that work and can send the same exchanges.
    void connect(const ConnectionSettings& settings, const QByteArray& database, bool sessionLikeProgram,
                 bool localInfile = false);
    void close();
    MYSQL* handle() const { return m_mysql; }

    void exec(const QByteArray& sql);
    // A statement's whole result as text; a null cell is an invalid QString.
    QList<QStringList> rows(const QByteArray& sql, QStringList* columnNames = nullptr);

    // The raw loop: runs a SELECT and fetches it streaming, converting every cell to QString.
    // Returns the row count; bytes receives the sum of the cells' lengths.
    long long fetchAsStrings(const QByteArray& sql, long long* bytes = nullptr);
    // Statements sent in one request (one round trip), each result read streaming with every cell
    // made a QString; gives each statement's rows. The first that fails raises its error, and the
    // server runs none after it.
    QList<QList<QStringList>> exchange(const QList<QByteArray>& statements);
    // A statement's text with each named parameter (":Name") replaced by its value as a literal
    // escaped by the client library; a null QString is NULL.
    QByteArray bind(const QString& sql, const QHash<QString, QString>& values) const;

    // Runs a SELECT, reads `rows` rows streaming, and returns how long freeing the result takes
    // (the library reads what is left to its end).
    double drainAfter(const QByteArray& sql, long long rows);

private:
    [[noreturn]] void fail(const QByteArray& what);
    MYSQL* m_mysql = nullptr;
};
