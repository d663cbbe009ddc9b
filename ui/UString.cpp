#include "UString.h"

namespace {
// Position by position: the character of kEspeciais becomes the one of kComuns.
const QString kEspeciais = QStringLiteral(u"ÁÉÍÓÚáéíóúÀÈÌÒÙàèìòùÂÊÎÔÛâêîôûÃÕãõÜüÇç&ºª§¹²³£¢¬");
const QString kComuns = QStringLiteral(u"AEIOUaeiouAEIOUaeiouAEIOUaeiouAOaoUuCc          ");
} // namespace

QString TrocaCaracteresEspeciais(const QString& sString)
{
    QString result = sString;
    for (int i = 0; i < kEspeciais.size(); ++i)
        result.replace(kEspeciais.at(i), kComuns.at(i));
    return result;
}
