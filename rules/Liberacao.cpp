#include "Liberacao.h"

#include "PlatformDefaults.h"
#include "TZConnection.h"
#include "TZQuery.h"
#include "WriteScope.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QThread>
#include <QSysInfo>

#include <algorithm>
#include <map>
#include <optional>

namespace Liberacao {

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

QString SelectTravaLicencas()
{
    return QStringLiteral("SELECT l.idLicenca, l.idPessoa, l.atualizar\n"
                          "FROM licencas l\n"
                          "  JOIN pessoas p ON(p.idPessoa = l.idPessoa)\n"
                          "WHERE %1\n"
                          "ORDER BY l.idLicenca\n"
                          "FOR UPDATE")
        .arg(CondicaoCodigo());
}

namespace {

QByteArray flagNova(bool liberar)
{
    return liberar ? QByteArrayLiteral("S") : QByteArrayLiteral("N");
}

// A statement whose every parameter is the code, as the filter and the UPDATE bind it.
QByteArray comCodigo(TZConnection& conexao, const QString& sql, const QString& codigo)
{
    const QVariant valor = ValorCodigo(codigo);
    return conexao.BindParams(sql, [&](const QString&) { return valor; });
}

// Locks the licences the UPDATE will reach (through the same index) and reads their flags, so
// the account of the change and the flags it overwrites are exactly those of this transaction.
void lerAnteriores(TZConnection& conexao, const QString& codigo, bool liberar, Resultado& resultado,
                   std::map<quint32, QByteArray>* lidas)
{
    const auto rows = conexao.Rows(comCodigo(conexao, SelectTravaLicencas(), codigo));
    const QByteArray novo = flagNova(liberar);
    std::vector<QByteArray> pessoas;
    if (lidas)
        lidas->clear();
    for (const QByteArrayList& row : rows) {
        if (lidas)
            lidas->emplace(row.value(0).toUInt(), row.value(2));
        pessoas.push_back(row.value(1));
        if (row.value(2) != novo)
            resultado.anteriores.push_back({row.value(0).toUInt(), row.value(2)});
    }
    std::sort(pessoas.begin(), pessoas.end());
    resultado.clientes = int(std::unique(pessoas.begin(), pessoas.end()) - pessoas.begin());
    resultado.licencas = quint64(rows.size());
}

// A flag as the server sent it: no value (null) is not the empty text.
using Flag = std::pair<bool, QByteArray>;

std::map<Flag, std::vector<quint32>> idsPorFlag(const std::vector<FlagAnterior>& flags)
{
    std::map<Flag, std::vector<quint32>> grupos;
    for (const FlagAnterior& flag : flags)
        grupos[{!flag.atualizar.isNull(), flag.atualizar}].push_back(flag.idLicenca);
    for (auto& grupo : grupos)
        std::sort(grupo.second.begin(), grupo.second.end());
    return grupos;
}

QByteArray listaDeIds(const std::vector<quint32>& ids)
{
    QByteArray lista;
    for (const quint32 id : ids) {
        if (!lista.isEmpty())
            lista += ',';
        lista += QByteArray::number(id);
    }
    return lista;
}

// The audit table's presence, as the current session has learnt it.
const QString kFatoAuditoria = QStringLiteral("liberacoes_log existe");
// How it learns it. information_schema lists a table only to an account with some right on it, so
// a table the account may not touch counts as missing, which is what audit=optional means for a
// desk the DBA granted nothing on it. The server's answer to a statement on such a table cannot
// tell: "command denied" (1142) comes whether the table exists or not.
const QByteArray kSelectPresenca =
    QByteArrayLiteral("SELECT COUNT(*) FROM information_schema.TABLES\n"
                      "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'liberacoes_log'");
constexpr unsigned int kTabelaInexistente = 1146; // ER_NO_SUCH_TABLE
constexpr unsigned int kLeituraNegada = 1142;     // ER_TABLEACCESS_DENIED_ERROR
constexpr unsigned int kColunaNegada = 1143;      // ER_COLUMNACCESS_DENIED_ERROR

enum class Tabela { Desconhecida, Existe, Falta };

Tabela tabelaAuditoria(const TZConnection& conexao)
{
    const QVariant fato = conexao.SessionFact(kFatoAuditoria);
    if (!fato.isValid())
        return Tabela::Desconhecida;
    return fato.toBool() ? Tabela::Existe : Tabela::Falta;
}

EDatabaseError semTabelaAuditoria(const TZConnection& conexao)
{
    return EDatabaseError(QStringLiteral("A configuração exige auditoria (audit=required), mas o banco \"%1\" não tem "
                                         "a tabela liberacoes_log. Nada foi alterado.\n"
                                         "Peça ao administrador do banco que a crie com o script audit.sql "
                                         "(/usr/share/tarvelo/audit.sql no pacote; db/audit.sql no código-fonte).")
                              .arg(conexao.Settings().database),
                          EDatabaseError::Kind::Other, kTabelaInexistente);
}

void aprenderAuditoria(TZConnection& conexao, const QList<QByteArrayList>& presenca)
{
    conexao.SetSessionFact(kFatoAuditoria, presenca.value(0).value(0).toLongLong() > 0);
}

// A change knows whether it writes an audit row before it locks anything. The window's session
// learnt it from the filter run that showed the rows; a session that has not filtered asks here,
// one round trip more. With audit=required a missing table stops the change at this point.
void exigirAuditoria(TZConnection& conexao)
{
    if (tabelaAuditoria(conexao) == Tabela::Desconhecida)
        aprenderAuditoria(conexao, conexao.Rows(kSelectPresenca));
    if (conexao.Settings().auditRequired && tabelaAuditoria(conexao) == Tabela::Falta)
        throw semTabelaAuditoria(conexao);
}

// An audit table the account sees but may not add rows to: a grant that lacks its INSERT.
EDatabaseError registroNegado(const TZConnection& conexao, const EDatabaseError& erro)
{
    return EDatabaseError(QStringLiteral("A conta \"%1\" vê a tabela de auditoria liberacoes_log do banco \"%2\", "
                                         "mas não tem permissão para gravar nela. Nada foi alterado.\n"
                                         "Peça ao administrador do banco que conceda as permissões do script "
                                         "grants.sql (/usr/share/tarvelo/grants.sql no pacote; db/grants.sql no "
                                         "código-fonte).\n%3")
                              .arg(conexao.Settings().user, conexao.Settings().database, erro.message()),
                          erro.kind(), erro.nativeCode());
}

// The audit row of a change (its INSERT), empty where the session knows the table is missing.
QByteArray registro(TZConnection& conexao, const QString& codigo, const char* acao,
                    const std::vector<FlagAnterior>& flags)
{
    if (tabelaAuditoria(conexao) == Tabela::Falta)
        return QByteArray(); // exigirAuditoria has spoken already
    static const QString sql =
        QStringLiteral("INSERT INTO liberacoes_log\n"
                       "  (quando, usuarioBanco, usuarioSistema, maquina, codigo, acao, licencas, anteriores)\n"
                       "VALUES (NOW(6), CURRENT_USER(), :Usuario, :Maquina, :Codigo, :Acao, :Licencas, :Anteriores)");
    // Cut to the columns' widths: a strict sql_mode would refuse the whole change for a long name.
    const QHash<QString, QVariant> valores = {
        {QStringLiteral("Usuario"), PlatformDefaults::systemUser().left(128)},
        {QStringLiteral("Maquina"), QSysInfo::machineHostName().left(128)},
        {QStringLiteral("Codigo"), codigo},
        {QStringLiteral("Acao"), QString::fromLatin1(acao)},
        {QStringLiteral("Licencas"), QVariant::fromValue(quint64(flags.size()))},
        {QStringLiteral("Anteriores"), FlagsCompactas(flags)},
    };
    return conexao.BindParams(sql, [&](const QString& nome) { return valores.value(nome); });
}

// The writes of a transaction whose rows are locked and read: its audit row first (so that with
// audit=required a missing table stops the change before anything was written), the changes, and
// the COMMIT, all in one exchange. Gives the rows each change wrote. The session knows whether the
// audit table is there (exigirAuditoria); one dropped since is found here: on MariaDB and MySQL a
// missing table fails its statement alone (1146), the server runs nothing after it, and the
// transaction goes on with its locks, without the row.
std::vector<quint64> gravarEConfirmar(TZConnection& conexao, const QByteArray& registroSql,
                                      const QList<QByteArray>& alteracoes, const Ganchos& ganchos)
{
    if (ganchos.antesDoCommit)
        ganchos.antesDoCommit(conexao);
    for (;;) {
        const bool comRegistro = !registroSql.isEmpty() && tabelaAuditoria(conexao) != Tabela::Falta;
        QList<QByteArray> lote;
        if (comRegistro)
            lote << registroSql;
        lote << alteracoes << QByteArrayLiteral("COMMIT");
        int falhou = -1;
        try {
            std::vector<quint64> gravadas = conexao.ExecuteBatch(lote, &falhou);
            if (comRegistro) {
                conexao.SetSessionFact(kFatoAuditoria, true);
                gravadas.erase(gravadas.begin());
            }
            gravadas.pop_back();
            return gravadas;
        } catch (const EDatabaseError& e) {
            if (comRegistro && falhou == 0 && e.kind() == EDatabaseError::Kind::AccessDenied)
                throw registroNegado(conexao, e);
            if (!comRegistro || falhou != 0 || e.nativeCode() != kTabelaInexistente)
                throw;
            conexao.SetSessionFact(kFatoAuditoria, false);
            if (conexao.Settings().auditRequired)
                throw semTabelaAuditoria(conexao);
        }
    }
}

// Runs a transaction's body, which ends with its COMMIT; any failure rolls it back and is raised
// again. The body is one function that starts from nothing, so the whole attempt can be repeated.
template <typename Corpo>
auto emTransacao(TZConnection& conexao, Corpo corpo) -> decltype(corpo())
{
    if (!conexao.Connected())
        conexao.Connect(); // the statements' values are escaped by the session
    const WriteScope escrita(conexao);
    try {
        return corpo();
    } catch (...) {
        // The first failure is the one to report; a session that cannot roll back now is rolled
        // back (or replaced, when it is gone) by the next filter run.
        conexao.RollbackQuietly();
        throw;
    }
}

// The flags of every licence the code reached, as the transaction read them.
using Estado = std::map<quint32, QByteArray>;

// What a write exchange whose answer never came left on the server.
enum class Desfecho { Gravado, NaoGravado, Desconhecido };

// Settles a write exchange that outlived read_timeout, before the operator is told anything: the
// stalled session is ended from a second one on the same server, so that it can commit nothing
// later, and the licences it was writing are read there. `depois` holds each licence with the flag
// the exchange writes, `antes` with the flag it had; written or not, every licence says the same,
// and a mix means that someone else has changed them since.
Desfecho conferirGravacao(TZConnection& conexao, const TZConnection::SessionTicket& sessao,
                          const std::vector<FlagAnterior>& depois, const std::vector<FlagAnterior>& antes)
{
    if (depois.empty())
        return Desfecho::Gravado; // it changes no flag: written or not, the licences are as the account says
    std::vector<quint32> ids;
    for (const FlagAnterior& flag : depois)
        ids.push_back(flag.idLicenca);
    std::sort(ids.begin(), ids.end());
    const auto rows = conexao.EndSessionAndRead(sessao, "SELECT idLicenca, atualizar FROM licencas WHERE idLicenca IN ("
                                                            + listaDeIds(ids) + ")");
    if (!rows)
        return Desfecho::Desconhecido;
    QHash<quint32, QByteArray> agora;
    for (const QByteArrayList& row : *rows)
        agora.insert(row.value(0).toUInt(), row.value(1));
    const auto todas = [&](const std::vector<FlagAnterior>& flags) {
        return std::all_of(flags.begin(), flags.end(), [&](const FlagAnterior& flag) {
            const auto atual = agora.constFind(flag.idLicenca);
            // Deleted since: it says nothing either way.
            return atual == agora.constEnd()
                   || (atual->isNull() == flag.atualizar.isNull() && *atual == flag.atualizar);
        });
    };
    if (todas(depois))
        return Desfecho::Gravado;
    if (todas(antes))
        return Desfecho::NaoGravado;
    return Desfecho::Desconhecido;
}

// The write exchange of a change or an undo, settled when the server did not answer in time:
// what it returns, or raises, agrees with what the server holds, or says that nobody can tell.
template <typename Gravar>
auto gravarConferindo(TZConnection& conexao, const std::vector<FlagAnterior>& depois,
                      const std::vector<FlagAnterior>& antes, QString& nota, Gravar gravar) -> decltype(gravar())
{
    const TZConnection::SessionTicket sessao = conexao.Ticket();
    try {
        return gravar();
    } catch (const EDatabaseError& e) {
        if (e.kind() != EDatabaseError::Kind::ConnectionLost || !sessao.Valid())
            throw;
        const QString servidor = sessao.target.name;
        const int segundos = conexao.Settings().readTimeout;
        switch (conferirGravacao(conexao, sessao, depois, antes)) {
        case Desfecho::Gravado:
            nota = QStringLiteral("(O servidor demorou a responder; a gravação foi conferida nele.)");
            return std::vector<quint64>(1, quint64(depois.size()));
        case Desfecho::NaoGravado:
            throw EDatabaseError(
                QStringLiteral("O servidor %1 não respondeu em %2 segundos (read_timeout) durante a gravação. A sessão "
                               "foi encerrada e o servidor conferido: nada foi gravado.\n%3")
                    .arg(servidor)
                    .arg(segundos)
                    .arg(e.message()),
                EDatabaseError::Kind::ConnectionLost, e.nativeCode());
        case Desfecho::Desconhecido:
            break;
        }
        throw EDatabaseError(
            QStringLiteral("O servidor %1 não respondeu em %2 segundos (read_timeout) durante a gravação, e não foi "
                           "possível conferir nele o que ficou gravado: o resultado é desconhecido. Quando o servidor "
                           "voltar a responder, clique em Filtrar: a coluna de atualização e a linha \"Última "
                           "alteração\" mostram o que ficou gravado.")
                .arg(servidor)
                .arg(segundos),
            EDatabaseError::Kind::ConnectionLost, e.nativeCode());
    }
}

Resultado liberarNaTransacao(TZConnection& conexao, const QString& codigo, bool liberar, Estado* lidas,
                             const Ganchos& ganchos)
{
    exigirAuditoria(conexao);
    Resultado resultado;
    resultado.codigo = codigo;
    resultado.liberar = liberar;
    resultado.banco = conexao.DatabaseIdentity();
    resultado.bancoDescricao = conexao.DatabaseDescription();
    // The locking read travels alone, never with the COMMIT: a server that stalls on it (frozen,
    // overloaded) and takes it up after the read timeout, when the operator has been told the
    // change failed, must find nothing to commit.
    lerAnteriores(conexao, codigo, liberar, resultado, lidas);
    std::vector<FlagAnterior> depois;
    for (const FlagAnterior& anterior : resultado.anteriores)
        depois.push_back({anterior.idLicenca, flagNova(liberar)});
    const std::vector<quint64> gravadas = gravarConferindo(conexao, depois, resultado.anteriores, resultado.nota, [&] {
        return gravarEConfirmar(conexao, registro(conexao, codigo, flagNova(liberar).constData(), resultado.anteriores),
                                {comCodigo(conexao, UpdateLicencas(liberar), codigo)}, ganchos);
    });
    resultado.alteradas = gravadas.front();
    return resultado;
}

Desfeito desfazerNaTransacao(TZConnection& conexao, const Resultado& alteracao, const Ganchos& ganchos)
{
    // The undo names licences by their ids alone: on another database (the settings file now names
    // another server or schema) those ids are other customers' licences.
    if (alteracao.banco != conexao.DatabaseIdentity())
        throw EDatabaseError(
            QStringLiteral("Não é possível desfazer: a alteração foi feita no banco %1, e a conexão "
                           "atual é com o banco %2. Nada foi alterado.")
                .arg(alteracao.bancoDescricao.isEmpty() ? QStringLiteral("(desconhecido)") : alteracao.bancoDescricao,
                     conexao.DatabaseDescription()));
    exigirAuditoria(conexao);
    std::vector<quint32> ids;
    for (const FlagAnterior& anterior : alteracao.anteriores)
        ids.push_back(anterior.idLicenca);
    std::sort(ids.begin(), ids.end());
    // The flags as they are now, locked: only a licence still as the change left it goes back.
    QHash<quint32, QByteArray> atuais;
    for (const QByteArrayList& row : conexao.Rows("SELECT idLicenca, atualizar FROM licencas WHERE idLicenca IN ("
                                                  + listaDeIds(ids) + ") ORDER BY idLicenca FOR UPDATE"))
        atuais.insert(row.value(0).toUInt(), row.value(1));

    const QByteArray novo = flagNova(alteracao.liberar);
    Desfeito desfeito;
    std::vector<FlagAnterior> restaurar, sobrescritas;
    for (const FlagAnterior& anterior : alteracao.anteriores) {
        const auto atual = atuais.constFind(anterior.idLicenca);
        if (atual == atuais.constEnd())
            continue; // deleted since: nothing to give back, nobody's change to keep
        if (atual.value() != novo) {
            ++desfeito.mantidas;
            continue;
        }
        restaurar.push_back(anterior);
        sobrescritas.push_back({anterior.idLicenca, atual.value()});
    }
    desfeito.restauradas = restaurar.size();
    const QByteArray esperado = conexao.Literal(QVariant(novo));
    QList<QByteArray> alteracoes;
    for (const auto& [flag, idsDoFlag] : idsPorFlag(restaurar)) {
        const QByteArray valor = flag.first ? conexao.Literal(QVariant(flag.second)) : QByteArrayLiteral("NULL");
        // The lock holds them as read; the condition states what the undo relies on.
        alteracoes << "UPDATE licencas SET atualizar = " + valor + " WHERE idLicenca IN (" + listaDeIds(idsDoFlag)
                          + ") AND atualizar = BINARY " + esperado;
    }
    std::vector<FlagAnterior> antes;
    for (const FlagAnterior& anterior : restaurar)
        antes.push_back({anterior.idLicenca, novo});
    gravarConferindo(conexao, restaurar, antes, desfeito.nota, [&] {
        return gravarEConfirmar(conexao, registro(conexao, alteracao.codigo, "D", sobrescritas), alteracoes, ganchos);
    });
    return desfeito;
}

// On a Galera cluster the locking read holds rows on this node only, and a commit is checked
// against the rows other nodes wrote. The UPDATE writes only the licences not yet at the new value,
// so a release and a block of one code committed at the same moment through two nodes write
// different rows, both pass, and leave a mix neither operator asked for. Read after the commit
// (a causal read: every commit ordered before it is applied), a licence at another value means
// such a change met this one.
bool todasNoValor(TZConnection& conexao, const QString& codigo, bool liberar)
{
    const QString sql = QStringLiteral("SELECT COUNT(*)\n"
                                       "FROM licencas l\n"
                                       "  JOIN pessoas p ON(p.idPessoa = l.idPessoa)\n"
                                       "WHERE %1\n"
                                       "  AND NOT (l.atualizar <=> BINARY '%2')")
                            .arg(CondicaoCodigo(), QString::fromLatin1(flagNova(liberar)));
    return conexao.FirstValue(comCodigo(conexao, sql, codigo)).toLongLong() == 0;
}

// The error when every try met another change. Once a try has committed, something of the
// operator's change stands, so the text does not say that nothing changed.
EDatabaseError conflitoPersistente(bool gravada, const EDatabaseError* ultimo)
{
    QString texto = gravada ? QStringLiteral("Outra alteração das licenças deste cliente, gravada ao mesmo tempo por "
                                             "outro servidor do cluster, deixou parte delas com outro valor (tentada "
                                             "%1 vezes). Clique em Filtrar para ver o estado atual e tente de novo.")
                            : QStringLiteral("Outra alteração das licenças deste cliente, feita ao mesmo tempo, impediu "
                                             "a gravação (tentada %1 vezes). Nada foi alterado. Clique em Filtrar para "
                                             "ver o estado atual e tente de novo.");
    texto = texto.arg(kTentativas);
    if (ultimo)
        texto += QLatin1Char('\n') + ultimo->message();
    return EDatabaseError(texto, EDatabaseError::Kind::Conflict, ultimo ? ultimo->nativeCode() : 0);
}

} // namespace

namespace {

// Adds a committed try to what the change has committed so far. A licence keeps the flag it had
// before the first commit: a later try that changes it again overwrote another node's change, not
// the operator's starting point. One that held the new value then needs no undo.
void somarTentativa(Resultado& total, const Estado& inicial, Resultado tentativa)
{
    std::map<quint32, QByteArray> anteriores;
    for (const FlagAnterior& a : total.anteriores)
        anteriores.emplace(a.idLicenca, a.atualizar);
    const QByteArray novo = flagNova(tentativa.liberar);
    for (const FlagAnterior& a : tentativa.anteriores) {
        const auto antes = inicial.find(a.idLicenca);
        const QByteArray flag = antes == inicial.end() ? a.atualizar : antes->second;
        if (flag != novo)
            anteriores.emplace(a.idLicenca, flag);
    }
    tentativa.anteriores.clear();
    for (const auto& [id, flag] : anteriores)
        tentativa.anteriores.push_back({id, flag});
    tentativa.alteradas = tentativa.anteriores.size();
    total = std::move(tentativa);
}

} // namespace

Resultado Executar(TZConnection& conexao, const QString& codigo, bool liberar, Resultado* gravada,
                   const Ganchos& ganchos)
{
    // A deadlock, or on a Galera cluster another node's commit of the same licences first,
    // rolls the whole transaction back (1213). Liberar and Bloquear set every licence of the
    // code to one value, so trying again from the start gives exactly what the operator asked
    // for, on the state as it is now.
    Resultado total;     // what the tries committed so far
    bool gravou = false; // a try committed, and another node's change then left a mix
    Estado inicial;      // the flags the first committed try found
    if (gravada)
        *gravada = Resultado();
    for (int tentativa = 1;; ++tentativa) {
        std::optional<EDatabaseError> conflito;
        try {
            Resultado resultado = emTransacao(conexao, [&] {
                return liberarNaTransacao(conexao, codigo, liberar, gravou ? nullptr : &inicial, ganchos);
            });
            if (!conexao.ClusterNode())
                return resultado;
            if (!gravou)
                total = std::move(resultado);
            else
                somarTentativa(total, inicial, std::move(resultado));
            gravou = true;
            if (gravada)
                *gravada = total;
            if (ganchos.depoisDoCommit)
                ganchos.depoisDoCommit(conexao);
            bool inteira = true;
            try {
                inteira = todasNoValor(conexao, codigo, liberar);
            } catch (const EDatabaseError&) {
                // The change is committed: a session lost just now must not make it look failed.
                // The next Filtrar shows the state.
            }
            if (inteira) {
                if (gravada)
                    *gravada = Resultado();
                return total;
            }
        } catch (const EDatabaseError& e) {
            if (e.kind() != EDatabaseError::Kind::Conflict)
                throw;
            conflito = e;
        }
        if (tentativa == kTentativas)
            throw conflitoPersistente(gravou, conflito ? &*conflito : nullptr);
        // A pause that grows, with a random part, so two operators whose changes met do not
        // meet again on the next try.
        BusyScope ocupado;
        QThread::msleep(unsigned(kPausaMs * tentativa + QRandomGenerator::global()->bounded(kPausaMs)));
    }
}

Desfeito Desfazer(TZConnection& conexao, const Resultado& alteracao, const Ganchos& ganchos)
{
    if (alteracao.anteriores.empty())
        return Desfeito();
    return emTransacao(conexao, [&] { return desfazerNaTransacao(conexao, alteracao, ganchos); });
}

QString FlagsCompactas(const std::vector<FlagAnterior>& flags)
{
    QJsonArray grupos;
    for (const auto& [flag, ids] : idsPorFlag(flags)) {
        QString faixas;
        for (std::size_t i = 0; i < ids.size();) {
            std::size_t fim = i;
            while (fim + 1 < ids.size() && ids[fim + 1] == ids[fim] + 1)
                ++fim;
            if (!faixas.isEmpty())
                faixas += QLatin1Char(',');
            faixas += QString::number(ids[i]);
            if (fim > i)
                faixas += QLatin1Char('-') + QString::number(ids[fim]);
            i = fim + 1;
        }
        grupos.append(QJsonArray{flag.first ? QJsonValue(QString::fromUtf8(flag.second)) : QJsonValue(), faixas});
    }
    return QString::fromUtf8(QJsonDocument(grupos).toJson(QJsonDocument::Compact));
}

QString SelectUltimaAlteracao()
{
    // Through the code's index: the changes of the code and of the CNPJs within it are one range,
    // its root another, and only the newest row of those is read.
    return QStringLiteral("SELECT acao, usuarioSistema, maquina, DATE_FORMAT(quando, '%d/%m/%Y %H:%i'), codigo\n"
                          "FROM liberacoes_log\n"
                          "WHERE codigo LIKE :Codigo ESCAPE '|' OR codigo = :Raiz\n"
                          "ORDER BY id DESC\n"
                          "LIMIT 1");
}

QString SelectTabelaAuditoria()
{
    return QString::fromUtf8(kSelectPresenca);
}

namespace {

bool lerUltimaAlteracao(const TZConnection& conexao, const QString& codigo)
{
    return CodigoSelecionaClientes(codigo) && tabelaAuditoria(conexao) != Tabela::Falta;
}

QByteArray selectUltimaAlteracao(TZConnection& conexao, const QString& codigo)
{
    const QVariant valor = ValorCodigo(codigo);
    const QVariant raiz = codigo.left(8);
    return conexao.BindParams(SelectUltimaAlteracao(),
                              [&](const QString& nome) { return nome == QLatin1String("Raiz") ? raiz : valor; });
}

// Why the last change could not be read on an earlier run of the session, when it could not: "sem
// tabela" (no audit table in the account's reach) or "negada" (no right to read it). Its read would
// fail on every run, and the server runs nothing after a failed statement: not the end of the
// filter's read either, which would then cost a round trip of its own.
const QString kDicaLeitura = QStringLiteral("liberacoes_log ilegível");

UltimaAlteracao ultimaAlteracao(TZConnection& conexao, const QList<QByteArrayList>& rows, const EDatabaseError* erro)
{
    UltimaAlteracao ultima;
    if (erro) {
        const bool negada = erro->nativeCode() == kLeituraNegada || erro->nativeCode() == kColunaNegada;
        if (negada || erro->nativeCode() == kTabelaInexistente)
            conexao.SetSessionHint(kDicaLeitura, negada && tabelaAuditoria(conexao) == Tabela::Existe
                                                     ? QStringLiteral("negada")
                                                     : QStringLiteral("sem tabela"));
        // An append-only audit table is often granted INSERT alone: without the right to read it
        // the filter shows no last change, as without the table, and changes still write their row.
        // Whether the table is there at all is the presence check's to say, not this denial's.
        if (erro->nativeCode() == kLeituraNegada || erro->nativeCode() == kColunaNegada)
            return ultima;
        // Without the table the program works as it always did, and this session knows it.
        if (erro->nativeCode() != kTabelaInexistente)
            conexao.Fail(*erro);
        conexao.SetSessionFact(kFatoAuditoria, false);
        return ultima;
    }
    conexao.SetSessionFact(kFatoAuditoria, true);
    conexao.SetSessionHint(kDicaLeitura, QVariant());
    if (rows.isEmpty())
        return ultima;
    const QByteArrayList& row = rows.first();
    ultima.acao = QString::fromUtf8(row.value(0));
    ultima.usuario = QString::fromUtf8(row.value(1));
    ultima.maquina = QString::fromUtf8(row.value(2));
    ultima.quando = QString::fromUtf8(row.value(3));
    ultima.codigo = QString::fromUtf8(row.value(4));
    return ultima;
}

} // namespace

UltimaAlteracao LerUltimaAlteracao(TZConnection& conexao, const QString& codigo)
{
    if (!lerUltimaAlteracao(conexao, codigo))
        return UltimaAlteracao();
    try {
        if (!conexao.Connected())
            conexao.Connect(); // the code's value is escaped by the session
        if (tabelaAuditoria(conexao) != Tabela::Desconhecida)
            return ultimaAlteracao(conexao, conexao.Rows(selectUltimaAlteracao(conexao, codigo)), nullptr);
        // A session that does not know yet learns it in the same exchange, ahead of the read that
        // fails without the table.
        const std::shared_ptr<const TZConnection::FollowUp> lida =
            conexao.FollowWith(selectUltimaAlteracao(conexao, codigo));
        aprenderAuditoria(conexao, conexao.Rows(kSelectPresenca));
        if (!lida->ran)
            return UltimaAlteracao();
        return ultimaAlteracao(conexao, lida->rows, lida->error ? &*lida->error : nullptr);
    } catch (const EDatabaseError& e) {
        return ultimaAlteracao(conexao, {}, &e);
    }
}

std::function<UltimaAlteracao()> AgendarUltimaAlteracao(TZConnection& conexao, const QString& codigo)
{
    if (!conexao.Connected())
        return [] { return UltimaAlteracao(); };
    using FollowUp = std::shared_ptr<const TZConnection::FollowUp>;
    // The audit table's presence rides first, so that a change after this filter run needs no
    // round trip to learn it: the server runs nothing after a statement that fails, and the last
    // change's read fails where the table is missing or out of the account's reach.
    FollowUp presenca;
    if (tabelaAuditoria(conexao) == Tabela::Desconhecida)
        presenca = conexao.FollowWith(kSelectPresenca);
    // Not read where an earlier run of the session could not: it would fail again.
    const QString dica = conexao.SessionHint(kDicaLeitura).toString();
    FollowUp lida;
    if (lerUltimaAlteracao(conexao, codigo) && dica.isEmpty())
        lida = conexao.FollowWith(selectUltimaAlteracao(conexao, codigo));
    if (!presenca && !lida)
        return [] { return UltimaAlteracao(); };
    TZConnection* sessao = &conexao;
    return [sessao, presenca, lida, codigo, dica] {
        if (((presenca && !presenca->ran) || (lida && !lida->ran)) && sessao->Connected())
            sessao->FinishStream(); // the rows before them, still on their way
        if (presenca && presenca->ran && !presenca->error)
            aprenderAuditoria(*sessao, presenca->rows);
        if (!lida) {
            // A table the DBA has created since the session found none: read once by itself, so
            // that the line shows now; from then on it rides along again.
            if (dica == QLatin1String("sem tabela") && tabelaAuditoria(*sessao) == Tabela::Existe) {
                sessao->SetSessionHint(kDicaLeitura, QVariant());
                return LerUltimaAlteracao(*sessao, codigo);
            }
            return UltimaAlteracao();
        }
        if (!lida->ran)
            return LerUltimaAlteracao(*sessao, codigo); // the statement it rode with did not run to its end
        return ultimaAlteracao(*sessao, lida->rows, lida->error ? &*lida->error : nullptr);
    };
}

QString UltimaAlteracao::Descricao(const QString& codigoMostrado) const
{
    if (!Existe())
        return QString();
    const QString feito = acao == QLatin1String("S")   ? QStringLiteral("Liberado")
                          : acao == QLatin1String("N") ? QStringLiteral("Bloqueado")
                          : acao == QLatin1String("D") ? QStringLiteral("Desfeito")
                                                       : acao;
    QString texto = QStringLiteral("Última alteração: %1 por %2@%3 em %4").arg(feito, usuario, maquina, quando);
    // A change of the root, or of one CNPJ within the root shown, says which code it was.
    if (codigo != codigoMostrado)
        texto += QStringLiteral(" (código %1)").arg(codigo);
    return texto + QLatin1Char('.');
}

QString Desfeito::Descricao() const
{
    QString texto = QStringLiteral("Desfeito: %1 licença(s) restaurada(s)").arg(restauradas);
    if (mantidas == 1)
        texto += QStringLiteral("; 1 alterada por outra pessoa foi mantida");
    else if (mantidas > 1)
        texto += QStringLiteral("; %1 alteradas por outra pessoa foram mantidas").arg(mantidas);
    texto += QLatin1Char('.');
    return nota.isEmpty() ? texto : texto + QLatin1Char(' ') + nota;
}

QString Resultado::Descricao() const
{
    const QString texto = QStringLiteral("%1: %2 licença(s) de %3 cliente(s); %4 precisavam mudar.")
                              .arg(liberar ? QStringLiteral("Liberado") : QStringLiteral("Bloqueado"))
                              .arg(licencas)
                              .arg(clientes)
                              .arg(alteradas);
    return nota.isEmpty() ? texto : texto + QLatin1Char(' ') + nota;
}

} // namespace Liberacao
