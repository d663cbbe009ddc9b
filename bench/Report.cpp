/*
 * Turns rows of measured figures into one table in three forms: aligned text, CSV and Markdown.
 * All three take headings from columns() and values from cells(), so those two lists must keep the
 * same order and length, and numeric() refers to their positions. Figures enter a row through
 * setOurs and setPeer, and a NaN among them is shown as a dash. write() stores the CSV and
 * Markdown forms on disk and throws when the directory or a file cannot be opened for it.
 */
#include "Report.h"
#include "Measure.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <stdexcept>

namespace {

QString number(double value, int decimals = 1)
{
    return std::isnan(value) ? QStringLiteral("-") : QString::number(value, 'f', decimals);
}

QString ratio(double ours, double peer)
{
    // A peer of zero or less gives a dash, which also avoids dividing by zero. Otherwise below 1
    // means ours is smaller: 5 against 20 gives 0.25.
    if (std::isnan(ours) || std::isnan(peer) || peer <= 0)
        return QStringLiteral("-");
    return QString::number(ours / peer, 'f', 2);
}

QString spread(double low, double high)
{
    if (std::isnan(low) || std::isnan(high))
        return QStringLiteral("-");
    // The upper end sets the precision for both, so the pair reads alike: 3.14159 and 9.5 give
    // 3.14–9.50, while 3.14159 and 12 give 3.1–12.0.
    const int decimals = high < 10 ? 2 : 1;
    return QString::number(low, 'f', decimals) + QStringLiteral("–") + QString::number(high, 'f', decimals);
}

QString runCount(int ours, int peer)
{
    if (ours <= 0 && peer <= 0)
        return QStringLiteral("-");
    // One number is enough when both sides ran equally often or only one side ran: 5 and 5 give
    // "5", 5 and 0 give "5", 5 and 3 give "5/3".
    if (peer <= 0 || ours == peer)
        return QString::number(ours > 0 ? ours : peer);
    if (ours <= 0)
        return QString::number(peer);
    return QStringLiteral("%1/%2").arg(ours).arg(peer);
}

QString verdict(int met)
{
    // Three states: negative for no verdict, zero for a target missed, positive for a target met.
    return met < 0 ? QStringLiteral("-") : met ? QStringLiteral("sim") : QStringLiteral("NÃO");
}

QStringList columns()
{
    // A column added, removed or moved here needs the same change in cells(), and in numeric()'s
    // range if it shifts the figures.
    return {QStringLiteral("caso"),        QStringLiteral("par"),      QStringLiteral("nós ms"),
            QStringLiteral("nós p10–p90"), QStringLiteral("par ms"),   QStringLiteral("par p10–p90"),
            QStringLiteral("execuções"),   QStringLiteral("razão"),    QStringLiteral("nós MB"),
            QStringLiteral("par MB"),      QStringLiteral("razão MB"), QStringLiteral("meta"),
            QStringLiteral("cumprida"),    QStringLiteral("nota")};
}

// The columns of figures, aligned to the right.
bool numeric(int column)
{
    // Positions count from 0: 2 is "nós ms" and 10 is "razão MB".
    return column >= 2 && column <= 10;
}

QStringList cells(const ReportRow& row)
{
    // Times under 10 ms get a second decimal, since one would hide much of the difference between
    // short runs.
    return {row.caso,
            row.par,
            number(row.oursMs, row.oursMs < 10 ? 2 : 1),
            spread(row.oursP10, row.oursP90),
            number(row.peerMs, row.peerMs < 10 ? 2 : 1),
            spread(row.peerP10, row.peerP90),
            runCount(row.oursRuns, row.peerRuns),
            ratio(row.oursMs, row.peerMs),
            number(row.oursMb),
            number(row.peerMb),
            ratio(row.oursMb, row.peerMb),
            row.meta,
            verdict(row.cumprida),
            row.nota};
}

void writeFile(const QString& path, const QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        throw std::runtime_error(("não foi possível gravar " + path).toStdString());
    file.write(text.toUtf8());
}

} // namespace

void ReportRow::setOurs(const std::vector<double>& runs)
{
    // An empty list gives NaN figures and a run count of 0, so the row shows dashes for this side.
    setOurs(Measure::summarize(runs));
}

void ReportRow::setPeer(const std::vector<double>& runs)
{
    setPeer(Measure::summarize(runs));
}

void ReportRow::setOurs(const Measure::Summary& summary)
{
    oursMs = summary.median;
    oursP10 = summary.p10;
    oursP90 = summary.p90;
    oursRuns = summary.runs;
}

void ReportRow::setPeer(const Measure::Summary& summary)
{
    peerMs = summary.median;
    peerP10 = summary.p10;
    peerP90 = summary.p90;
    peerRuns = summary.runs;
}

