/*
 * Keeps the two picker queries as arrays with one string per SQL line and turns either into a
 * QStringList when asked. Both look for the same :Filtro in the customer's and the city's columns;
 * the released one also searches the module code and folds a customer's licences into one row.
 */
#include "ListaClientes.h"

#include <cstddef>

namespace {

// The LEFT JOIN keeps a customer whose codCidade matches no city: Cidade and UF come back NULL,
// and the other columns can still match the filter.
const char* const kSelectClientes[] = {
    "SELECT",
    "  p.idPessoa AS `Id. Pessoa`,",
    "  p.razaoSocial AS `Razão Social`,",
    "  p.nomeFantasia AS `Nome Fantasia`,",
    "  p.cpfCnpj AS `CPF/CNPJ`,",
    "  c.Cidade,",
    "  c.UF",
    "FROM pessoas p",
    "  LEFT JOIN cidades c ON(c.codCidade = p.codCidade)",
    "WHERE p.idPessoa LIKE :Filtro",
    "   OR p.razaoSocial LIKE :Filtro",
    "   OR p.nomeFantasia LIKE :Filtro",
    "   OR p.cpfCnpj LIKE :Filtro",
    "   OR c.Cidade LIKE :Filtro",
    "   OR c.UF LIKE :Filtro",
    "ORDER BY p.idPessoa",
};

// Only the exact flag "S" counts as released, as the release window shows it: the column's
// collation would let "s" pass too.
const char* const kSelectLiberados[] = {
    "SELECT",
    "  p.idPessoa AS `Id. Pessoa`,",
    "  p.razaoSocial AS `Razão Social`,",
    "  p.nomeFantasia AS `Nome Fantasia`,",
    "  p.cpfCnpj AS `CPF/CNPJ`,",
    "  c.Cidade,",
    "  c.UF,",
    "  GROUP_CONCAT(l.codModulo) AS `Módulos`",
    "FROM pessoas p",
    "  LEFT JOIN cidades c ON(c.codCidade = p.codCidade)",
    "  JOIN licencas l ON(l.idPessoa = p.idPessoa)",
    "WHERE l.atualizar = BINARY 'S'",
    "  AND (p.idPessoa LIKE :Filtro",
    "   OR p.razaoSocial LIKE :Filtro",
    "   OR p.nomeFantasia LIKE :Filtro",
    "   OR p.cpfCnpj LIKE :Filtro",
    "   OR c.Cidade LIKE :Filtro",
    "   OR c.UF LIKE :Filtro",
    "   OR l.codModulo LIKE :Filtro)",
    "GROUP BY p.idPessoa",
};

// N is deduced from the array, so a line added to a SELECT needs no count changed. The text is
// decoded as UTF-8 because aliases such as `Razão Social` have accents.
template <std::size_t N>
QStringList linhas(const char* const (&select)[N])
{
    QStringList lines;
    for (const char* line : select)
        lines << QString::fromUtf8(line);
    return lines;
}

} // namespace

QStringList ClientesSelect()
{
    return linhas(kSelectClientes);
}

QStringList LiberadosSelect()
{
    return linhas(kSelectLiberados);
}
