#include "IniFile.h"

#include <QFile>

#include <algorithm>

namespace {

QString slot(const QString& section, const QString& key)
{
    return section + QLatin1Char('\n') + key;
}

bool blank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

int digitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    int value = -1;
    if (u >= '0' && u <= '9')
        value = u - '0';
    else if (u >= 'a' && u <= 'f')
        value = u - 'a' + 10;
    else if (u >= 'A' && u <= 'F')
        value = u - 'A' + 10;
    return value < base ? value : -1;
}

// One escape after a backslash at text[i]: appends what it stands for and returns the index
// after it. A backslash that starts no escape stands for itself.
qsizetype unescape(QStringView text, qsizetype i, QString& out)
{
    static const char kSimple[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'},
                                      {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    const qsizetype next = i + 1;
    if (next >= text.size()) {
        out += QLatin1Char('\\');
        return next;
    }
    const QChar c = text[next];
    for (const auto& simple : kSimple) {
        if (c == QLatin1Char(simple[0])) {
            out += QLatin1Char(simple[1]);
            return next + 1;
        }
    }
    // \xHHHH (up to four hex digits, one UTF-16 unit) and \ooo (up to three octal digits).
    const bool hex = c == QLatin1Char('x');
    const int base = hex ? 16 : 8;
    qsizetype j = hex ? next + 1 : next;
    const qsizetype end = std::min(text.size(), j + (hex ? 4 : 3));
    int code = 0;
    qsizetype digits = 0;
    for (int d; j < end && (d = digitValue(text[j], base)) >= 0; ++j, ++digits)
        code = code * base + d;
    if (digits == 0) {
        out += QLatin1Char('\\');
        return next;
    }
    out += QChar(char16_t(code));
    return j;
}

// The text of a value (what follows "="), or false when a quote is left open.
bool parseValue(QStringView raw, QString& out)
{
    qsizetype i = 0;
    while (i < raw.size() && blank(raw[i]))
        ++i;
    // Blanks written inside quotes or by an escape stay, however they end the value.
    qsizetype kept = 0;
    bool quoted = false;
    while (i < raw.size()) {
        const QChar c = raw[i];
        if (c == QLatin1Char('\\')) {
            i = unescape(raw, i, out);
            kept = out.size();
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
            ++i;
            kept = out.size();
        } else if (!quoted && c == QLatin1Char(';')) {
            break;
        } else {
            out += c;
            ++i;
            if (quoted)
                kept = out.size();
        }
    }
    if (quoted)
        return false;
    qsizetype end = out.size();
    while (end > kept && blank(out[end - 1]))
        --end;
    out.truncate(end);
    return true;
}

} // namespace

bool IniFile::read(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    return parse(file.readAll(), error);
}

bool IniFile::parse(const QByteArray& bytes, QString* error)
{
    m_values.clear();
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QString section;
    int number = 0;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        ++number;
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QStringView trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (trimmed.startsWith(QLatin1Char('['))) {
            const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
            if (close < 0) {
                *error = QStringLiteral("linha %1: falta \"]\" no nome do grupo").arg(number);
                return false;
            }
            section = trimmed.mid(1, close - 1).trimmed().toString();
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // A line without "=" holds no value; QSettings passes over it too.
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed().toString();
        QString value;
        if (!parseValue(line.mid(equals + 1), value)) {
            *error = QStringLiteral("linha %1: o valor de \"%2\" abre aspas e não as fecha").arg(number).arg(key);
            return false;
        }
        // As in QSettings, the last of a key written twice counts.
        m_values.insert(slot(section, key), value);
    }
    return true;
}

bool IniFile::contains(const QString& section, const QString& key) const
{
    return m_values.contains(slot(section, key));
}

QString IniFile::value(const QString& section, const QString& key) const
{
    const auto found = m_values.constFind(slot(section, key));
    return found == m_values.constEnd() ? QString() : *found;
}
