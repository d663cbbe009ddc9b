#include "Liberacao.h"

#include "PlatformDefaults.h"
#include "TZConnection.h"
#include "TZQuery.h"
#include "WriteTransaction.h"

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
    // The customers in a subquery: the lock covers licencas alone. MySQL 8 asks of a locking read
    // the right to change every table its lock covers, and the desk's account may only read
    // pessoas; both servers turn the subquery into the same index lookup as a join.
    return QStringLiteral("SELECT l.idLicenca, l.idPessoa, l.atualizar\n"
                          "FROM licencas l\n"
                          "WHERE l.idPessoa IN (SELECT p.idPessoa FROM pessoas p WHERE %1)\n"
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
void lerAnteriores(WriteTransaction& transacao, TZConnection& conexao, const QString& codigo, bool liberar,
                   Resultado& resultado, std::map<quint32, QByteArray>* lidas)
{
    const auto rows = transacao.Read(comCodigo(conexao, SelectTravaLicencas(), codigo));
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

// The audit table's presence, as the current session has learnt it, and the columns added to it
// since its first version (a mark of the change's own, its reason), which an older table lacks.
const QString kFatoAuditoria = QStringLiteral("liberacoes_log existe");
const QString kFatoColunas = QStringLiteral("liberacoes_log colunas");
enum Coluna { kColunaMarca = 1, kColunaMotivo = 2 };
// How it learns it. information_schema lists a table only to an account with some right on it, so
// a table the account may not touch counts as missing, which is what audit=optional means for a
// desk the DBA granted nothing on it. The server's answer to a statement on such a table cannot
// tell: "command denied" (1142) comes whether the table exists or not.
const QByteArray kSelectPresenca =
    QByteArrayLiteral("SELECT COUNT(*), COALESCE(SUM(COLUMN_NAME = 'token'), 0), COALESCE(SUM(COLUMN_NAME = "
                      "'motivo'), 0)\n"
                      "FROM information_schema.COLUMNS\n"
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

bool temColuna(const TZConnection& conexao, Coluna coluna)
{
    return tabelaAuditoria(conexao) == Tabela::Existe && (conexao.SessionFact(kFatoColunas).toInt() & coluna);
}

const QString kScriptAuditoria = QStringLiteral("audit.sql (/usr/share/tarvelo/audit.sql no pacote; db/audit.sql no "
                                                "código-fonte)");

EDatabaseError semTabelaAuditoria(const TZConnection& conexao)
{
    return EDatabaseError(QStringLiteral("A configuração exige auditoria (audit=required), mas o banco \"%1\" não tem "
                                         "a tabela liberacoes_log. Nada foi alterado.\n"
                                         "Peça ao administrador do banco que a crie com o script %2.")
                              .arg(conexao.Settings().database, kScriptAuditoria),
                          EDatabaseError::Kind::Other, kTabelaInexistente);
}

void aprenderAuditoria(TZConnection& conexao, const QList<QByteArrayList>& presenca)
{
    const QByteArrayList linha = presenca.value(0);
    conexao.SetSessionFact(kFatoAuditoria, linha.value(0).toLongLong() > 0);
    conexao.SetSessionFact(kFatoColunas, (linha.value(1).toLongLong() > 0 ? int(kColunaMarca) : 0)
                                             | (linha.value(2).toLongLong() > 0 ? int(kColunaMotivo) : 0));
}

// A change knows whether it writes an audit row before it locks anything. The window's session
// learnt it from the filter run that showed the rows; a session that has not filtered asks here,
// one round trip more. With audit=required a missing table stops the change at this point, and so
// does a reason that the table has no column for.
// A settings file that asks for a reason (pedeMotivo) needs the column even for an empty one: the
// operator was asked, and the trail must be able to say what was answered.
void exigirAuditoria(TZConnection& conexao, const QString& motivo, bool pedeMotivo = false)
{
    if (tabelaAuditoria(conexao) == Tabela::Desconhecida)
        aprenderAuditoria(conexao, conexao.Rows(kSelectPresenca));
    if (conexao.Settings().auditRequired && tabelaAuditoria(conexao) == Tabela::Falta)
        throw semTabelaAuditoria(conexao);
    if (motivo.isEmpty() && !pedeMotivo)
        return;
    const int tamanho = int(motivo.toUcs4().size());
    if (tamanho > kMotivoMaximo)
        throw EDatabaseError(QStringLiteral("O motivo tem %1 caracteres; o máximo é %2. Nada foi alterado.")
                                 .arg(tamanho)
                                 .arg(kMotivoMaximo));
    if (!temColuna(conexao, kColunaMotivo))
        throw EDatabaseError(
            QStringLiteral("O motivo não pode ser guardado: %1 Nada foi alterado.\n"
                           "Peça ao administrador do banco que rode o script %2, que cria a tabela ou acrescenta a "
                           "coluna motivo à que já existe, ou desligue o pedido de motivo (motivo=nao) nas "
                           "configurações.")
                .arg(tabelaAuditoria(conexao) == Tabela::Existe
                         ? QStringLiteral("a tabela de auditoria liberacoes_log do banco \"%1\" não tem a coluna "
                                          "motivo.")
                               .arg(conexao.Settings().database)
                         : QStringLiteral("o banco \"%1\" não tem a tabela de auditoria liberacoes_log.")
                               .arg(conexao.Settings().database),
                     kScriptAuditoria));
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

// A mark that names one change alone, written in its audit row: after a write whose answer never
// came, its presence says whether that change committed, whatever anybody wrote since.
QByteArray novaMarca()
{
    quint32 partes[4];
    QRandomGenerator::system()->fillRange(partes);
    return QByteArray(reinterpret_cast<const char*>(partes), sizeof partes).toHex();
}

// The audit row of a change (its INSERT), with its mark and its reason where the table has their
// columns (the change knows, exigirAuditoria having checked).
QByteArray registro(TZConnection& conexao, const QString& codigo, const char* acao,
                    const std::vector<FlagAnterior>& flags, const QByteArray& marca, const QString& motivo)
{
    QString colunas = QStringLiteral("quando, usuarioBanco, usuarioSistema, maquina, codigo, acao, licencas, anteriores");
    QString valores =
        QStringLiteral("NOW(6), CURRENT_USER(), :Usuario, :Maquina, :Codigo, :Acao, :Licencas, :Anteriores");
    if (!marca.isEmpty()) {
        colunas += QStringLiteral(", token");
        valores += QStringLiteral(", :Marca");
    }
    if (!motivo.isEmpty()) {
        colunas += QStringLiteral(", motivo");
        valores += QStringLiteral(", :Motivo");
    }
    // Cut to the columns' widths: a strict sql_mode would refuse the whole change for a long name.
    const QHash<QString, QVariant> parametros = {
        {QStringLiteral("Usuario"), PlatformDefaults::systemUser().left(128)},
        {QStringLiteral("Maquina"), QSysInfo::machineHostName().left(128)},
        {QStringLiteral("Codigo"), codigo},
        {QStringLiteral("Acao"), QString::fromLatin1(acao)},
        {QStringLiteral("Licencas"), QVariant::fromValue(quint64(flags.size()))},
        {QStringLiteral("Anteriores"), FlagsCompactas(flags)},
        {QStringLiteral("Marca"), QString::fromLatin1(marca)},
        {QStringLiteral("Motivo"), motivo},
    };
    return conexao.BindParams(QStringLiteral("INSERT INTO liberacoes_log\n  (%1)\nVALUES (%2)").arg(colunas, valores),
                              [&](const QString& nome) { return parametros.value(nome); });
}

using Desfecho = WriteTransaction::Outcome;

// Settles by the change's own audit row: found, it committed; missing once its session is over, it
// did not.
WriteTransaction::Proof provaPorMarca(TZConnection& conexao, const QByteArray& marca)
{
    WriteTransaction::Proof prova;
    prova.sql = "SELECT COUNT(*) FROM liberacoes_log WHERE token = " + conexao.Literal(QString::fromLatin1(marca));
    prova.judge = [](const QList<QByteArrayList>& rows) {
        return rows.value(0).value(0).toLongLong() > 0 ? Desfecho::Committed : Desfecho::NotCommitted;
    };
    prova.ownMark = true;
    return prova;
}

// Without a mark (no audit table, or one without the column), by the licences' flags: `depois`
// holds each licence with the flag the exchange writes, `antes` with the flag it had. Every licence
// still as it was: nothing was written. Every one at the new flag could also be someone else's
// change since, and a mix means someone changed them: nobody can say then.
WriteTransaction::Proof provaPorFlags(const std::vector<FlagAnterior>& depois, const std::vector<FlagAnterior>& antes)
{
    WriteTransaction::Proof prova;
    if (depois.empty()) {
        // It changes no flag and writes no row: whether it committed or not, nothing differs.
        prova.judge = [](const QList<QByteArrayList>&) { return Desfecho::Committed; };
        return prova;
    }
    std::vector<quint32> ids;
    for (const FlagAnterior& flag : depois)
        ids.push_back(flag.idLicenca);
    std::sort(ids.begin(), ids.end());
    prova.sql = "SELECT idLicenca, atualizar FROM licencas WHERE idLicenca IN (" + listaDeIds(ids) + ")";
    prova.judge = [antes](const QList<QByteArrayList>& rows) {
        QHash<quint32, QByteArray> agora;
        for (const QByteArrayList& row : rows)
            agora.insert(row.value(0).toUInt(), row.value(1));
        const bool todasComoAntes = std::all_of(antes.begin(), antes.end(), [&](const FlagAnterior& flag) {
            const auto atual = agora.constFind(flag.idLicenca);
            // Deleted since: it says nothing either way.
            return atual == agora.constEnd()
                   || (atual->isNull() == flag.atualizar.isNull() && *atual == flag.atualizar);
        });
        return todasComoAntes ? Desfecho::NotCommitted : Desfecho::Unknown;
    };
    return prova;
}

struct Gravado
{
    // The rows each change wrote; empty when its answer never came and the settling found it
    // committed.
    std::vector<quint64> alteradas;
    QByteArray marca;
};

// The writes of a transaction whose rows are locked and read: its audit row first (so that with
// audit=required a missing table stops the change before anything was written), the changes, and
// the COMMIT, all in one exchange. The session knows whether the audit table is there
// (exigirAuditoria); one dropped since is found here: on MariaDB and MySQL a missing table fails
// its statement alone (1146), the server runs nothing after it, and the transaction goes on with its
// locks, without the row.
Gravado gravar(WriteTransaction& transacao, TZConnection& conexao, const QString& codigo, const char* acao,
               const std::vector<FlagAnterior>& anterioresDoRegistro, const QString& motivo,
               const QList<QByteArray>& alteracoes, const std::vector<FlagAnterior>& depois,
               const std::vector<FlagAnterior>& antes, const Ganchos& ganchos)
{
    if (ganchos.antesDoCommit)
        ganchos.antesDoCommit(conexao);
    for (;;) {
        const bool comRegistro = tabelaAuditoria(conexao) != Tabela::Falta;
        Gravado gravado;
        if (comRegistro && temColuna(conexao, kColunaMarca))
            gravado.marca = novaMarca();
        QList<QByteArray> lote;
        if (comRegistro)
            lote << registro(conexao, codigo, acao, anterioresDoRegistro, gravado.marca, motivo);
        lote << alteracoes;
        const WriteTransaction::Proof prova =
            gravado.marca.isEmpty() ? provaPorFlags(depois, antes) : provaPorMarca(conexao, gravado.marca);
        int falhou = -1;
        try {
            gravado.alteradas = transacao.Commit(lote, prova, &falhou);
            if (comRegistro) {
                conexao.SetSessionFact(kFatoAuditoria, true);
                if (!gravado.alteradas.empty())
                    gravado.alteradas.erase(gravado.alteradas.begin());
            }
            return gravado;
        } catch (const EDatabaseError& e) {
            if (comRegistro && falhou == 0 && e.kind() == EDatabaseError::Kind::AccessDenied)
                throw registroNegado(conexao, e);
            if (!comRegistro || falhou != 0 || e.nativeCode() != kTabelaInexistente)
                throw;
            conexao.SetSessionFact(kFatoAuditoria, false);
            if (conexao.Settings().auditRequired)
                throw semTabelaAuditoria(conexao);
            if (!motivo.isEmpty())
                exigirAuditoria(conexao, motivo);
        }
    }
}

// The flags of every licence the code reached, as the transaction read them.
using Estado = std::map<quint32, QByteArray>;

// Said after the change's account when its answer never came and nothing needed to change: its
// session was ended before the operator heard anything.
const QString kNadaPrecisavaMudar =
    QStringLiteral("(O servidor demorou a responder; nenhuma licença precisava mudar, e a sessão foi encerrada.)");

bool pedeMotivo(const TZConnection& conexao)
{
    return conexao.Settings().reasonPrompt != ConnectionSettings::ReasonPrompt::Off;
}

Resultado liberarNaTransacao(TZConnection& conexao, const QString& codigo, bool liberar, const QString& motivo,
                             Estado* lidas, const Ganchos& ganchos)
{
    WriteTransaction transacao(conexao);
    transacao.SetWaiting(ganchos.conferindo);
    if (motivo.trimmed().isEmpty() && conexao.Settings().reasonPrompt == ConnectionSettings::ReasonPrompt::Required)
        throw EDatabaseError(QStringLiteral("A configuração exige um motivo para liberar ou bloquear "
                                            "(motivo=obrigatorio). Nada foi alterado."));
    exigirAuditoria(conexao, motivo, pedeMotivo(conexao));
    Resultado resultado;
    resultado.codigo = codigo;
    resultado.liberar = liberar;
    resultado.banco = conexao.DatabaseIdentity();
    resultado.bancoDescricao = conexao.DatabaseDescription();
    lerAnteriores(transacao, conexao, codigo, liberar, resultado, lidas);
    std::vector<FlagAnterior> depois;
    for (const FlagAnterior& anterior : resultado.anteriores)
        depois.push_back({anterior.idLicenca, flagNova(liberar)});
    const Gravado gravado =
        gravar(transacao, conexao, codigo, flagNova(liberar).constData(), resultado.anteriores, motivo,
               {comCodigo(conexao, UpdateLicencas(liberar), codigo)}, depois, resultado.anteriores, ganchos);
    // With the rows locked since they were read, the UPDATE changed exactly those that needed it.
    resultado.alteradas = gravado.alteradas.empty() ? depois.size() : gravado.alteradas.front();
    resultado.marca = gravado.marca;
    resultado.nota = transacao.SettledNote();
    if (!resultado.nota.isEmpty() && depois.empty() && gravado.marca.isEmpty())
        resultado.nota = kNadaPrecisavaMudar;
    return resultado;
}

Desfeito desfazerNaTransacao(TZConnection& conexao, const Resultado& alteracao, const Ganchos& ganchos)
{
    // The undo names licences by their ids alone: on another database (the settings file now names
    // another server or schema) those ids are other customers' licences.
    WriteTransaction transacao(conexao);
    transacao.SetWaiting(ganchos.conferindo);
    if (alteracao.banco != conexao.DatabaseIdentity())
        throw EDatabaseError(
            QStringLiteral("Não é possível desfazer: a alteração foi feita no banco %1, e a conexão "
                           "atual é com o banco %2. Nada foi alterado.")
                .arg(alteracao.bancoDescricao.isEmpty() ? QStringLiteral("(desconhecido)") : alteracao.bancoDescricao,
                     conexao.DatabaseDescription()));
    exigirAuditoria(conexao, QString());
    std::vector<quint32> ids;
    for (const FlagAnterior& anterior : alteracao.anteriores)
        ids.push_back(anterior.idLicenca);
    std::sort(ids.begin(), ids.end());
    // The flags as they are now, locked: only a licence still as the change left it goes back.
    QHash<quint32, QByteArray> atuais;
    for (const QByteArrayList& row : transacao.Read("SELECT idLicenca, atualizar FROM licencas WHERE idLicenca IN ("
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
    const Gravado gravado =
        gravar(transacao, conexao, alteracao.codigo, "D", sobrescritas, QString(), alteracoes, restaurar, antes, ganchos);
    desfeito.nota = transacao.SettledNote();
    if (!desfeito.nota.isEmpty() && restaurar.empty() && gravado.marca.isEmpty())
        desfeito.nota = kNadaPrecisavaMudar;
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

Resultado Executar(TZConnection& conexao, const QString& codigo, bool liberar, const Ganchos& ganchos,
                   const QString& motivo)
{
    // A deadlock, or on a Galera cluster another node's commit of the same licences first,
    // rolls the whole transaction back (1213). Liberar and Bloquear set every licence of the
    // code to one value, so trying again from the start gives exactly what the operator asked
    // for, on the state as it is now.
    Resultado total;     // what the tries committed so far
    bool gravou = false; // a try committed, and another node's change then left a mix
    Estado inicial;      // the flags the first committed try found
    for (int tentativa = 1;; ++tentativa) {
        std::optional<EDatabaseError> conflito;
        try {
            Resultado resultado =
                liberarNaTransacao(conexao, codigo, liberar, motivo, gravou ? nullptr : &inicial, ganchos);
            if (!conexao.ClusterNode())
                return resultado;
            if (!gravou)
                total = std::move(resultado);
            else
                somarTentativa(total, inicial, std::move(resultado));
            gravou = true;
            if (ganchos.depoisDoCommit)
                ganchos.depoisDoCommit(conexao);
            bool inteira = true;
            try {
                inteira = todasNoValor(conexao, codigo, liberar);
            } catch (const EDatabaseError&) {
                // The change is committed: a session lost just now must not make it look failed.
                // The next Filtrar shows the state.
            }
            if (inteira)
                return total;
        } catch (const EDatabaseError& e) {
            if (e.kind() != EDatabaseError::Kind::Conflict) {
                if (gravou)
                    throw EGravadaEmParte(e, total);
                throw;
            }
            conflito = e;
        }
        if (tentativa == kTentativas) {
            const EDatabaseError erro = conflitoPersistente(gravou, conflito ? &*conflito : nullptr);
            if (gravou)
                throw EGravadaEmParte(erro, total);
            throw erro;
        }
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
    return desfazerNaTransacao(conexao, alteracao, ganchos);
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
    ultima.motivo = QString::fromUtf8(row.value(5));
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
    texto += QLatin1Char('.');
    if (!motivo.isEmpty())
        texto += QStringLiteral(" Motivo: \"%1\".").arg(motivo.simplified());
    return texto;
}

void ConferirMotivo(TZConnection& conexao)
{
    if (pedeMotivo(conexao))
        exigirAuditoria(conexao, QString(), true);
}

Trilha TrilhaDaSessao(const TZConnection& conexao)
{
    Trilha trilha;
    switch (tabelaAuditoria(conexao)) {
    case Tabela::Desconhecida:
        trilha.tabela = Trilha::Tabela::Desconhecida;
        break;
    case Tabela::Existe:
        trilha.tabela = Trilha::Tabela::Existe;
        break;
    case Tabela::Falta:
        trilha.tabela = Trilha::Tabela::Falta;
        break;
    }
    trilha.leituraNegada = conexao.SessionHint(kDicaLeitura).toString() == QLatin1String("negada");
    trilha.comMotivo = temColuna(conexao, kColunaMotivo);
    return trilha;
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
