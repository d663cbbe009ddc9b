#pragma once

#include <QString>
#include <QStringList>

// A CNPJ root of two branches whose licences hold every kind of flag, for the tests of changes and
// their undo: 11222333 holds licences 1 to 7 with the flags of kMix; 44555666 is another customer
// (licence 8, "N"); 77888999 is released already (licence 9). The audit table is there.
namespace MixedRoot {

constexpr const char* kMix = "S,N,s,S,<null>,,S";
constexpr const char* kBlocked = "N,N,N,N,N,N,N";

// Recreates the test database with the root and the audit table.
void load();
// The root's flags in licence order, read by another session.
QString rootFlags();
QString flagOf(int idLicenca);
int logRows();
// The newest audit row: action, code, licences, previous flags.
QStringList lastLogRow();
QStringList tables();

} // namespace MixedRoot
