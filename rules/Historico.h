#pragma once

#include "Exception.h"
#include "Comandos.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

class TZConnection;
class TZQuery;

// A customer's history, read from the audit trail (liberacoes_log) for the history dialog and the
// benchmark: who released, blocked or undid, when, from which desk, and why. No widget here.
namespace Historico {

// The history's SELECT, with :Codigo (Comandos::ValorCodigo of the code) and :Raiz (its 8-character
// root): the changes of the code and of every CNPJ within it, and those of its root, newest first.
// `motivo` is the reason's column as the statement reads it (ColunaMotivo).
QString SelecionarHistorico(const QString& motivo);
// The reason's column for a session that knows the audit table (with the column or without it) or
// does not know it yet.
QString ColunaMotivo(const TZConnection& conexao);
// The modules of the licences of every customer within the code's root, by licence id: what the
// audit rows name by id, read ahead of the history in the same exchange. :Codigo as above.
QString SelecionarModulos();

// Why the history cannot be read on this session, in one line for the status line (what the DBA
// runs: audit.sql, grants.sql); empty when it can be, or when the session does not know yet.
QString Indisponivel(const TZConnection& conexao);

// The history is out of the account's reach: no audit table, or no right to read it. Its message is
// the one line of Indisponivel.
class EIndisponivel : public Exception
{
public:
    using Exception::Exception;
};

// Declares the history's fields on a query that has none: the columns of SelecionarHistorico in the
// order the dialog shows them. Once Abrir has opened it, the text of "segundos" is when (the desk's
// clock), of "acao" what ("Liberou", ...), of "anteriores" which modules, of "usuarioSistema" who
// (operator@machine), each worked out when it is asked for.
void Preparar(TZQuery& consulta);
// Opens the history of a code (8 or 14 digits) on a prepared query whose connection is set: the
// modules and the first rows in one exchange, the rest streaming in as the lookup list's rows do,
// and the read's transaction ended as every read's is. Raises EIndisponivel when the audit table
// is missing or the account may not read it.
void Abrir(TZQuery& consulta, const QString& codigo);

// The distinct modules of the licences a change's audit row names (its `anteriores`, [[flag, "ids"],
// ...] with ranges of ids "101-105,107") that `modulos` knows, sorted, joined by ", ".
QString ModulosDe(const QByteArray& anteriores, const QHash<quint32, QString>& modulos);
// What a row's action says: "Liberou", "Bloqueou", and for an undo what it undid ("Desfez a
// liberação", "Desfez o bloqueio": the flags it overwrote are those the undone change had set).
QString Acao(const QString& acao, const QByteArray& anteriores);

// The reasons this operator (the system account, as audit rows record it) gave most recently,
// newest first, each once, at most `maximo`: what the reason dialog offers. Only the newest rows of
// the trail are looked at, so the cost stays small however long it grows. Empty without the
// reason's column or the right to read it.
QStringList MotivosRecentes(TZConnection& conexao, int maximo = 10);
// How many of the newest audit rows MotivosRecentes reads.
constexpr int kLinhasDosMotivos = 5000;

} // namespace Historico
