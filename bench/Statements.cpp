#include "Statements.h"

#include "Unit1.h"

namespace Statements {

QStringList customerList()
{
    return ClientesSelect();
}

QStringList licenceFilter()
{
    // TForm1's base text plus the two lines Filtrar appends for an 8- or 14-digit code (the
    // window's own condition, so both stay the same statement).
    return {
        QStringLiteral("SELECT"),
        QStringLiteral("  l.idPessoa,"),
        QStringLiteral("  p.razaoSocial,"),
        QStringLiteral("  p.nomeFantasia,"),
        QStringLiteral("  p.cpfCnpj,"),
        QStringLiteral("  l.idLicenca,"),
        QStringLiteral("  GROUP_CONCAT(l.codModulo) AS Modulos,"),
        QStringLiteral("  l.atualizar"),
        QStringLiteral("FROM licencas l"),
        QStringLiteral("  JOIN pessoas p ON(p.idPessoa = l.idPessoa)"),
        QStringLiteral("WHERE ") + CondicaoCodigo(),
        QStringLiteral("GROUP BY l.idPessoa"),
    };
}

QString releaseUpdate(bool release)
{
    return QStringLiteral("UPDATE licencas l\n"
                          "  JOIN pessoas p ON(p.idPessoa = l.idPessoa)\n"
                          "SET l.atualizar = '%1'\n"
                          "WHERE %2")
        .arg(release ? QStringLiteral("S") : QStringLiteral("N"), CondicaoCodigo());
}

QByteArray withLiteral(const QString& text, const QString& name, const QString& value)
{
    QString literal = value;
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
