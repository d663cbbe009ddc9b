#include "Liberacao.h"

#include "Auditoria.h"
#include "Comandos.h"
#include "SqlFormatter.h"
#include "TZConnection.h"
#include "WriteTransaction.h"

#include <QHash>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <map>
#include <optional>

namespace Liberacao {

namespace {

using Desfecho = WriteTransaction::Outcome;
// The flags of every licence the code reached, as the transaction read them.
using Estado = std::map<quint32, QByteArray>;

QByteArray flagNova(bool liberar)
{
    return liberar ? QByteArrayLiteral("S") : QByteArrayLiteral("N");
}

// Locks the licences the UPDATE will reach (through the same index) and reads their flags, so
// the account of the change and the flags it overwrites are exactly those of this transaction.
void lerAnteriores(WriteTransaction& transacao, TZConnection& conexao, const QString& codigo, bool liberar,
                   Resultado& resultado, Estado* lidas)
{
    const auto rows = transacao.Read(Comandos::ComCodigo(conexao, Comandos::TravarLicencas(), codigo));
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

std::vector<quint32> idsDe(const std::vector<FlagAnterior>& flags)
{
    std::vector<quint32> ids;
    for (const FlagAnterior& flag : flags)
        ids.push_back(flag.idLicenca);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Without the change's own mark (no audit table, or one without the column), by the licences'
// flags: `depois` holds each licence with the flag the exchange writes, `antes` with the flag it
// had. Every licence still as it was: nothing was written. Every one at the new flag could also be
// someone else's change since, and a mix means someone changed them: nobody can say then.
WriteTransaction::Proof provaPorFlags(const std::vector<FlagAnterior>& depois, const std::vector<FlagAnterior>& antes)
{
    WriteTransaction::Proof prova;
    if (depois.empty()) {
        // It changes no flag and writes no row: whether it committed or not, nothing differs.
        prova.judge = [](const QList<QByteArrayList>&) { return Desfecho::Committed; };
        return prova;
    }
    prova.sql = Comandos::SelecionarFlagsPorIds(idsDe(depois));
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
// the COMMIT, all in one exchange.
Gravado gravar(WriteTransaction& transacao, TZConnection& conexao, const QString& codigo, const char* acao,
               const std::vector<FlagAnterior>& anterioresDoRegistro, const QString& motivo,
               const QList<QByteArray>& alteracoes, const std::vector<FlagAnterior>& depois,
               const std::vector<FlagAnterior>& antes, const Ganchos& ganchos)
{
    if (ganchos.antesDoCommit)
        ganchos.antesDoCommit(conexao);
    for (;;) {
        const Auditoria::Registro registro =
            Auditoria::NovoRegistro(conexao, codigo, acao, anterioresDoRegistro, motivo);
        QList<QByteArray> lote;
        if (registro.Existe())
            lote << registro.sql;
        lote << alteracoes;
        const WriteTransaction::Proof prova =
            registro.marca.isEmpty() ? provaPorFlags(depois, antes) : registro.Prova(conexao);
        int falhou = -1;
        try {
            Gravado gravado{transacao.Commit(lote, prova, &falhou), registro.marca};
            if (registro.Existe()) {
                Auditoria::Gravado(conexao);
                if (!gravado.alteradas.empty())
                    gravado.alteradas.erase(gravado.alteradas.begin());
            }
            return gravado;
        } catch (const EDatabaseError& e) {
            // A table dropped since the session learnt of it: the change goes on without its row.
            if (!registro.Existe() || !Auditoria::FalhaDoRegistro(conexao, e, falhou, motivo))
                throw;
        }
    }
}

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
    Auditoria::Exigir(conexao, motivo, pedeMotivo(conexao));
    Resultado resultado;
    resultado.codigo = codigo;
    resultado.liberar = liberar;
    resultado.banco = conexao.DatabaseIdentity();
    resultado.bancoDescricao = conexao.DatabaseDescription();
    lerAnteriores(transacao, conexao, codigo, liberar, resultado, lidas);
    std::vector<FlagAnterior> depois;
    for (const FlagAnterior& anterior : resultado.anteriores)
        depois.push_back({anterior.idLicenca, flagNova(liberar)});
    const Gravado gravado = gravar(transacao, conexao, codigo, flagNova(liberar).constData(), resultado.anteriores,
                                   motivo, {Comandos::ComCodigo(conexao, Comandos::AtualizarLicencas(liberar), codigo)},
                                   depois, resultado.anteriores, ganchos);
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
    WriteTransaction transacao(conexao);
    transacao.SetWaiting(ganchos.conferindo);
    // The undo names licences by their ids alone: on another database (the settings file now names
    // another server or schema) those ids are other customers' licences.
    if (alteracao.banco != conexao.DatabaseIdentity())
        throw EDatabaseError(
            QStringLiteral("Não é possível desfazer: a alteração foi feita no banco %1, e a conexão "
                           "atual é com o banco %2. Nada foi alterado.")
                .arg(alteracao.bancoDescricao.isEmpty() ? QStringLiteral("(desconhecido)") : alteracao.bancoDescricao,
                     conexao.DatabaseDescription()));
    Auditoria::Exigir(conexao, QString());
    // The flags as they are now, locked: only a licence still as the change left it goes back.
    QHash<quint32, QByteArray> atuais;
    for (const QByteArrayList& row : transacao.Read(Comandos::TravarPorIds(idsDe(alteracao.anteriores))))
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
    // One UPDATE per previous flag (a flag as the server sent it: no value is not the empty text).
    std::map<std::pair<bool, QByteArray>, std::vector<quint32>> porFlag;
    for (const FlagAnterior& anterior : restaurar)
        porFlag[{!anterior.atualizar.isNull(), anterior.atualizar}].push_back(anterior.idLicenca);
    const QByteArray esperado = SqlFormatter(conexao).Literal(QVariant(novo));
    QList<QByteArray> alteracoes;
    for (auto& [flag, ids] : porFlag) {
        std::sort(ids.begin(), ids.end());
        const QByteArray valor =
            flag.first ? SqlFormatter(conexao).Literal(QVariant(flag.second)) : QByteArrayLiteral("NULL");
        alteracoes << Comandos::AtualizarFlagsPorIds(valor, ids, esperado);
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
    return conexao.FirstValue(Comandos::ComCodigo(conexao, Comandos::SelecionarForaDoValor(liberar), codigo))
               .toLongLong()
           == 0;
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

void ConferirMotivo(TZConnection& conexao)
{
    if (pedeMotivo(conexao))
        Auditoria::Exigir(conexao, QString(), true);
}

Desfeito Desfazer(TZConnection& conexao, const Resultado& alteracao, const Ganchos& ganchos)
{
    if (alteracao.anteriores.empty())
        return Desfeito();
    return desfazerNaTransacao(conexao, alteracao, ganchos);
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
