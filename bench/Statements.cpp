/*
 * Passes on the program's statement texts from Comandos and can write a parameter's value into one
 * as a quoted, escaped literal.
 */
#include "Statements.h"

#include "Liberacao.h"
#include "Comandos.h"

namespace Statements {

QStringList customerList()
{
    return Comandos::SelecionarClientes();
}

QStringList licenceFilter()
{
    return Comandos::SelecionarLicencasDoCodigo();
}

QString releaseUpdate(bool release)
{
    return Comandos::AtualizarLicencas(release);
}

QByteArray withLiteral(const QString& text, const QString& name, const QString& value)
{
    QString literal = value;
    // Backslashes go first: doubled after the quotes, they would also double the ones just added
    // there. O'Neil becomes 'O\'Neil'.
    literal.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    literal.replace(QLatin1Char('\''), QLatin1String("\\'"));
    QString out = text;
    out.replace(QLatin1Char(':') + name, QLatin1Char('\'') + literal + QLatin1Char('\''));
    return out.toUtf8();
}

QByteArray withLiteral(const QStringList& lines, const QString& name, const QString& value)
{
    return withLiteral(lines.join(QLatin1Char('\n')), name, value);
}

} // namespace Statements
