#pragma once

#include "StreamLease.h"

#include <QByteArray>
#include <QTimer>

class TZQuery;
struct ResultColumns;
struct st_mysql_res;

// A query's result on its way from the server. Opening takes the statement's result; its rows go
// into the query's storage in short slices from the event loop, or at once when asked for, and the
// session is held for the query until the last of them is read or the rest is dropped. It owns the
// client library's result handle while rows still arrive.
class ResultStream
{
public:
    // How long one slice reads rows before the event loop gets its turn: input and painting wait
    // at most this long while a result streams in.
    static constexpr qint64 kSliceNs = 5'000'000;

    explicit ResultStream(TZQuery& query);
    ResultStream(const ResultStream&) = delete;
    ResultStream& operator=(const ResultStream&) = delete;

    // Runs the statement on the query's connection and takes its result, unread; raises when the
    // statement gives no rows.
    ResultColumns open(const QByteArray& statement);
    // Rows still on their way, and whether a fetch loop is running.
    bool pending() const { return m_result != nullptr; }
    bool fetching() const { return m_fetching; }
    // Whether the rest can arrive from the event loop; without one every row is read at once.
    bool canStream() const;
    // After the opening: the session stays with the query and the rest arrives slice by slice.
    void startSlices();
    // Reads rows until `wanted` are held and `budgetNs` has passed, or the result ends.
    void fetchRows(int wanted, qint64 budgetNs);
    // Reads until `rows` rows are held or the result ends; a failure closes the query and raises.
    void fetchUpTo(int rows);
    // Drops the rest and gives the session back.
    void release() noexcept;

private:
    void readSlice();
    // After a failure: the rest dropped and the query closed, as a failed opening leaves it.
    void failAfterOpen() noexcept;

    TZQuery& m_query;
    st_mysql_res* m_result = nullptr; // the result while rows are still on their way
    bool m_fetching = false;          // inside a fetch loop
    StreamLease m_lease;              // the session, held between slices
    QTimer m_sliceTimer;
};
