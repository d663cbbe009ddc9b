#include "Historico.h"
#include "Comandos.h"

#include "Liberacao.h"
#include "PlatformDefaults.h"
#include "SqlFormatter.h"
#include "TZConnection.h"
#include "TZQuery.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <memory>
#include <set>

namespace Historico {

namespace {

constexpr unsigned int kTabelaInexistente = 1146; // ER_NO_SUCH_TABLE
constexpr unsigned int kLeituraNegada = 1142;     // ER_TABLEACCESS_DENIED_ERROR
constexpr unsigned int kColunaNegada = 1143;      // ER_COLUMNACCESS_DENIED_ERROR

QString semTabela(const TZConnection& conexao)
{
    return QStringLiteral("Sem histórico: o banco \"%1\" não tem a tabela liberacoes_log; o administrador do banco a "
                          "cria com db/audit.sql.")
        .arg(conexao.Settings().database);
}

QString semPermissao(const TZConnection& conexao)
{
    return QStringLiteral("Sem histórico: a conta \"%1\" não pode ler a tabela liberacoes_log; o administrador do "
                          "banco concede a leitura com db/grants.sql.")
        .arg(conexao.Settings().user);
}

} // namespace

QString SelecionarHistorico(const QString& motivo)
{
    // Through the code's index (codigo, id): the code and the CNPJs within it are one range, its root
    // one more row set; the newest first. The time goes out as seconds since the epoch, so that the
    // desk shows it in its own time zone whatever the server's is.
    return QStringLiteral("SELECT l.id, CAST(FLOOR(UNIX_TIMESTAMP(l.quando)) AS SIGNED) AS segundos, l.codigo, l.acao, "
                          "l.licencas,\n"
                          "  l.usuarioSistema, l.maquina, l.usuarioBanco, l.anteriores, %1 AS motivo\n"
                          "FROM (SELECT CAST(NULL AS CHAR(255)) AS motivo) padrao, liberacoes_log l\n"
                          "WHERE l.codigo LIKE :Codigo ESCAPE '|' OR l.codigo = :Raiz\n"
                          "ORDER BY l.id DESC")
        .arg(motivo);
}

QString ColunaMotivo(const TZConnection& conexao)
{
    const Auditoria::Trilha trilha = Auditoria::TrilhaDaSessao(conexao);
    if (trilha.comMotivo)
        return QStringLiteral("l.motivo");
    if (trilha.tabela == Auditoria::Trilha::Tabela::Existe)
        return QStringLiteral("CAST(NULL AS CHAR(255))");
    // Not known yet: a subquery of the row's own id, whose "motivo" is the table's column where it
    // has one, and otherwise the outer padrao.motivo, a NULL. Either table reads without failing.
    return QStringLiteral("(SELECT motivo FROM liberacoes_log m WHERE m.id = l.id)");
}

QString SelecionarModulos()
{
    // The root's customers through the cpfCnpj index, then their licences through idPessoa: a few
    // rows per customer, where a history row names its licences by id only.
    return QStringLiteral("SELECT l.idLicenca, l.codModulo\n"
                          "FROM licencas l\n"
                          "WHERE l.idPessoa IN (SELECT p.idPessoa FROM pessoas p WHERE %1)")
        .arg(Comandos::CondicaoCodigo());
}

QString Indisponivel(const TZConnection& conexao)
{
    const Auditoria::Trilha trilha = Auditoria::TrilhaDaSessao(conexao);
    if (trilha.tabela == Auditoria::Trilha::Tabela::Falta)
        return semTabela(conexao);
    if (trilha.leituraNegada)
        return semPermissao(conexao);
    return QString();
}

namespace {

void campo(TZQuery& consulta, const char* nome, TFieldType tipo, const QString& rotulo, int largura, bool visivel)
{
    TFieldDef def;
    def.name = consulta.objectName() + QLatin1String(nome);
    def.fieldName = QLatin1String(nome);
    def.dataType = tipo;
    def.displayLabel = rotulo;
    def.displayWidth = largura;
    def.visible = visivel;
    def.readOnly = true;
    consulta.AddFieldDef(def);
}

// The desk's clock, to the second.
QString quandoLocal(qint64 segundos)
{
    return QDateTime::fromSecsSinceEpoch(segundos).toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

} // namespace

void Preparar(TZQuery& consulta)
{
    // In the order the dialog shows them. The time, the action, the licences and the operator are
    // described when their text is asked for (Abrir), so that only the rows on screen cost that
    // work, and a long history arrives as fast as its bytes.
    campo(consulta, "id", ftLargeint, QString(), 10, false);
    campo(consulta, "segundos", ftLargeint, QStringLiteral("Quando"), 19, true);
    campo(consulta, "acao", ftWideString, QStringLiteral("O que"), 16, true);
    campo(consulta, "codigo", ftWideString, QStringLiteral("Código"), 14, true);
    campo(consulta, "licencas", ftLongWord, QStringLiteral("Licenças"), 7, true);
    campo(consulta, "anteriores", ftWideMemo, QStringLiteral("Módulos"), 20, true);
    campo(consulta, "usuarioSistema", ftWideString, QStringLiteral("Quem"), 22, true);
    campo(consulta, "usuarioBanco", ftWideString, QStringLiteral("Conta do banco"), 14, true);
    campo(consulta, "motivo", ftWideString, QStringLiteral("Motivo"), 40, true);
    campo(consulta, "maquina", ftWideString, QString(), 20, false);
}

void Abrir(TZQuery& consulta, const QString& codigo)
{
    TZConnection& conexao = *consulta.Connection();
    if (const QString motivo = Indisponivel(conexao); !motivo.isEmpty())
        throw EIndisponivel(motivo);
    consulta.Close();
    // A code that selects no customer has no history either: the statement then finds no row.
    const QString valor = Comandos::CodigoSelecionaClientes(codigo) ? Comandos::ValorCodigo(codigo) : QString();
    const QString raiz = Comandos::CodigoSelecionaClientes(codigo) ? codigo.left(8) : QString();
    consulta.SQL().SetText(SelecionarHistorico(ColunaMotivo(conexao)));
    consulta.ParamByName(QStringLiteral("Codigo")).SetValue(valor);
    consulta.ParamByName(QStringLiteral("Raiz")).SetValue(raiz);

    // The modules travel ahead of the rows, in the same exchange: every row, the first included,
    // is described as it arrives.
    if (!conexao.Connected())
        conexao.Connect(); // the code's value is escaped by the session
    std::shared_ptr<const TZConnection::FollowUp> lidos;
    if (!raiz.isEmpty()) {
        const QVariant valorDaRaiz = Comandos::ValorCodigo(raiz);
        lidos = conexao.LeadWith(
            SqlFormatter(conexao).BindParams(SelecionarModulos(), [&](const QString&) { return valorDaRaiz; }));
    }
    // Read once the first row's text is asked for; a row's modules once per licence list, which a
    // customer's changes mostly share.
    struct Modulos
    {
        std::shared_ptr<const TZConnection::FollowUp> lidos;
        QHash<quint32, QString> porLicenca;
        QHash<QByteArray, QString> porLista;
        bool montado = false;
    };
    auto modulos = std::make_shared<Modulos>();
    modulos->lidos = lidos;
    TField* anteriores = &consulta.FieldByName(QStringLiteral("anteriores"));
    TField* maquina = &consulta.FieldByName(QStringLiteral("maquina"));
    consulta.FieldByName(QStringLiteral("segundos")).OnGetText = [](const TField& campo, bool) {
        return quandoLocal(campo.AsInteger());
    };
    consulta.FieldByName(QStringLiteral("acao")).OnGetText = [anteriores](const TField& campo, bool) {
        return Acao(campo.AsString(), anteriores->AsBytes());
    };
    anteriores->OnGetText = [modulos](const TField& campo, bool) {
        if (!modulos->montado) {
            modulos->montado = true;
            for (const QByteArrayList& linha : modulos->lidos ? modulos->lidos->rows : QList<QByteArrayList>())
                modulos->porLicenca.insert(linha.value(0).toUInt(), QString::fromUtf8(linha.value(1)));
        }
        const QByteArray lista = campo.AsBytes();
        auto achado = modulos->porLista.constFind(lista);
        if (achado == modulos->porLista.constEnd())
            achado = modulos->porLista.insert(lista, ModulosDe(lista, modulos->porLicenca));
        return *achado;
    };
    consulta.FieldByName(QStringLiteral("usuarioSistema")).OnGetText = [maquina](const TField& campo, bool) {
        return campo.AsString() + QLatin1Char('@') + maquina->AsString();
    };
    try {
        consulta.Open();
    } catch (const EDatabaseError& e) {
        // Dropped since the session looked, or a right revoked: the same one line, no error box.
        if (e.nativeCode() == kTabelaInexistente)
            throw EIndisponivel(semTabela(conexao));
        // The server denies a table the account has no right on whether it exists or not: which of
        // the two it is, information_schema tells.
        if (e.nativeCode() == kLeituraNegada || e.nativeCode() == kColunaNegada) {
            const bool existe = conexao.FirstValue(Comandos::SelecionarTabelaAuditoria()).toLongLong() > 0;
            throw EIndisponivel(existe ? semPermissao(conexao) : semTabela(conexao));
        }
        throw;
    }
}

QString ModulosDe(const QByteArray& anteriores, const QHash<quint32, QString>& modulos)
{
    // Walks each range against the modules known: a range of a million ids costs no more than the
    // root's own licences.
    std::set<QString> nomes;
    for (const QJsonValue& grupo : QJsonDocument::fromJson(anteriores).array()) {
        for (const QString& faixa : grupo.toArray().at(1).toString().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const qsizetype traco = faixa.indexOf(QLatin1Char('-'));
            bool okInicio = false;
            bool okFim = true;
            const quint32 inicio = faixa.left(traco < 0 ? faixa.size() : traco).toUInt(&okInicio);
            const quint32 fim = traco < 0 ? inicio : faixa.mid(traco + 1).toUInt(&okFim);
            if (!okInicio || !okFim || fim < inicio)
                continue;
            if (quint64(fim - inicio) < quint64(modulos.size())) {
                for (quint64 id = inicio; id <= fim; ++id)
                    if (const auto achado = modulos.constFind(quint32(id)); achado != modulos.constEnd())
                        nomes.insert(*achado);
            } else {
                for (auto it = modulos.constBegin(); it != modulos.constEnd(); ++it)
                    if (it.key() >= inicio && it.key() <= fim)
                        nomes.insert(it.value());
            }
        }
    }
    return QStringList(nomes.begin(), nomes.end()).join(QStringLiteral(", "));
}

QString Acao(const QString& acao, const QByteArray& anteriores)
{
    if (acao == QLatin1String("S"))
        return QStringLiteral("Liberou");
    if (acao == QLatin1String("N"))
        return QStringLiteral("Bloqueou");
    if (acao != QLatin1String("D"))
        return acao;
    // An undo writes the flags it overwrote: the flag the undone change had set, on every licence.
    QString desfeita;
    for (const QJsonValue& grupo : QJsonDocument::fromJson(anteriores).array()) {
        const QJsonValue flag = grupo.toArray().at(0);
        const QString valor = flag.isString() ? flag.toString() : QString();
        if (!desfeita.isEmpty() && desfeita != valor)
            return QStringLiteral("Desfez");
        desfeita = valor;
    }
    if (desfeita == QLatin1String("S"))
        return QStringLiteral("Desfez a liberação");
    if (desfeita == QLatin1String("N"))
        return QStringLiteral("Desfez o bloqueio");
    return QStringLiteral("Desfez");
}

QStringList MotivosRecentes(TZConnection& conexao, int maximo)
{
    QStringList motivos;
    const Auditoria::Trilha trilha = Auditoria::TrilhaDaSessao(conexao);
    if (!trilha.comMotivo || trilha.leituraNegada)
        return motivos;
    // The newest rows by the primary key first, then this operator's among them: no index on the
    // operator is needed, and a trail of millions of rows costs what a few thousand do.
    const QString sql = QStringLiteral("SELECT motivo\n"
                                       "FROM (SELECT id, usuarioSistema, motivo FROM liberacoes_log\n"
                                       "      ORDER BY id DESC LIMIT %1) recentes\n"
                                       "WHERE usuarioSistema = :Usuario AND motivo <> ''\n"
                                       "GROUP BY motivo\n"
                                       "ORDER BY MAX(id) DESC\n"
                                       "LIMIT %2")
                            .arg(kLinhasDosMotivos)
                            .arg(maximo);
    try {
        if (!conexao.Connected())
            conexao.Connect();
        const QVariant usuario = PlatformDefaults::systemUser().left(128);
        for (const QByteArrayList& linha :
             conexao.Rows(SqlFormatter(conexao).BindParams(sql, [&](const QString&) { return usuario; })))
            motivos << QString::fromUtf8(linha.value(0));
    } catch (const EDatabaseError& e) {
        // Offered, never needed: a trail the account may not read offers none.
        if (e.nativeCode() != kLeituraNegada && e.nativeCode() != kColunaNegada)
            throw;
    }
    return motivos;
}

} // namespace Historico
