#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

// The check after many desks changed the same licences at once: what the desks said they wrote
// against what the audit trail and the licences hold. No database here: the case reads the rows,
// this judges them, and a test feeds it trails with a fault planted.
namespace DeskAudit {

// A licence's flag; a null array is SQL NULL.
using Flags = std::map<quint32, QByteArray>;

// One row of liberacoes_log written during the run.
struct Row
{
    quint64 id = 0;
    QString codigo;
    QByteArray acao; // "S", "N" or "D"
    QByteArray anteriores;
    QByteArray token; // empty where the row has none
};

// A change a desk was told was written, by the mark its result carries.
struct Written
{
    QByteArray token;
    QString codigo;
    bool liberar = true;
};

// An undo a desk was told was written: the id of its audit row (as the desk's session read it)
// and the mark of the change it undid. A row id of 0: the desk could not tell which row.
struct Undo
{
    quint64 rowId = 0;
    QByteArray undoneToken;
};

struct Input
{
    // Every licence the codes reach, before the first desk started and after the last one stopped.
    Flags before;
    Flags after;
    QHash<QString, std::vector<quint32>> licencesOf; // by the code the desks used
    std::vector<Row> rows;                           // the run's rows, in id order
    std::vector<Written> written;
    std::vector<Undo> undos;
    // Changes whose outcome nobody could tell: a row of theirs is no fault.
    int unknown = 0;
};

struct Verdict
{
    int missing = 0;       // written, by the desk's word, and no row
    int doubled = 0;       // one change, more than one row
    int stray = 0;         // rows of changes the desks were told were not written
    int wrongPrevious = 0; // a row whose previous flags are not what the trail before it left
    int wrongFinal = 0;    // a licence whose flag is not the one its last row in the trail set
    QStringList faults;    // the first few, for the report

    bool ok() const { return missing + doubled + stray + wrongPrevious + wrongFinal == 0; }
    QString summary() const;
};

// The audit table's compact form of previous flags ([[flag, "ids"], ...], ranges as "a-b"), as a
// map; nothing when the text is not that form.
std::optional<Flags> parseCompact(const QByteArray& json);

// Replays the trail over the flags before, in id order (the order in which changes of the same
// licences committed, since each one inserts its row only after it holds their locks), and holds
// every step and the end against what the desks were told and what the licences hold.
Verdict check(const Input& input);

} // namespace DeskAudit
