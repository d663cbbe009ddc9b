#include "IniFile.h"

#include <QFile>

#include <algorithm>

namespace {

QString slot(const QString& section, const QString& key)
{
    return section.toCaseFolded() + QLatin1Char('\n') + key.toCaseFolded();
}

bool blank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// One escape after a backslash at text[i]: appends what it stands for and returns the index
// after it. The other C escapes QSettings reads (\a, \b, \r, octal...) are not among them: no
// setting holds the control characters they stand for (the first-run dialog refuses them), and
// read as escapes they turned the backslashes of C:\certs\banco or of a password into a
// backspace or a carriage return.
qsizetype unescape(QStringView text, qsizetype i, QString& out)
{
    const qsizetype next = i + 1;
    const QChar c = next < text.size() ? text[next] : QChar();
    if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
        out += c;
        return next + 1;
    }
    if (c == QLatin1Char('t') || c == QLatin1Char('n')) {
        out += c == QLatin1Char('t') ? QLatin1Char('\t') : QLatin1Char('\n');
        return next + 1;
    }
    if (c == QLatin1Char('x')) {
        // Up to four hex digits, one UTF-16 unit; QSettings writes one or two and escapes a hex digit after them.
        qsizetype j = next + 1;
        const qsizetype end = std::min(text.size(), j + 4);
        int code = 0;
        for (int d; j < end && (d = hexValue(text[j])) >= 0; ++j)
            code = code * 16 + d;
        if (j > next + 1) {
            out += QChar(char16_t(code));
            return j;
        }
    }
    out += QLatin1Char('\\');
    return next;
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
                m_values.clear();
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
            m_values.clear();
            return false;
        }
        const QString name = section.isEmpty() ? key : QLatin1Char('[') + section + QStringLiteral("] ") + key;
        const QString where = slot(section, key);
        const auto earlier = m_values.constFind(where);
        // As in QSettings, the last of a key written twice counts. Two spellings of one key are
        // another matter: QSettings read them as two keys on Linux and as one on Windows, so which
        // one the file meant cannot be told.
        if (earlier != m_values.constEnd() && earlier->name != name) {
            *error = QStringLiteral("linhas %1 e %2: \"%3\" e \"%4\" são a mesma chave, pois maiúsculas e "
                                    "minúsculas não se distinguem; deixe só uma delas")
                         .arg(earlier->line)
                         .arg(number)
                         .arg(earlier->name, name);
            m_values.clear();
            return false;
        }
        m_values.insert(where, Entry{value, name, number});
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
    return found == m_values.constEnd() ? QString() : found->value;
}
