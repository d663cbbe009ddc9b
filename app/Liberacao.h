#pragma once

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

// The licence query's base text, the ten lines of the release window's definition.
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
// Runs it without committing; gives the number of licences whose flag changed.
quint64 Atualizar(TZConnection& conexao, const QString& codigo, bool liberar);

// A licence and the flag it had before a change.
struct FlagAnterior
{
    quint32 idLicenca = 0;
    QByteArray atualizar;
};

struct Resultado
{
    bool liberar = true;
    int clientes = 0;      // customers whose licences the change reached
    quint64 licencas = 0;  // their licences
    quint64 alteradas = 0; // of those, the ones whose flag changed
    // The licences that changed, with their flag before, in idLicenca order.
    std::vector<FlagAnterior> anteriores;

    // The status line's account of the change.
    QString Descricao() const;
};

// One release or block as the operator asked for it: locks the code's licences, reads their
// flags, updates them and commits. Any failure rolls everything back and is raised again;
// nothing half-done waits in the session for a later commit. A conflict (1213: a deadlock, or
// another cluster node's commit of the same licences) runs the whole transaction again, up to
// kTentativas times in all, after a pause of about kPausaMs times the try's number; when every
// try conflicts the error is of kind Conflict.
Resultado Executar(TZConnection& conexao, const QString& codigo, bool liberar);
constexpr int kTentativas = 4;
constexpr int kPausaMs = 50;

// For tests: runs inside the transaction, after the UPDATE and before the COMMIT.
extern std::function<void(TZConnection& conexao)> AntesDoCommit;

} // namespace Liberacao
