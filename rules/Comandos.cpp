#include "Comandos.h"

#include "SqlFormatter.h"
#include "TZConnection.h"
#include "TZQuery.h"

#include <cstddef>

namespace Comandos {

namespace {

// The licences and the customers they belong to, as every statement that reaches a code's licences
// names them.
const char* const kLicencas = "licencas l";
const char* const kJuncaoPessoas = "  JOIN pessoas p ON(p.idPessoa = l.idPessoa)";

const char* const kSelecaoLicencas[] = {
    "SELECT",
    "  l.idPessoa,",
    "  p.razaoSocial,",
    "  p.nomeFantasia,",
    "  p.cpfCnpj,",
    "  l.idLicenca,",
    "  GROUP_CONCAT(l.codModulo) AS Modulos,",
    "  l.atualizar",
};

const QString kAgrupamento = QStringLiteral("GROUP BY l.idPessoa");

QString juncao()
{
    return QString::fromLatin1(kLicencas) + QLatin1Char('\n') + QString::fromLatin1(kJuncaoPessoas);
}

const char* const kSelecaoClientes[] = {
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
const char* const kSelecaoLiberados[] = {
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

template <std::size_t N>
QStringList linhas(const char* const (&consulta)[N])
{
    QStringList resultado;
    for (const char* linha : consulta)
        resultado << QString::fromUtf8(linha);
    return resultado;
}

QByteArray flagNova(bool liberar)
{
    return liberar ? QByteArrayLiteral("S") : QByteArrayLiteral("N");
}

} // namespace

QStringList SelecionarLicencas()
{
    return linhas(kSelecaoLicencas) << QStringLiteral("FROM ") + QString::fromLatin1(kLicencas)
                                    << QString::fromLatin1(kJuncaoPessoas);
}

QString EscaparLike(const QString& texto)
{
    QString escapado;
    escapado.reserve(texto.size() + 4);
    for (const QChar c : texto) {
        if (c == QLatin1Char('|') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escapado += QLatin1Char('|');
        escapado += c;
    }
    return escapado;
}

QString CondicaoCodigo()
{
    // The first LIKE finds the customers through the cpfCnpj index; the second, on the bytes,
    // keeps only those that begin with exactly the code: the column's collation would let a
    // pasted "abc" reach "ABC", and count any two characters beyond the BMP as equal.
    return QStringLiteral("p.cpfCnpj LIKE :Codigo ESCAPE '|' "
                          "AND CAST(p.cpfCnpj AS BINARY) LIKE CAST(:Codigo AS BINARY) ESCAPE '|'");
}

QString ValorCodigo(const QString& codigo)
{
    // The code is matched as typed: its own "%" and "_" are escaped, never wildcards.
    return EscaparLike(codigo) + QLatin1Char('%');
}

bool CodigoSelecionaClientes(const QString& codigo)
{
    return codigo.size() == 8 || codigo.size() == 14;
}

void MontarFiltro(TZQuery& consulta, const QString& codigo)
{
    if (CodigoSelecionaClientes(codigo)) {
        consulta.SQL().Add(QStringLiteral("WHERE ") + CondicaoCodigo());
        consulta.ParamByName(QStringLiteral("Codigo")).SetValue(ValorCodigo(codigo));
    } else {
        consulta.SQL().Add(QStringLiteral("WHERE p.cpfCnpj = \"*123456790*\""));
    }
    consulta.SQL().Add(kAgrupamento);
}

QStringList SelecionarLicencasDoCodigo()
{
    return SelecionarLicencas() << QStringLiteral("WHERE ") + CondicaoCodigo() << kAgrupamento;
}

QByteArray ComCodigo(TZConnection& conexao, const QString& sql, const QString& codigo)
{
    const QVariant valor = ValorCodigo(codigo);
    return SqlFormatter(conexao).BindParams(sql, [&](const QString&) { return valor; });
}

QString AtualizarLicencas(bool liberar)
{
    // Reached through the cpfCnpj index: the join form lets the server find the customers
    // first instead of scanning every licence.
    return QStringLiteral("UPDATE %1\nSET l.atualizar = '%2'\nWHERE %3")
        .arg(juncao(), QString::fromLatin1(flagNova(liberar)), CondicaoCodigo());
}

QString TravarLicencas()
{
    // The customers in a subquery: the lock covers licencas alone. MySQL 8 asks of a locking read
    // the right to change every table its lock covers, and the desk's account may only read
    // pessoas; both servers turn the subquery into the same index lookup as a join.
    return QStringLiteral("SELECT l.idLicenca, l.idPessoa, l.atualizar\n"
                          "FROM %1\n"
                          "WHERE l.idPessoa IN (SELECT p.idPessoa FROM pessoas p WHERE %2)\n"
                          "ORDER BY l.idLicenca\n"
                          "FOR UPDATE")
        .arg(QString::fromLatin1(kLicencas), CondicaoCodigo());
}

QString SelecionarForaDoValor(bool liberar)
{
    return QStringLiteral("SELECT COUNT(*)\nFROM %1\nWHERE %2\n  AND NOT (l.atualizar <=> BINARY '%3')")
        .arg(juncao(), CondicaoCodigo(), QString::fromLatin1(flagNova(liberar)));
}

QByteArray ListaDeIds(const std::vector<quint32>& ids)
{
    QByteArray lista;
    for (const quint32 id : ids) {
        if (!lista.isEmpty())
            lista += ',';
        lista += QByteArray::number(id);
    }
    return lista;
}

QByteArray TravarPorIds(const std::vector<quint32>& ids)
{
    return "SELECT idLicenca, atualizar FROM licencas WHERE idLicenca IN (" + ListaDeIds(ids)
           + ") ORDER BY idLicenca FOR UPDATE";
}

QByteArray SelecionarFlagsPorIds(const std::vector<quint32>& ids)
{
    return "SELECT idLicenca, atualizar FROM licencas WHERE idLicenca IN (" + ListaDeIds(ids) + ")";
}

QByteArray AtualizarFlagsPorIds(const QByteArray& valor, const std::vector<quint32>& ids, const QByteArray& esperado)
{
    // The lock holds them as read; the condition states what the undo relies on.
    return "UPDATE licencas SET atualizar = " + valor + " WHERE idLicenca IN (" + ListaDeIds(ids)
           + ") AND atualizar = BINARY " + esperado;
}

QByteArray SelecionarTabelaAuditoria()
{
    // information_schema lists a table only to an account with some right on it.
    return QByteArrayLiteral("SELECT COUNT(*), COALESCE(SUM(COLUMN_NAME = 'token'), 0), COALESCE(SUM(COLUMN_NAME = "
                             "'motivo'), 0)\n"
                             "FROM information_schema.COLUMNS\n"
                             "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'liberacoes_log'");
}

QString InserirRegistro(bool comMarca, bool comMotivo)
{
    QString colunas =
        QStringLiteral("quando, usuarioBanco, usuarioSistema, maquina, codigo, acao, licencas, anteriores");
    QString valores =
        QStringLiteral("NOW(6), CURRENT_USER(), :Usuario, :Maquina, :Codigo, :Acao, :Licencas, :Anteriores");
    if (comMarca) {
        colunas += QStringLiteral(", token");
        valores += QStringLiteral(", :Marca");
    }
    if (comMotivo) {
        colunas += QStringLiteral(", motivo");
        valores += QStringLiteral(", :Motivo");
    }
    return QStringLiteral("INSERT INTO liberacoes_log\n  (%1)\nVALUES (%2)").arg(colunas, valores);
}

QByteArray SelecionarMarca(const QByteArray& marcaLiteral)
{
    return "SELECT COUNT(*) FROM liberacoes_log WHERE token = " + marcaLiteral;
}

QString SelecionarUltimaAlteracao()
{
    // Through the code's index: the changes of the code and of the CNPJs within it are one range,
    // its root another, and only the newest row of those is read.
    // The reason comes from a subquery of the row's own id: its "motivo" is the table's column
    // where the table has it, and otherwise the outer query's padrao.motivo, a NULL. The read
    // travels before the session knows which table it has, and must not fail on an older one.
    return QStringLiteral("SELECT l.acao, l.usuarioSistema, l.maquina, DATE_FORMAT(l.quando, '%d/%m/%Y %H:%i'), "
                          "l.codigo,\n"
                          "  (SELECT motivo FROM liberacoes_log m WHERE m.id = l.id) AS motivo\n"
                          "FROM (SELECT CAST(NULL AS CHAR(255)) AS motivo) padrao, liberacoes_log l\n"
                          "WHERE l.codigo LIKE :Codigo ESCAPE '|' OR l.codigo = :Raiz\n"
                          "ORDER BY l.id DESC\n"
                          "LIMIT 1");
}

QByteArray SelecionarUltimaAlteracaoDoCodigo(TZConnection& conexao, const QString& codigo)
{
    if (!CodigoSelecionaClientes(codigo))
        return QByteArray();
    if (!conexao.Connected())
        conexao.Connect(); // the code's value is escaped by the session
    const QVariant valor = ValorCodigo(codigo);
    const QVariant raiz = codigo.left(8);
    return SqlFormatter(conexao).BindParams(
        SelecionarUltimaAlteracao(), [&](const QString& nome) { return nome == QLatin1String("Raiz") ? raiz : valor; });
}

QStringList SelecionarClientes()
{
    return linhas(kSelecaoClientes);
}

QStringList SelecionarLiberados()
{
    return linhas(kSelecaoLiberados);
}

} // namespace Comandos
