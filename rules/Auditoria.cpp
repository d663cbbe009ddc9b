#include "Auditoria.h"

#include "Comandos.h"
#include "PlatformDefaults.h"
#include "SqlFormatter.h"
#include "TZConnection.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSysInfo>

#include <algorithm>
#include <map>

namespace Auditoria {

namespace {

constexpr unsigned int kTabelaInexistente = 1146; // ER_NO_SUCH_TABLE
constexpr unsigned int kLeituraNegada = 1142;     // ER_TABLEACCESS_DENIED_ERROR
constexpr unsigned int kColunaNegada = 1143;      // ER_COLUMNACCESS_DENIED_ERROR

enum class Tabela { Desconhecida, Existe, Falta };
// The columns added since the table's first version, which an older table lacks.
enum Coluna { kColunaMarca = 1, kColunaMotivo = 2 };
// Why the last change could not be read on an earlier run of the session, when it could not. Its
// read would fail on every run, and the server runs nothing after a failed statement: not the end
// of the filter's read either, which would then cost a round trip of its own.
enum class Leitura { Possivel, SemTabela, Negada };

// What the session knows of the audit table. Whether it is there, and with which columns, holds for
// one fresh read (the DBA may create or drop it in between); why its last change cannot be read
// holds for the session, as a guess to plan the filter's exchange by.
struct Presenca
{
    Tabela tabela = Tabela::Desconhecida;
    int colunas = 0;
    quint64 leitura = 0; // the fresh read that learnt them
    Leitura ultimaAlteracao = Leitura::Possivel;
};

Presenca& presenca(TZConnection& conexao)
{
    return conexao.SessionValue<Presenca>();
}

Tabela tabela(const TZConnection& conexao)
{
    const Presenca* p = conexao.FindSessionValue<Presenca>();
    return p && p->leitura == conexao.FreshReads() ? p->tabela : Tabela::Desconhecida;
}

bool temColuna(const TZConnection& conexao, Coluna coluna)
{
    return tabela(conexao) == Tabela::Existe && (conexao.FindSessionValue<Presenca>()->colunas & coluna);
}

void saber(TZConnection& conexao, Tabela t)
{
    Presenca& p = presenca(conexao);
    if (p.leitura != conexao.FreshReads())
        p.colunas = 0; // not known for this read
    p.tabela = t;
    p.leitura = conexao.FreshReads();
}

void aprender(TZConnection& conexao, const QList<QByteArrayList>& rows)
{
    const QByteArrayList linha = rows.value(0);
    saber(conexao, linha.value(0).toLongLong() > 0 ? Tabela::Existe : Tabela::Falta);
    presenca(conexao).colunas = (linha.value(1).toLongLong() > 0 ? int(kColunaMarca) : 0)
                                | (linha.value(2).toLongLong() > 0 ? int(kColunaMotivo) : 0);
}

const QString kScriptAuditoria = QStringLiteral("audit.sql (/usr/share/tarvelo/audit.sql no pacote; db/audit.sql no "
                                                "código-fonte)");

EDatabaseError semTabela(const TZConnection& conexao)
{
    return EDatabaseError(QStringLiteral("A configuração exige auditoria (audit=required), mas o banco \"%1\" não tem "
                                         "a tabela liberacoes_log. Nada foi alterado.\n"
                                         "Peça ao administrador do banco que a crie com o script %2.")
                              .arg(conexao.Settings().database, kScriptAuditoria),
                          EDatabaseError::Kind::Other, kTabelaInexistente);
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

// A flag as the server sent it: no value (null) is not the empty text.
using Flag = std::pair<bool, QByteArray>;

} // namespace

QString FlagsCompactas(const std::vector<FlagAnterior>& flags)
{
    std::map<Flag, std::vector<quint32>> grupos;
    for (const FlagAnterior& flag : flags)
        grupos[{!flag.atualizar.isNull(), flag.atualizar}].push_back(flag.idLicenca);
    QJsonArray pares;
    for (auto& [flag, ids] : grupos) {
        std::sort(ids.begin(), ids.end());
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
        pares.append(QJsonArray{flag.first ? QJsonValue(QString::fromUtf8(flag.second)) : QJsonValue(), faixas});
    }
    return QString::fromUtf8(QJsonDocument(pares).toJson(QJsonDocument::Compact));
}

// A change knows whether it writes an audit row before it locks anything. The window's session
// learnt it from the filter run that showed the rows; a session that has not filtered asks here,
// one round trip more.
void Exigir(TZConnection& conexao, const QString& motivo, bool pedeMotivo)
{
    if (tabela(conexao) == Tabela::Desconhecida)
        aprender(conexao, conexao.Rows(Comandos::SelecionarTabelaAuditoria()));
    if (conexao.Settings().auditRequired && tabela(conexao) == Tabela::Falta)
        throw semTabela(conexao);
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
                .arg(tabela(conexao) == Tabela::Existe
                         ? QStringLiteral("a tabela de auditoria liberacoes_log do banco \"%1\" não tem a coluna "
                                          "motivo.")
                               .arg(conexao.Settings().database)
                         : QStringLiteral("o banco \"%1\" não tem a tabela de auditoria liberacoes_log.")
                               .arg(conexao.Settings().database),
                     kScriptAuditoria));
}

Registro NovoRegistro(TZConnection& conexao, const QString& codigo, const char* acao,
                      const std::vector<FlagAnterior>& flags, const QString& motivo)
{
    Registro registro;
    if (tabela(conexao) == Tabela::Falta)
        return registro; // Exigir has spoken already
    if (temColuna(conexao, kColunaMarca))
        registro.marca = novaMarca();
    // Cut to the columns' widths: a strict sql_mode would refuse the whole change for a long name.
    const QHash<QString, QVariant> parametros = {
        {QStringLiteral("Usuario"), PlatformDefaults::systemUser().left(128)},
        {QStringLiteral("Maquina"), QSysInfo::machineHostName().left(128)},
        {QStringLiteral("Codigo"), codigo},
        {QStringLiteral("Acao"), QString::fromLatin1(acao)},
        {QStringLiteral("Licencas"), QVariant::fromValue(quint64(flags.size()))},
        {QStringLiteral("Anteriores"), FlagsCompactas(flags)},
        {QStringLiteral("Marca"), QString::fromLatin1(registro.marca)},
        {QStringLiteral("Motivo"), motivo},
    };
    registro.sql =
        SqlFormatter(conexao).BindParams(Comandos::InserirRegistro(!registro.marca.isEmpty(), !motivo.isEmpty()),
                                         [&](const QString& nome) { return parametros.value(nome); });
    return registro;
}

WriteTransaction::Proof Registro::Prova(TZConnection& conexao) const
{
    WriteTransaction::Proof prova;
    prova.sql = Comandos::SelecionarMarca(SqlFormatter(conexao).Literal(QString::fromLatin1(marca)));
    prova.judge = [](const QList<QByteArrayList>& rows) {
        return rows.value(0).value(0).toLongLong() > 0 ? WriteTransaction::Outcome::Committed
                                                       : WriteTransaction::Outcome::NotCommitted;
    };
    prova.ownMark = true;
    return prova;
}

void Gravado(TZConnection& conexao)
{
    saber(conexao, Tabela::Existe);
}

bool FalhaDoRegistro(TZConnection& conexao, const EDatabaseError& erro, int falhou, const QString& motivo)
{
    if (falhou != 0)
        return false;
    if (erro.kind() == EDatabaseError::Kind::AccessDenied)
        throw registroNegado(conexao, erro);
    if (erro.nativeCode() != kTabelaInexistente)
        return false;
    saber(conexao, Tabela::Falta);
    if (conexao.Settings().auditRequired)
        throw semTabela(conexao);
    if (!motivo.isEmpty())
        Exigir(conexao, motivo);
    return true;
}

namespace {

bool lerUltimaAlteracao(TZConnection& conexao, const QByteArray& select)
{
    return !select.isEmpty() && tabela(conexao) != Tabela::Falta;
}

UltimaAlteracao ultimaAlteracao(TZConnection& conexao, const QList<QByteArrayList>& rows, const EDatabaseError* erro)
{
    UltimaAlteracao ultima;
    if (erro) {
        const bool negada = erro->nativeCode() == kLeituraNegada || erro->nativeCode() == kColunaNegada;
        if (negada || erro->nativeCode() == kTabelaInexistente)
            presenca(conexao).ultimaAlteracao =
                negada && tabela(conexao) == Tabela::Existe ? Leitura::Negada : Leitura::SemTabela;
        // An append-only audit table is often granted INSERT alone: without the right to read it
        // the filter shows no last change, as without the table, and changes still write their row.
        // Whether the table is there at all is the presence check's to say, not this denial's.
        if (negada)
            return ultima;
        // Without the table the program works as it always did, and this session knows it.
        if (erro->nativeCode() != kTabelaInexistente)
            conexao.Fail(*erro);
        saber(conexao, Tabela::Falta);
        return ultima;
    }
    saber(conexao, Tabela::Existe);
    presenca(conexao).ultimaAlteracao = Leitura::Possivel;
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

UltimaAlteracao LerUltimaAlteracao(TZConnection& conexao, const QByteArray& select)
{
    if (!lerUltimaAlteracao(conexao, select))
        return UltimaAlteracao();
    try {
        if (tabela(conexao) != Tabela::Desconhecida)
            return ultimaAlteracao(conexao, conexao.Rows(select), nullptr);
        // A session that does not know yet learns it in the same exchange, ahead of the read that
        // fails without the table.
        const std::shared_ptr<const TZConnection::FollowUp> lida = conexao.FollowWith(select);
        aprender(conexao, conexao.Rows(Comandos::SelecionarTabelaAuditoria()));
        if (!lida->ran)
            return UltimaAlteracao();
        return ultimaAlteracao(conexao, lida->rows, lida->error ? &*lida->error : nullptr);
    } catch (const EDatabaseError& e) {
        return ultimaAlteracao(conexao, {}, &e);
    }
}

std::function<UltimaAlteracao()> AgendarUltimaAlteracao(TZConnection& conexao, const QByteArray& select)
{
    if (!conexao.Connected())
        return [] { return UltimaAlteracao(); };
    using FollowUp = std::shared_ptr<const TZConnection::FollowUp>;
    // The audit table's presence rides first, so that a change after this filter run needs no
    // round trip to learn it: the server runs nothing after a statement that fails, and the last
    // change's read fails where the table is missing or out of the account's reach.
    FollowUp lidaPresenca;
    if (tabela(conexao) == Tabela::Desconhecida)
        lidaPresenca = conexao.FollowWith(Comandos::SelecionarTabelaAuditoria());
    // Not read where an earlier run of the session could not: it would fail again.
    const Leitura antes = presenca(conexao).ultimaAlteracao;
    FollowUp lida;
    if (lerUltimaAlteracao(conexao, select) && antes == Leitura::Possivel)
        lida = conexao.FollowWith(select);
    if (!lidaPresenca && !lida)
        return [] { return UltimaAlteracao(); };
    TZConnection* sessao = &conexao;
    return [sessao, lidaPresenca, lida, select, antes] {
        if (((lidaPresenca && !lidaPresenca->ran) || (lida && !lida->ran)) && sessao->Connected())
            sessao->FinishStream(); // the rows before them, still on their way
        if (lidaPresenca && lidaPresenca->ran && !lidaPresenca->error)
            aprender(*sessao, lidaPresenca->rows);
        if (!lida) {
            // A table the DBA has created since the session found none: read once by itself, so
            // that the line shows now; from then on it rides along again.
            if (antes == Leitura::SemTabela && tabela(*sessao) == Tabela::Existe) {
                presenca(*sessao).ultimaAlteracao = Leitura::Possivel;
                return LerUltimaAlteracao(*sessao, select);
            }
            return UltimaAlteracao();
        }
        if (!lida->ran)
            return LerUltimaAlteracao(*sessao, select); // the statement it rode with did not run to its end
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

Trilha TrilhaDaSessao(const TZConnection& conexao)
{
    Trilha trilha;
    const Tabela t = tabela(conexao);
    trilha.tabela = t == Tabela::Existe  ? Trilha::Tabela::Existe
                    : t == Tabela::Falta ? Trilha::Tabela::Falta
                                         : Trilha::Tabela::Desconhecida;
    const Presenca* p = conexao.FindSessionValue<Presenca>();
    trilha.leituraNegada = p && p->ultimaAlteracao == Leitura::Negada;
    trilha.comMotivo = temColuna(conexao, kColunaMotivo);
    return trilha;
}

} // namespace Auditoria
