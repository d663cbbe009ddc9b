#include "Statements.h"

namespace Statements {

QStringList customerList()
{
    // The text of TForm1's ". . ." picker.
    return {
        QStringLiteral("SELECT"),
        QStringLiteral("  p.idPessoa AS `Id. Pessoa`,"),
        QStringLiteral("  p.razaoSocial AS `Razão Social`,"),
        QStringLiteral("  p.nomeFantasia AS `Nome Fantasia`,"),
        QStringLiteral("  p.cpfCnpj AS `CPF/CNPJ`,"),
        QStringLiteral("  c.Cidade,"),
        QStringLiteral("  c.UF"),
        QStringLiteral("FROM pessoas p"),
        QStringLiteral("  LEFT JOIN cidades c ON(c.codCidade = p.codCidade)"),
        QStringLiteral("WHERE p.idPessoa LIKE :Filtro"),
        QStringLiteral("   OR p.razaoSocial LIKE :Filtro"),
        QStringLiteral("   OR p.nomeFantasia LIKE :Filtro"),
        QStringLiteral("   OR p.cpfCnpj LIKE :Filtro"),
        QStringLiteral("   OR c.Cidade LIKE :Filtro"),
        QStringLiteral("   OR c.UF LIKE :Filtro"),
        QStringLiteral("ORDER BY p.idPessoa"),
    };
}

QStringList licenceFilter()
{
    // TForm1's base text plus the two lines Filtrar appends for an 8- or 14-digit code.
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
        QStringLiteral("WHERE p.cpfCnpj LIKE :Codigo ESCAPE '|'"),
        QStringLiteral("GROUP BY l.idPessoa"),
    };
}

QString releaseUpdate(bool release)
{
    return QStringLiteral("UPDATE licencas l\n"
                          "  JOIN pessoas p ON(p.idPessoa = l.idPessoa)\n"
                          "SET l.atualizar = '%1'\n"
                          "WHERE p.cpfCnpj LIKE :Codigo ESCAPE '|'")
        .arg(release ? QLatin1Char('S') : QLatin1Char('N'));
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
