#include "Filtro.h"
#include "Comandos.h"

#include "Exception.h"
#include "TZConnection.h"
#include "TZQuery.h"

#include <QElapsedTimer>

namespace Filtro {

namespace {

Lido ler(TZQuery& consulta, const QString& baseSql, const QString& codigo, const std::function<void()>& aCadaSessao)
{
    if (aCadaSessao)
        aCadaSessao();
    consulta.SQL().SetText(baseSql);
    Comandos::MontarFiltro(consulta, codigo);
    const QByteArray ultimaDoCodigo = Comandos::SelecionarUltimaAlteracaoDoCodigo(*consulta.Connection(), codigo);
    // Read in the same exchange as the licences.
    const auto ultimaAlteracao = Auditoria::AgendarUltimaAlteracao(*consulta.Connection(), ultimaDoCodigo);
    consulta.Open();
    Lido lido;
    if (!consulta.IsEmpty()) {
        lido.mostrou = true;
        lido.ultimaAlteracao = ultimaAlteracao();
    }
    return lido;
}

} // namespace

Lido Abrir(TZQuery& consulta, const QString& baseSql, const QString& codigo, const std::function<void()>& aCadaSessao)
{
    TZConnection& conexao = *consulta.Connection();
    const bool mantida = conexao.BeginFreshRead();
    const QString servidor = conexao.ServerInUse();
    QElapsedTimer espera;
    espera.start();
    try {
        return ler(consulta, baseSql, codigo, aCadaSessao);
    } catch (const EDatabaseError& e) {
        const bool sessaoPerdida =
            e.kind() == EDatabaseError::Kind::ConnectionLost || e.kind() == EDatabaseError::Kind::NotReady;
        if (!mantida || !sessaoPerdida)
            throw;
        // A session lost only after the whole read timeout met a server (or a network) that
        // stopped answering, not a session that ended while idle: a new session would wait as long
        // again. The operator hears it as a server that does not answer.
        const qint64 limite = qint64(conexao.Settings().readTimeout) * 1000;
        if (e.kind() == EDatabaseError::Kind::ConnectionLost && espera.elapsed() >= limite / 2)
            throw EDatabaseError(QStringLiteral("O servidor %1 não respondeu em %2 segundos (read_timeout); a sessão "
                                                "foi encerrada, e o que não foi confirmado não foi gravado.\n%3")
                                     .arg(servidor)
                                     .arg(conexao.Settings().readTimeout)
                                     .arg(e.message()),
                                 EDatabaseError::Kind::Unreachable, e.nativeCode());
        // The kept session ended while idle (the server's timeout, a restart, an administrator, the
        // network) or its cluster node lost quorum: the run is a read, so it runs again on a new
        // session, and the operator never hears of the old one.
        conexao.Disconnect();
        conexao.BeginFreshRead();
        return ler(consulta, baseSql, codigo, aCadaSessao);
    }
}

} // namespace Filtro
