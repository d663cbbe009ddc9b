#pragma once

#include "Auditoria.h"
#include "Exception.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class TZConnection;
class TZQuery;

// The release rules' use cases, for the release window, the tests and the benchmark: release,
// block and undo, their retries and the cluster check, and what the status line says of them. No
// widget here, and no SQL text: the statements are Comandos', the audit row Auditoria's, and the
// transaction's settling WriteTransaction's.
namespace Liberacao {

using FlagAnterior = Auditoria::FlagAnterior;

struct Resultado
{
    QString codigo; // as the operator filtered it
    bool liberar = true;
    int clientes = 0;      // customers whose licences the change reached
    quint64 licencas = 0;  // their licences
    quint64 alteradas = 0; // of those, the ones whose flag changed
    // The licences that changed, with their flag before, in idLicenca order.
    std::vector<FlagAnterior> anteriores;
    // Where it was made (TZConnection::DatabaseIdentity), and that place as the operator reads it:
    // an undo runs only there.
    QString banco;
    QString bancoDescricao;
    // Said after the account: how the change was confirmed when the server was slow to answer.
    QString nota;
    // The mark its audit row carries (the column token), which names this change alone; empty
    // without an audit table that has the column.
    QByteArray marca;

    // The status line's account of the change.
    QString Descricao() const;
};

// Points inside a change or an undo where a caller may act; none by default. The tests use them to
// kill a session, inject a server error or commit another node's change at exactly that moment.
struct Ganchos
{
    // Inside the transaction, with the rows locked and read, just before the exchange that writes
    // them and commits.
    std::function<void(TZConnection& conexao)> antesDoCommit;
    // After the COMMIT of a change on a cluster node, before its flags are read again.
    std::function<void(TZConnection& conexao)> depoisDoCommit;
    // While a write whose answer never came is being settled (which can take connect_timeout and
    // read_timeout more), a few times a second on the calling thread, with the time so far: the
    // window paints itself and says what it is doing.
    std::function<void(qint64 ms)> conferindo;
};

// One release or block as the operator asked for it: locks the code's licences and reads their
// flags (one exchange), then writes the audit row (where the audit table exists, with the change's
// mark and, when given, the operator's reason), updates them and commits (one more). Any failure
// rolls everything back and is raised again; nothing half-done waits in the session for a later
// commit. When the write exchange gets no answer, its outcome is settled before anything is said
// (see WriteTransaction): written, the change returns as usual (its nota says so); not written, the
// error says that nothing was; and when nobody can tell, the error says the outcome is unknown and
// where to see it (EUnsettledWrite says which).
// A conflict (1213: a deadlock, or another cluster node's commit of the same licences) runs the
// whole transaction again, up to kTentativas times in all, after a pause of about kPausaMs times
// the try's number; when every try conflicts the error is of kind Conflict. On a cluster node the
// flags are read again after the commit, and a mix left by another node's change at the same
// moment counts as a conflict too. When tries run again after one committed, the result covers
// every licence any of them changed, each with the flag it had before the first commit; a failure
// after a try committed is an EGravadaEmParte that carries what stands, so that it can still be
// undone.
// A reason longer than the column, or one the audit table has no column for, refuses the change; so
// does a settings file that asks for a reason (motivo) where the table cannot keep one, and an
// empty reason where it demands one.
Resultado Executar(TZConnection& conexao, const QString& codigo, bool liberar, const Ganchos& ganchos = {},
                   const QString& motivo = QString());
constexpr int kTentativas = 4;
constexpr int kPausaMs = 50;
using Auditoria::kMotivoMaximo;

// Before the operator is asked for a reason: raises the refusal that Executar would give when the
// settings ask for one (motivo) and the audit trail cannot keep it, so nobody types in vain.
void ConferirMotivo(TZConnection& conexao);

// A change that failed after one of its tries had committed: the failure, and what stands.
class EGravadaEmParte : public EDatabaseError
{
public:
    EGravadaEmParte(const EDatabaseError& erro, Resultado gravada)
        : EDatabaseError(erro.message(), erro.kind(), erro.nativeCode())
        , m_gravada(std::move(gravada))
    {
    }
    const Resultado& Gravada() const { return m_gravada; }

private:
    Resultado m_gravada;
};

struct Desfeito
{
    quint64 restauradas = 0; // licences that got their previous flag back
    quint64 mantidas = 0;    // licences whose flag someone else changed since: left as they are
    QString nota;            // as Resultado's

    // The status line's account of the undo.
    QString Descricao() const;
};

// Undoes one change, in one transaction: each licence it changed gets its previous flag back,
// but only while its flag is still the one the change set. Writes its own audit row. A change
// that changed nothing leaves nothing to undo and touches no table. Anywhere but on the database
// where the change was made it is refused, writing nothing. Failures as in Executar.
Desfeito Desfazer(TZConnection& conexao, const Resultado& alteracao, const Ganchos& ganchos = {});

} // namespace Liberacao
