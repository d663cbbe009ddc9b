#pragma once

#include "Cases.h"

#include <QJsonObject>
#include <QString>

class RawClient;

// The customer's history: its first screen for a root with a long history, ours (the rules'
// Historico::Abrir on a kept session, the modules and the rows in one exchange) against Connector/C
// sending the same exchange and reading the same rows.
namespace HistoryCases {

// Gives a root `changes` audit rows of its own (its code and its CNPJs', every action, reasons on
// half of them) on top of whatever the trail holds; the rows of an earlier run are replaced.
void seed(RawClient& client, const QString& root, int changes);

bool has(const QString& name);
// "history" (--arg code=ROOT): ours and the peer alternately, context.runs times each; "ours" and
// "peer" in ms, "rows" on the first screen, "total" rows of the history.
QJsonObject run(const QString& name, const CaseContext& context);

} // namespace HistoryCases
