/*
 * Judges a run of concurrent licence changes from data already in memory. check() first matches
 * what the desks reported with the trail's rows, by token for changes and by row id for undos, and
 * counts what is missing, doubled or stray. Replay then walks the rows in order from the flags
 * before the run, testing the previous flags each row lists, and compares the end state with the
 * flags after. Both parts add to one Verdict. The replay depends on the rows being in id order,
 * and parseCompact() turns the text of each row into the map it works on.
 */
#include "DeskAudit.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <set>

namespace DeskAudit {

namespace {

// Limits the texts, not the counters, which go on past it.
constexpr int kFaultsKept = 8;

QString flagText(const QByteArray& flag)
{
    return flag.isNull() ? QStringLiteral("NULL") : QString::fromUtf8(flag);
}

// QByteArray's == takes a null array and an empty one as equal, so SQL NULL has to be told apart
// by isNull().
bool sameFlag(const QByteArray& a, const QByteArray& b)
{
    return a.isNull() == b.isNull() && a == b;
}

// Carries the flags forward row by row. A licence whose flag can't be deduced goes into m_unsure
// and is left out of the comparisons until a later row settles it, so one gap in knowledge doesn't
// turn into a string of false faults.
class Replay
{
public:
    Replay(const Input& input, Verdict& verdict)
        : m_input(input)
        , m_verdict(verdict)
        , m_state(input.before)
    {
        // Undos with row id 0 name no row; their D rows find no link in undo() and make their
        // licences unsure.
        for (const Undo& undo : input.undos)
            if (undo.rowId != 0)
                m_undoneBy[undo.rowId] = undo.undoneToken;
    }

    void run()
    {
        for (const Row& row : m_input.rows) {
            // An unreadable row is counted and skipped: it changes neither m_state nor m_changes.
            const std::optional<Flags> listed = parseCompact(row.anteriores);
            if (!listed) {
                fault(m_verdict.wrongPrevious, QStringLiteral("linha %1: anteriores ilegível").arg(row.id));
                continue;
            }
            if (row.acao == "D")
                undo(row, *listed);
            else
                change(row, *listed);
        }
        // A licence absent from `after` is read as NULL. Unsure ones are skipped, as the trail
        // gives no value to hold them to.
        for (const auto& [id, flag] : m_input.before) {
            if (m_unsure.count(id))
                continue;
            const auto now = m_input.after.find(id);
            const QByteArray held = now == m_input.after.end() ? QByteArray() : now->second;
            if (!sameFlag(held, m_state[id]))
                fault(m_verdict.wrongFinal, QStringLiteral("licença %1 está %2; a trilha diz %3")
                                                .arg(id)
                                                .arg(flagText(held), flagText(m_state[id])));
        }
    }

private:
    // What a later undo needs from a change: the flag it set, and the flags it replaced, by
    // licence.
    struct Change
    {
        QByteArray flag;
        Flags previous;
    };

    void fault(int& counter, const QString& text)
    {
        ++counter;
        if (m_verdict.faults.size() < kFaultsKept)
            m_verdict.faults << text;
    }

    // False while the licence's flag can't be deduced from the trail.
    bool known(quint32 id) const { return m_unsure.count(id) == 0; }

    // A release or block sets every licence of its code; it lists those whose flag it changed.
    void change(const Row& row, const Flags& listed)
    {
        const auto licences = m_input.licencesOf.constFind(row.codigo);
        if (licences == m_input.licencesOf.constEnd()) {
            fault(m_verdict.wrongPrevious,
                  QStringLiteral("linha %1: código %2 fora do conjunto").arg(row.id).arg(row.codigo));
            return;
        }
        const std::set<quint32> reached(licences->begin(), licences->end());
        // A listed licence must belong to the row's code and must have held the flag the row
        // gives. With 1 at N, 2 at S and 3 at NULL, a row "S" should list 1 under N and 3 under
        // null.
        for (const auto& [id, flag] : listed) {
            if (!reached.count(id))
                fault(m_verdict.wrongPrevious,
                      QStringLiteral("linha %1 lista a licença %2, de outro código").arg(row.id).arg(id));
            else if (known(id) && !sameFlag(m_state[id], flag))
                fault(m_verdict.wrongPrevious, QStringLiteral("linha %1: licença %2 estava %3, a linha diz %4")
                                                   .arg(row.id)
                                                   .arg(id)
                                                   .arg(flagText(m_state[id]), flagText(flag)));
        }
        // The licences left out must already have held the row's flag, like licence 2 at S in a
        // row "S".
        for (quint32 id : reached) {
            if (!listed.count(id) && known(id) && !sameFlag(m_state[id], row.acao))
                fault(m_verdict.wrongPrevious, QStringLiteral("linha %1 mudou a licença %2 (%3) sem listá-la")
                                                   .arg(row.id)
                                                   .arg(id)
                                                   .arg(flagText(m_state[id])));
            // Set even after a fault, so that later rows are judged from this row's result and one
            // error isn't reported again. The flag is now certain, whatever it was before, so the
            // licence stops being unsure.
            m_state[id] = row.acao;
            m_unsure.erase(id);
        }
        // Kept by token because undo() looks the change up by it; a row without one can't be found
        // that way.
        if (!row.token.isEmpty())
            m_changes[row.token] = {row.acao, listed};
    }

