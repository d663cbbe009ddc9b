#include "ParamParser.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

namespace {

// Reads the fuzzer's bytes as a sequence of choices.
class Choices
{
public:
    Choices(const std::uint8_t* data, std::size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    bool more() const { return m_at < m_size; }
    unsigned next() { return m_at < m_size ? m_data[m_at++] : 0; }
    // Any character at all, quotes, colons and line breaks included.
    QChar anyChar()
    {
        static const char16_t special[] = u"':\"`\\#-/*\n\r=_a1 ;\0";
        const unsigned b = next();
        if (b < 160)
            return QChar(special[b % (sizeof special / sizeof *special - 1)]);
        return QChar(char16_t(0xA0 + (b << 4) + next() % 16));
    }
    QString name()
    {
        static const char16_t first[] = u"abcXYZ_çÃ";
        static const char16_t rest[] = u"abcXYZ_çÃ0189";
        QString text = QChar(first[next() % (sizeof first / sizeof *first - 1)]);
        for (unsigned n = next() % 6; n > 0; --n)
            text += QChar(rest[next() % (sizeof rest / sizeof *rest - 1)]);
        return text;
    }
    QString content(QChar forbiddenAfter = QChar(), QChar forbidden = QChar())
    {
        QString text;
        for (unsigned n = next() % 12; n > 0; --n) {
            const QChar c = anyChar();
            if (c == forbidden || (c == forbiddenAfter && text.endsWith(QLatin1Char('*'))))
                continue;
            text += c;
        }
        return text;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// A literal of the given quote holding `inside`, escaped the ways the server reads.
QString quoted(QChar quote, const QString& inside, bool backslashes)
{
    QString text(quote);
    for (const QChar c : inside) {
        if (c == quote)
            text += backslashes && (text.size() & 1) ? QString(QLatin1Char('\\')) + c : QString(c) + c;
        else if (backslashes && c == QLatin1Char('\\'))
            text += QStringLiteral("\\\\");
        else
            text += c;
    }
    return text + quote;
}

} // namespace

// The statement is built from pieces whose kind is known: text with real parameters, and
// literals, quoted identifiers and comments full of colons and names. The parser must find
// exactly the real parameters, in order, and none inside the other pieces.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Choices choices(data, size);
    QString sql;
    QStringList expected;
    while (choices.more()) {
        switch (choices.next() % 10) {
        case 0: {
            const QString name = choices.name();
            sql += QLatin1Char(':') + name;
            expected << name;
            break;
        }
        case 1:
            sql += quoted(QLatin1Char('\''), choices.content(), true);
            break;
        case 2:
            sql += quoted(QLatin1Char('"'), choices.content(), true);
            break;
        case 3:
            sql += quoted(QLatin1Char('`'), choices.content(), false);
            break;
        case 4:
            sql += QStringLiteral("#") + choices.content(QChar(), QLatin1Char('\n')) + QLatin1Char('\n');
            break;
        case 5:
            sql += QStringLiteral("-- ") + choices.content(QChar(), QLatin1Char('\n')) + QLatin1Char('\n');
            break;
        case 6: {
            // No "*/" inside: a star is never followed by a slash.
            QString inside = choices.content(QLatin1Char('/'));
            if (inside.endsWith(QLatin1Char('*')))
                inside += QLatin1Char(' ');
            sql += QStringLiteral("/*") + inside + QStringLiteral("*/");
            break;
        }
        case 7:
            sql += choices.next() & 1 ? QStringLiteral("::") : QStringLiteral(":=");
            sql += choices.name();
            break;
        default:
            sql += QStringLiteral("SELECT x, 1 - 2 / 3 * 4 FROM t WHERE a = b");
            break;
        }
        // A blank between pieces, so no piece runs on into the next one's name.
        sql += QLatin1Char(' ');
    }

    QStringList found;
    for (const ParamOccurrence& p : FindParams(sql))
        found << p.name;
    if (found != expected)
        std::abort();
    return 0;
}
