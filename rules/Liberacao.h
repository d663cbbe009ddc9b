#pragma once

#include "Exception.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class TZConnection;
class TZQuery;

// The release rules, in one place for the release window, the tests and the benchmark:
// which customers a code reaches, how their licences are read, and the transaction that
// releases or blocks them. No widget here: everything takes the code and the Connection.
namespace Liberacao {

// The licence query's base text, one line a line as the filter shows it; the filter adds the
// condition and the grouping.
QStringList SelectLicencas();

// Escapes the LIKE wildcards of a code so it matches only itself ("|" is the escape character).
QString EscapeLike(const QString& text);
// The condition that a customer's CPF/CNPJ begins with exactly the code bound to :Codigo.
QString CondicaoCodigo();
// What :Codigo is bound to for a code typed by the operator.
QString ValorCodigo(const QString& codigo);
// Only a CNPJ root (8) or a whole CNPJ (14) selects customers; any other length shows none.
bool CodigoSelecionaClientes(const QString& codigo);

// Appends to a licence query that holds the base text the lines that select the code (or no
// customer at all), and binds :Codigo.
void MontarFiltro(TZQuery& query, const QString& codigo);
// The base text and the lines MontarFiltro appends for a code that selects customers.
QStringList SelectLicencasDoCodigo();

// The statement that sets the Release flag of every licence the code reaches.
QString UpdateLicencas(bool liberar);
// A change's first statement: locks the licences that UpdateLicencas reaches (through the same
// index) and reads their ids, customers and flags, in idLicenca order.
QString SelectTravaLicencas();

// A licence and the flag it had before a change.
struct FlagAnterior
{
    quint32 idLicenca = 0;
    QByteArray atualizar;
};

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
// The longest reason the audit table keeps, in characters.
constexpr int kMotivoMaximo = 255;

// Before the operator is asked for a reason: raises the refusal that Executar would give when the
// settings ask for one (motivo) and the audit trail cannot keep it, so nobody types in vain.
void ConferirMotivo(TZConnection& conexao);

// What the session has learnt of the audit trail: the table (unknown until a read of the session
// asked), whether reading it was refused to the account, and whether it has the reason's column.
struct Trilha
{
    enum class Tabela { Desconhecida, Existe, Falta };
    Tabela tabela = Tabela::Desconhecida;
    bool leituraNegada = false;
    bool comMotivo = false;

    bool Legivel() const { return tabela == Tabela::Existe && !leituraNegada; }
};
Trilha TrilhaDaSessao(const TZConnection& conexao);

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

// The audit table's row of a change: its action ("S", "N", or "D" for an undo) and the licences'
// previous flags in the table's compact form, a JSON array of [flag, "ids"] pairs with runs of
// ids written as ranges: [["S","101-105,107"],[null,"230"]].
QString FlagsCompactas(const std::vector<FlagAnterior>& flags);

// The last change the audit table records for the customers a code shows: a change of that code,
// of its CNPJ root, or of a CNPJ within it. Empty without a customer code, without such a change,
// or without the audit table.
struct UltimaAlteracao
{
    QString acao; // "S", "N" or "D"
    QString usuario;
    QString maquina;
    QString quando; // dd/MM/yyyy hh:mm, the server's time
    QString codigo;
    QString motivo; // as the operator gave it; empty when none was

    bool Existe() const { return !acao.isEmpty(); }
    // "Última alteração: Bloqueado por suporte3@PC-SUPORTE3 em 14/12/2026 10:33.", naming the
    // change's code when it is not the one shown, and its reason after it.
    QString Descricao(const QString& codigoMostrado) const;
};
// Either read also tells the session whether the audit table is there (SelectTabelaAuditoria),
// when it does not know yet, in the same exchange; a change made next then asks nothing more.
UltimaAlteracao LerUltimaAlteracao(TZConnection& conexao, const QString& codigo);
// The same read, sent along with the next statement on the connection (the filter's SELECT) in
// the same exchange; the function gives its result once that statement's rows are read (reading
// it by itself when that statement did not run to its end). Call it before the session is used
// for anything else. The session learns of the audit table when the function is called.
std::function<UltimaAlteracao()> AgendarUltimaAlteracao(TZConnection& conexao, const QString& codigo);
// Its SELECT, with :Codigo (as ValorCodigo gives it) and :Raiz (the code's 8-character root).
QString SelectUltimaAlteracao();
// Whether the audit table is there for the session's account, and with which of the columns added
// since its first version (token, motivo): its columns in information_schema, which lists a table
// only to an account with some right on it. A table the
// account cannot see counts as missing (no audit row with audit=optional, a refusal with
// audit=required); one it sees but may not add rows to makes a change fail, writing nothing.
QString SelectTabelaAuditoria();

} // namespace Liberacao
