#pragma once

#include "Auditoria.h"

#include <QString>

#include <functional>

class TZQuery;

// A filter run, as the release window makes it and the benchmark measures it: the licences a code
// reaches, read afresh, with the last change to their customers in the same exchange.
namespace Filtro {

struct Lido
{
    bool mostrou = false; // the query holds rows: the code is one a release may act on
    // The last change recorded for those customers; empty when no rows came.
    Auditoria::UltimaAlteracao ultimaAlteracao;
};

// Opens the licence query (its connection set) on baseSql and the code's condition. Every run
// reads the committed state afresh and discards anything uncommitted, without paying for a new
// session each time: a desk far from its server waits one round trip, not seven. A new session
// still comes when the settings file now defines another one. A kept session that turns out to have
// ended while idle is replaced and the read runs again, unheard of; one lost because the server
// stopped answering for the whole read timeout is reported as a server that does not answer.
// aCadaSessao runs once the session to read on is there, before each read (the window names the
// server in use).
Lido Abrir(TZQuery& consulta, const QString& baseSql, const QString& codigo,
           const std::function<void()>& aCadaSessao = {});

} // namespace Filtro
