#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

class TZConnection;
class TZQuery;

// Every statement of the release rules and of the pickers, each written once: the licences joined to
// their customers, the condition that a customer belongs to a code, the change, its undo, and the
// audit trail's reads and row. Texts only: the use cases send them, the audit trail fills its row.
namespace Comandos {

// The licence query's base text, one line a line as the filter shows it; the filter adds the
// condition and the grouping.
QStringList SelecionarLicencas();
// Escapes the LIKE wildcards of a code so it matches only itself ("|" is the escape character).
QString EscaparLike(const QString& texto);
// The condition that a customer's CPF/CNPJ (p.cpfCnpj) begins with exactly the code bound to :Codigo.
QString CondicaoCodigo();
// What :Codigo is bound to for a code typed by the operator.
QString ValorCodigo(const QString& codigo);
// Only a CNPJ root (8) or a whole CNPJ (14) selects customers; any other length shows none.
bool CodigoSelecionaClientes(const QString& codigo);
// Appends to a licence query that holds the base text the lines that select the code (or no
// customer at all), and binds :Codigo.
void MontarFiltro(TZQuery& consulta, const QString& codigo);
// The base text and the lines MontarFiltro appends for a code that selects customers.
QStringList SelecionarLicencasDoCodigo();
// A statement whose every parameter is the code, as the filter and the change bind it.
QByteArray ComCodigo(TZConnection& conexao, const QString& sql, const QString& codigo);

// The statement that sets the Release flag of every licence the code reaches.
QString AtualizarLicencas(bool liberar);
// A change's first statement: locks the licences that AtualizarLicencas reaches (through the same
// index) and reads their ids, customers and flags, in idLicenca order. The customers are found in
// a subquery, which the lock does not cover.
QString TravarLicencas();
// How many of the code's licences hold another flag than the change's: read on a cluster node
// after the commit.
QString SelecionarForaDoValor(bool liberar);
// The ids of licences as a list for IN (...), in the order given.
QByteArray ListaDeIds(const std::vector<quint32>& ids);
// The flags of licences by id, locked, in idLicenca order: an undo's first statement.
QByteArray TravarPorIds(const std::vector<quint32>& ids);
// The flags of licences by id, unlocked: what a stalled write left.
QByteArray SelecionarFlagsPorIds(const std::vector<quint32>& ids);
// Gives licences back a flag (a literal, or NULL), but only those still at `esperado` (a literal).
QByteArray AtualizarFlagsPorIds(const QByteArray& valor, const std::vector<quint32>& ids, const QByteArray& esperado);

// The audit table's presence and its later columns, as the account sees them in information_schema.
QByteArray SelecionarTabelaAuditoria();
// The audit row of a change, with its mark and reason columns when asked for.
QString InserirRegistro(bool comMarca, bool comMotivo);
// Whether the audit row of a mark (its token literal) is there.
QByteArray SelecionarMarca(const QByteArray& marcaLiteral);
// The newest audit row of a code, of its CNPJ root, or of a CNPJ within it, with :Codigo (as
// ValorCodigo gives it) and :Raiz (the code's 8-character root).
QString SelecionarUltimaAlteracao();
// That statement for a code, bound on the session (connecting it first); empty for a code that
// selects no customer.
QByteArray SelecionarUltimaAlteracaoDoCodigo(TZConnection& conexao, const QString& codigo);

// The pickers' SELECTs ("Lista Auxiliar de Clientes"), searched through :Filtro: all customers, and
// those with released updates.
QStringList SelecionarClientes();
QStringList SelecionarLiberados();

} // namespace Comandos
