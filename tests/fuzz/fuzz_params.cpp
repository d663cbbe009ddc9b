#include "ParamParser.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

bool isNamePart(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

// Whatever the text, the parser must stay inside it, report each parameter exactly as written,
// and find nothing more once the parameters it found are replaced by a plain character.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the encoding, so lone surrogates get tried as well as UTF-8.
    const char* text = reinterpret_cast<const char*>(data + 1);
    const qsizetype length = qsizetype(size - 1);
    const QString sql = data[0] & 1 ? QString::fromUtf16(reinterpret_cast<const char16_t*>(text), length / 2)
                                    : QString::fromUtf8(text, length);

    const QVector<ParamOccurrence> found = FindParams(sql);
    QString replaced;
    int from = 0;
    for (const ParamOccurrence& p : found) {
        check(p.start >= from && p.length >= 2 && p.start + p.length <= sql.size());
        check(sql.at(p.start) == QLatin1Char(':') && sql.mid(p.start + 1, p.length - 1) == p.name);
        check(p.start + p.length == sql.size() || !isNamePart(sql.at(p.start + p.length)));
        replaced += sql.mid(from, p.start - from) + QLatin1Char('?');
        from = p.start + p.length;
    }
    replaced += sql.mid(from);
    check(FindParams(replaced).isEmpty());
    return 0;
}