    // An undo lists the licences it gave back, with the flag the change had set; the flags it gave
    // back are the undone change's previous ones, which only the desk that undid it can name.
    void undo(const Row& row, const Flags& listed)
    {
        // Two lookups lead from the D row to the flags it restored: row id to the undone token,
        // then token to the recorded change.
        const auto link = m_undoneBy.find(row.id);
        if (link == m_undoneBy.end()) {
            // Nobody can say what it restored: its licences are judged again after the next change.
            for (const auto& entry : listed)
                m_unsure.insert(entry.first);
            return;
        }
        const auto undone = m_changes.find(link->second);
        if (undone == m_changes.end()) {
            fault(m_verdict.wrongPrevious,
                  QStringLiteral("linha %1 desfaz uma alteração sem linha anterior na trilha").arg(row.id));
            for (const auto& entry : listed)
                m_unsure.insert(entry.first);
            return;
        }
        const Change& change = undone->second;
        // If a change to S recorded 1 at N and 3 at NULL, an undo listing both under S puts 1 back
        // to N and 3 to NULL.
        for (const auto& [id, flag] : listed) {
            const auto previous = change.previous.find(id);
            if (previous == change.previous.end()) {
                fault(m_verdict.wrongPrevious,
                      QStringLiteral("linha %1 devolve a licença %2, que a alteração não mudou").arg(row.id).arg(id));
                // The change has no previous flag for this licence, so nothing tells what it holds
                // now.
                m_unsure.insert(id);
                continue;
            }
            // Two tests in one: the row must list the flag the change set, and the replayed state,
            // where known, must still be at that flag.
            if (!sameFlag(flag, change.flag) || (known(id) && !sameFlag(m_state[id], change.flag)))
                fault(m_verdict.wrongPrevious, QStringLiteral("linha %1: licença %2 estava %3, a linha diz %4")
                                                   .arg(row.id)
                                                   .arg(id)
                                                   .arg(flagText(m_state[id]), flagText(flag)));
            // The restored value comes from the recorded change, not from m_state, so it settles
            // even a licence that was unsure.
            m_state[id] = previous->second;
            m_unsure.erase(id);
        }
        // Those it kept must have been changed by someone since: still at the change's flag, the
        // undo should have given them back.
        for (const auto& [id, flag] : change.previous)
            if (!listed.count(id) && known(id) && sameFlag(m_state[id], change.flag))
                fault(m_verdict.wrongPrevious,
                      QStringLiteral("linha %1 deixou a licença %2 como a alteração a pôs").arg(row.id).arg(id));
    }

