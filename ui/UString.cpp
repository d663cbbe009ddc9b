#include "UString.h"

namespace {
// Position by position: the character of especiais becomes the one of comuns.
const QString especiais = QStringLiteral(u"ÁÉÍÓÚáéíóúÀÈÌÒÙàèìòùÂÊÎÔÛâêîôûÃÕãõÜüÇç&ºª§¹²³£¢¬");
const QString comuns = QStringLiteral(u"AEIOUaeiouAEIOUaeiouAEIOUaeiouAOaoUuCc          ");
} // namespace

QString TrocaCaracteresEspeciais(const QString& sString)
{
    QString result = sString;
    for (int i = 0; i < especiais.size(); ++i)
        result.replace(especiais.at(i), comuns.at(i));
    return result;
}
