/*
 * Scans a statement once, left to right, and records where each :Name stands. FindParams looks at
 * the character that opens a construct, jumps past strings, quoted identifiers and comments, and
 * searches only what is left. Occurrences come out in ascending order without overlap, and a name
 * used twice is listed twice.
 */
#include "ParamParser.h"

namespace {

bool isNameStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

bool isNamePart(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Index just after a quoted run that starts at i (the opening quote).
int skipQuoted(const QString& sql, int i, QChar quote, bool backslashEscapes)
{
    const int n = sql.size();
    ++i;
    while (i < n) {
        const QChar c = sql.at(i);
        // The escaped character goes with its backslash, so the inner quote of 'it\'s' does not
        // end the string.
        if (backslashEscapes && c == QLatin1Char('\\')) {
            i += 2;
            continue;
        }
        if (c == quote) {
            if (i + 1 < n && sql.at(i + 1) == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    // Without a closing quote the rest of the text counts as quoted. A final backslash moves i
    // past n, hence n and not i.
    return n;
}

} // namespace

QVector<ParamOccurrence> FindParams(const QString& sql)
{
    QVector<ParamOccurrence> found;
    const int n = sql.size();
    int i = 0;
    while (i < n) {
        const QChar c = sql.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            i = skipQuoted(sql, i, c, true);
        } else if (c == QLatin1Char('`')) {
            i = skipQuoted(sql, i, c, false);
        } else if (c == QLatin1Char('#')) {
            while (i < n && sql.at(i) != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('-') && i + 1 < n && sql.at(i + 1) == QLatin1Char('-')
                   && (i + 2 >= n || sql.at(i + 2).unicode() <= 32)) {
            // Two dashes open a comment only before a blank, a control character or the end: 5--3
            // stays arithmetic.
            while (i < n && sql.at(i) != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql.at(i + 1) == QLatin1Char('*')) {
            const int end = sql.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? n : end + 2;
        } else if (c == QLatin1Char(':')) {
            if (i + 1 < n && (sql.at(i + 1) == QLatin1Char(':') || sql.at(i + 1) == QLatin1Char('='))) {
                i += 2;
                continue;
            }
            if (i + 1 < n && isNameStart(sql.at(i + 1))) {
                int j = i + 2;
                while (j < n && isNamePart(sql.at(j)))
                    ++j;
                // In "a = :Id" the colon is at 4 and j stops at 7: start 4, length 3, name "Id".
                found.append({i, j - i, sql.mid(i + 1, j - i - 1)});
                i = j;
            } else {
                ++i;
            }
        } else {
            ++i;
        }
    }
    return found;
}
