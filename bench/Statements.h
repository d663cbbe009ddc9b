#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The program's own statements, as the windows send them, so every side of a comparison
// runs exactly the same text: the pickers' SELECT from the release window, the licence query
// and the release UPDATE from the release rules.
namespace Statements {

// The lookup list of all customers (the ". . ." picker), searched through :Filtro.
QStringList customerList();
// The release window's licence query for a customer code (Filtrar), code bound as :Codigo.
QStringList licenceFilter();
// The release window's update for a customer code, flag "S" or "N", code bound as :Codigo.
QString releaseUpdate(bool release);

// A statement with its named parameter replaced by a quoted literal, for the peers.
QByteArray withLiteral(const QStringList& lines, const QString& name, const QString& value);
QByteArray withLiteral(const QString& text, const QString& name, const QString& value);

} // namespace Statements
