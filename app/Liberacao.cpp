#include "Liberacao.h"

#include "TZConnection.h"
#include "TZQuery.h"
#include "UQuery.h"

#include <QRandomGenerator>
#include <QThread>

#include <algorithm>

namespace Liberacao {

std::function<void(TZConnection&)> AntesDoCommit;

namespace {

const char* const kSelectLicencas[] = {
    "SELECT",
    "  l.idPessoa,",
    "  p.razaoSocial,",
    "  p.nomeFantasia,",
    "  p.cpfCnpj,",
    "  l.idLicenca,",
    "  GROUP_CONCAT(l.codModulo) AS Modulos,",
    "  l.atualizar",
    "FROM licencas l",
    "  JOIN pessoas p ON(p.idPessoa = l.idPessoa)",
};

const QString kAgrupamento = QStringLiteral("GROUP BY l.idPessoa");

} // namespace

QStringList SelectLicencas()
{
    QStringList lines;
    for (const char* line : kSelectLicencas)
        lines << QString::fromUtf8(line);
    return lines;
}

QString EscapeLike(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size() + 4);
    for (const QChar c : text) {
        if (c == QLatin1Char('|') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped += QLatin1Char('|');
        escaped += c;
    }
    return escaped;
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
    return EscapeLike(codigo) + QLatin1Char('%');
}

bool CodigoSelecionaClientes(const QString& codigo)
{
    return codigo.size() == 8 || codigo.size() == 14;
}

void MontarFiltro(TZQuery& query, const QString& codigo)
{
    if (CodigoSelecionaClientes(codigo)) {
        query.SQL().Add(QStringLiteral("WHERE ") + CondicaoCodigo());
        query.ParamByName(QStringLiteral("Codigo")).SetValue(ValorCodigo(codigo));
    } else {
        query.SQL().Add(QStringLiteral("WHERE p.cpfCnpj = \"*123456790*\""));
    }
    query.SQL().Add(kAgrupamento);
}

QStringList SelectLicencasDoCodigo()
{
    return SelectLicencas() << QStringLiteral("WHERE ") + CondicaoCodigo() << kAgrupamento;
}

QString UpdateLicencas(bool liberar)
{
    // Reached through the cpfCnpj index: the join form lets the server find the customers
    // first instead of scanning every licence.
    return QStringLiteral("UPDATE licencas l\n"
                          "  JOIN pessoas p ON(p.idPessoa = l.idPessoa)\n"
                          "SET l.atualizar = '%1'\n"
                          "WHERE %2")
        .arg(liberar ? QStringLiteral("S") : QStringLiteral("N"), CondicaoCodigo());
}

quint64 Atualizar(TZConnection& conexao, const QString& codigo, bool liberar)
{
    quint64 alteradas = 0;
    SQLExecuta(&conexao, UpdateLicencas(liberar), false, {{QStringLiteral("Codigo"), ValorCodigo(codigo)}},
               &alteradas);
    return alteradas;
}

namespace {

// Locks the licences the UPDATE will reach (through the same index) and reads their flags, so
// the account of the change and the flags it overwrites are exactly those of this transaction.
void lerAnteriores(TZConnection& conexao, const QString& codigo, bool liberar, Resultado& resultado)
{
    const QString sql = QStringLiteral("SELECT l.idLicenca, l.idPessoa, l.atualizar\n"
                                       "FROM licencas l\n"
                                       "  JOIN pessoas p ON(p.idPessoa = l.idPessoa)\n"
                                       "WHERE %1\n"
                                       "ORDER BY l.idLicenca\n"
                                       "FOR UPDATE")
                            .arg(CondicaoCodigo());
    const QVariant valor = ValorCodigo(codigo);
    const auto rows = conexao.Rows(conexao.BindParams(sql, [&](const QString&) { return valor; }));
    const QByteArray novo = liberar ? QByteArrayLiteral("S") : QByteArrayLiteral("N");
    std::vector<QByteArray> pessoas;
    for (const QByteArrayList& row : rows) {
        pessoas.push_back(row.value(1));
        if (row.value(2) != novo)
            resultado.anteriores.push_back({row.value(0).toUInt(), row.value(2)});
    }
    std::sort(pessoas.begin(), pessoas.end());
    resultado.clientes = int(std::unique(pessoas.begin(), pessoas.end()) - pessoas.begin());
    resultado.licencas = quint64(rows.size());
}

} // namespace

namespace {

// One try of the whole transaction.
Resultado executarTransacao(TZConnection& conexao, const QString& codigo, bool liberar)
{
    Resultado resultado;
    resultado.liberar = liberar;
    try {
        lerAnteriores(conexao, codigo, liberar, resultado);
        resultado.alteradas = Atualizar(conexao, codigo, liberar);
        if (AntesDoCommit)
            AntesDoCommit(conexao);
        conexao.Commit();
    } catch (...) {
        try {
            if (conexao.Connected())
                conexao.Rollback();
        } catch (...) {
            // The first failure is the one to report; a session that cannot roll back is
            // closed by the next filter run, which discards the transaction.
        }
        throw;
    }
    return resultado;
}

} // namespace

Resultado Executar(TZConnection& conexao, const QString& codigo, bool liberar)
{
    // A deadlock, or on a Galera cluster another node's commit of the same licences first,
    // rolls the whole transaction back (1213). Liberar and Bloquear set every licence of the
    // code to one value, so trying again from the start gives exactly what the operator asked
    // for, on the state as it is now.
    for (int tentativa = 1;; ++tentativa) {
        try {
            return executarTransacao(conexao, codigo, liberar);
        } catch (const EDatabaseError& e) {
            if (e.kind() != EDatabaseError::Kind::Conflict)
                throw;
            if (tentativa == kTentativas)
                throw EDatabaseError(
                    QStringLiteral("Outra alteração das licenças deste cliente, feita ao mesmo tempo, impediu a "
                                   "gravação (tentada %1 vezes). Nada foi alterado. Clique em Filtrar para ver o "
                                   "estado atual e tente de novo.\n%2")
                        .arg(kTentativas)
                        .arg(e.message()),
                    EDatabaseError::Kind::Conflict, e.nativeCode());
        }
        // A pause that grows, with a random part, so two operators whose changes met do not
        // meet again on the next try.
        BusyScope ocupado;
        QThread::msleep(unsigned(kPausaMs * tentativa + QRandomGenerator::global()->bounded(kPausaMs)));
    }
}

QString Resultado::Descricao() const
{
    return QStringLiteral("%1: %2 licença(s) de %3 cliente(s); %4 precisavam mudar.")
        .arg(liberar ? QStringLiteral("Liberado") : QStringLiteral("Bloqueado"))
        .arg(licencas)
        .arg(clientes)
        .arg(alteradas);
}

} // namespace Liberacao
