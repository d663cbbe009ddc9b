#pragma once

#include "WriteTransaction.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

class TZConnection;

// The audit trail (the table liberacoes_log, optional): whether the session's account has it and
// with which columns, the row each change writes and what its failures mean, the change's own mark,
// and the last change read along with the filter.
namespace Auditoria {

// A licence and the flag it had before a change.
struct FlagAnterior
{
    quint32 idLicenca = 0;
    QByteArray atualizar;
};

// The licences' previous flags in the audit row's compact form, a JSON array of [flag, "ids"] pairs
// with runs of ids written as ranges: [["S","101-105,107"],[null,"230"]].
QString FlagsCompactas(const std::vector<FlagAnterior>& flags);

// The longest reason the audit table keeps, in characters.
constexpr int kMotivoMaximo = 255;

// Before a change locks anything: learns whether the table is there (one round trip, when the
// session does not know yet), refuses with audit=required and no table, and refuses a reason that
// is longer than its column or that the table has no column for. A settings file that asks for a
// reason (pedeMotivo) needs the column even for an empty one: the operator was asked, and the trail
// must be able to say what was answered.
void Exigir(TZConnection& conexao, const QString& motivo, bool pedeMotivo = false);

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

// A change's audit row, to send ahead of its writes, in the same exchange as its COMMIT.
struct Registro
{
    QByteArray sql;   // empty where the session knows that the table is missing
    QByteArray marca; // names this change alone; empty where the table has no column for it
    bool Existe() const { return !sql.isEmpty(); }
    // Settles a write whose answer never came by the mark: found, it committed.
    WriteTransaction::Proof Prova(TZConnection& conexao) const;
};
// acao: "S", "N", or "D" for an undo; flags: the licences' previous flags.
Registro NovoRegistro(TZConnection& conexao, const QString& codigo, const char* acao,
                      const std::vector<FlagAnterior>& flags, const QString& motivo);
// The row was written: the table is there.
void Gravado(TZConnection& conexao);
// The write exchange failed at its audit row: raises the operator's error for a row the account
// may not add, or for a table gone under audit=required (or with a reason to keep); true when the
// table went missing since and the change may go on without its row (the transaction stays open:
// on MariaDB and MySQL a missing table fails its statement alone). False: not the row's failure.
bool FalhaDoRegistro(TZConnection& conexao, const EDatabaseError& erro, int falhou, const QString& motivo);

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
    QString motivo; // the operator's reason, where one was given

    bool Existe() const { return !acao.isEmpty(); }
    // "Última alteração: Bloqueado por suporte3@PC-SUPORTE3 em 14/12/2026 10:33.", naming the
    // change's code when it is not the one shown.
    QString Descricao(const QString& codigoMostrado) const;
};
// Either read also tells the session whether the audit table is there, when it does not know yet,
// in the same exchange; a change made next then asks nothing more. `select` is the code's read as
// Comandos::SelecionarUltimaAlteracaoDoCodigo binds it (empty: a code that selects no customer).
UltimaAlteracao LerUltimaAlteracao(TZConnection& conexao, const QByteArray& select);
// The same read, sent along with the next statement on the connection (the filter's SELECT) in
// the same exchange; the function gives its result once that statement's rows are read (reading
// it by itself when that statement did not run to its end). Call it before the session is used
// for anything else. The session learns of the audit table when the function is called.
std::function<UltimaAlteracao()> AgendarUltimaAlteracao(TZConnection& conexao, const QByteArray& select);

} // namespace Auditoria