    // References: the input and the verdict must outlive the replay.
    const Input& m_input;
    Verdict& m_verdict;
    // The flags as the rows replayed so far leave them, starting as a copy of `before`.
    Flags m_state;
    std::set<quint32> m_unsure;
    // D row id to the token of the change it undid, as the desks reported it.
    std::map<quint64, QByteArray> m_undoneBy;
    // Changes replayed so far, by token. It fills as the rows go by, so an undo finds just the
    // changes that come before it in the trail.
    std::map<QByteArray, Change> m_changes;
};

} // namespace

// The counts are complete, but the list in parentheses holds the first few texts, so it can be
// shorter than their sum.
QString Verdict::summary() const
{
    if (ok())
        return QStringLiteral("auditoria ok");
    return QStringLiteral("AUDITORIA: %1 sem linha, %2 dobradas, %3 rastros de não gravadas, %4 anteriores errados, "
                          "%5 licenças com outro valor (%6)")
        .arg(missing)
        .arg(doubled)
        .arg(stray)
        .arg(wrongPrevious)
        .arg(wrongFinal)
        .arg(faults.join(QStringLiteral("; ")));
}

// [["N","3-5,9"],[null,"12"]] gives 3, 4, 5 and 9 the flag N and 12 a null one. An empty array is
// valid and gives an empty map, which callers must tell from nullopt. An id listed twice keeps its
// last flag.
std::optional<Flags> parseCompact(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    Flags flags;
    for (const QJsonValue& group : document.array()) {
        const QJsonArray pair = group.toArray();
        // toArray() gives an empty array for a value of another type, so the size test refuses
        // that too.
        if (pair.size() != 2 || !(pair[0].isString() || pair[0].isNull()) || !pair[1].isString())
            return std::nullopt;
        const QByteArray flag = pair[0].isNull() ? QByteArray() : pair[0].toString().toUtf8();
        for (const QString& range : pair[1].toString().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bool firstOk = false, lastOk = false;
            const quint32 first = range.section(QLatin1Char('-'), 0, 0).toUInt(&firstOk);
            // Without a dash the range is a single id. Text such as "3-" or "3-5-7" fails in
            // toUInt(), because section() passes on the whole rest after the first dash.
            const quint32 last = range.contains(QLatin1Char('-')) ? range.section(QLatin1Char('-'), 1).toUInt(&lastOk)
                                                                  : (lastOk = true, first);
            if (!firstOk || !lastOk || last < first)
                return std::nullopt;
            // Leaves on equality instead of testing id <= last, which would hold forever if last
            // were the largest quint32. The check above ensures that last is reached without
            // wrapping round.
            for (quint32 id = first;; ++id) {
                flags[id] = flag;
                if (id == last)
                    break;
            }
        }
    }
    return flags;
}

Verdict check(const Input& input)
{
    Verdict verdict;
    auto fault = [&](int& counter, const QString& text) {
        ++counter;
        if (verdict.faults.size() < kFaultsKept)
            verdict.faults << text;
    };

    // Each change the desks heard of as written, by its mark: one row, of its code and action.
    std::map<QByteArray, std::vector<const Row*>> byToken;
    std::set<quint64> undoRows;
    // Changes without a token can't be matched with a desk's report, so they start the count of
    // unheard rows.
    int unmarked = 0;
    for (const Row& row : input.rows) {
        if (row.acao == "D")
            undoRows.insert(row.id);
        else if (row.token.isEmpty())
            ++unmarked;
        else
            byToken[row.token].push_back(&row);
    }
    std::set<QByteArray> heard;
    for (const Written& change : input.written) {
        heard.insert(change.token);
        const auto rows = byToken.find(change.token);
        if (rows == byToken.end()) {
            fault(verdict.missing,
                  QStringLiteral("%1 de %2 sem linha").arg(QString::fromLatin1(change.token), change.codigo));
            continue;
        }
        // Counted once per reported change, however many rows it has; the first row is the one
        // compared below.
        if (rows->second.size() > 1)
            fault(verdict.doubled,
                  QStringLiteral("%1 com %2 linhas").arg(QString::fromLatin1(change.token)).arg(rows->second.size()));
        const Row& row = *rows->second.front();
        // A row with the right token but another code or action counts as missing: the change
        // reported has no row of its own.
        if (row.codigo != change.codigo || row.acao != (change.liberar ? "S" : "N"))
            fault(verdict.missing, QStringLiteral("linha %1 não é a alteração %2 de %3")
                                       .arg(row.id)
                                       .arg(QString::fromLatin1(change.token), change.codigo));
    }
    // Rows nobody heard of: a change the desk was told was not written left one, unless its
    // outcome was unknown.
    int unheard = unmarked;
    for (const auto& [token, rows] : byToken)
        if (!heard.count(token))
            unheard += int(rows.size());
    // How many undos name each row; more than one means that two reports claim the same D row.
    std::map<quint64, int> undoneAt;
    for (const Undo& undo : input.undos)
        if (undo.rowId != 0)
            ++undoneAt[undo.rowId];
    for (const auto& [rowId, count] : undoneAt) {
        if (!undoRows.count(rowId))
            fault(verdict.missing, QStringLiteral("desfazer da linha %1 sem linha D").arg(rowId));
        else if (count > 1)
            fault(verdict.doubled, QStringLiteral("linha %1 contada por %2 desfazer").arg(rowId).arg(count));
    }
    // An undo without a row id still accounts for one D row that no desk named.
    int unlinked = 0;
    for (const Undo& undo : input.undos)
        unlinked += undo.rowId == 0 ? 1 : 0;
    for (quint64 rowId : undoRows)
        if (!undoneAt.count(rowId))
            ++unheard;
    // Four unheard rows, less two changes of unknown outcome and one unlinked undo, leave one
    // stray. Held at zero because an unknown change may have left no row at all.
    verdict.stray = std::max(0, unheard - input.unknown - unlinked);
    if (verdict.stray > 0 && verdict.faults.size() < kFaultsKept)
        verdict.faults << QStringLiteral("%1 linhas de alterações não gravadas").arg(verdict.stray);

    Replay(input, verdict).run();
    return verdict;
}

} // namespace DeskAudit