QString Report::text() const
{
    // The headings go in as the table's first line, so they count towards the column widths and go
    // through the same padding as the rows.
    std::vector<QStringList> table{columns()};
    for (const ReportRow& row : rows)
        table.push_back(cells(row));
    // The note goes last and unpadded; it may be long.
    const int padded = int(columns().size()) - 1;
    std::vector<int> widths(std::size_t(padded), 0);
    for (const QStringList& line : table)
        for (int c = 0; c < padded; ++c)
            widths[std::size_t(c)] = std::max(widths[std::size_t(c)], int(line[c].size()));
    QString out;
    for (const QString& line : header)
        out += line + QLatin1Char('\n');
    out += QLatin1Char('\n');
    for (std::size_t i = 0; i < table.size(); ++i) {
        const QStringList& line = table[i];
        QString text;
        for (int c = 0; c < padded; ++c) {
            text += (numeric(c) ? line[c].rightJustified(widths[std::size_t(c)])
                                : line[c].leftJustified(widths[std::size_t(c)]))
                    + QStringLiteral("  ");
        }
        text += line[padded];
        // Trimming removes the blanks left at the end of a line whose note is empty.
        out += text.trimmed() + QLatin1Char('\n');
        if (i == 0) {
            // The rule under the headings spans the padded columns with their two-blank gaps;
            // widths of 4 and 6 give 14 dashes. The note's column is not counted.
            int total = 0;
            for (int w : widths)
                total += w + 2;
            out += QString(total, QLatin1Char('-')) + QLatin1Char('\n');
        }
    }
    if (!appendix.isEmpty())
        out += QLatin1Char('\n') + appendix.join(QLatin1Char('\n')) + QLatin1Char('\n');
    return out;
}

// Holds only the headings and rows; the report's header lines and appendix appear in the other two
// forms.
QString Report::csv() const
{
    auto quote = [](const QString& cell) {
        QString q = cell;
        // Inner quotes are doubled and every cell is quoted, so commas in a note do not split it:
        // a "b" becomes "a ""b""".
        q.replace(QLatin1Char('"'), QLatin1String("\"\""));
        return QLatin1Char('"') + q + QLatin1Char('"');
    };
    QString out;
    QStringList line;
    for (const QString& c : columns())
        line << quote(c);
    out += line.join(QLatin1Char(',')) + QLatin1Char('\n');
    for (const ReportRow& row : rows) {
        line.clear();
        for (const QString& c : cells(row))
            line << quote(c);
        out += line.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return out;
}

QString Report::markdown() const
{
    // A bare bar would end the cell early and shift the rest of the row, so it is escaped.
    auto escape = [](QString cell) { return cell.replace(QLatin1Char('|'), QLatin1String("\\|")); };
    QString out = QStringLiteral("# Tarvelo: benchmark\n\n");
    for (const QString& line : header)
        out += QStringLiteral("- ") + line + QLatin1Char('\n');
    out += QLatin1Char('\n');
    QStringList head;
    for (const QString& c : columns())
        head << c;
    // The closing bar after the line break already opens the alignment row, and the loop below
    // adds one piece per column: "---:" aligns right.
    out += QStringLiteral("| ") + head.join(QStringLiteral(" | ")) + QStringLiteral(" |\n|");
    for (int c = 0; c < head.size(); ++c)
        out += numeric(c) ? QStringLiteral(" ---: |") : QStringLiteral(" --- |");
    out += QLatin1Char('\n');
    for (const ReportRow& row : rows) {
        QStringList line;
        for (const QString& c : cells(row))
            line << escape(c);
        out += QStringLiteral("| ") + line.join(QStringLiteral(" | ")) + QStringLiteral(" |\n");
    }
    // The code fence keeps the appendix's own spacing and line breaks when the Markdown is
    // rendered.
    if (!appendix.isEmpty())
        out += QStringLiteral("\n```\n") + appendix.join(QLatin1Char('\n')) + QStringLiteral("\n```\n");
    return out;
}

QStringList Report::write(const QString& dir) const
{
    // mkpath also succeeds when the directory already exists, so repeated runs can share one.
    if (!QDir().mkpath(dir))
        throw std::runtime_error(("não foi possível criar " + dir).toStdString());
    // The plain names are overwritten by each run and hold the latest results, while the stamped
    // copies keep earlier runs, told apart to the second.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QStringList written;
    for (const auto& [name, text] : {std::pair<QString, QString>{QStringLiteral("results.csv"), csv()},
                                     {QStringLiteral("results.md"), markdown()},
                                     {QStringLiteral("results-%1.csv").arg(stamp), csv()},
                                     {QStringLiteral("results-%1.md").arg(stamp), markdown()}}) {
        const QString path = QDir(dir).filePath(name);
        writeFile(path, text);
        written << path;
    }
    return written;
}
