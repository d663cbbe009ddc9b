#pragma once

#include <QString>
#include <QStringList>

class QWidget;
class TForm1;
class TZQuery;

// Small acts and readings shared by the tests that drive the release window.
namespace WindowHelpers {

// Types a code into the release window and clicks "Filtrar", as an operator does.
void Filtrar(TForm1* form, const QString& codigo);
// A field's text on every row of a query, in the shown order; the current row is kept.
QStringList ColumnValues(TZQuery* query, const QString& field);
// The status line as the operator reads it (its "Desfazer" link included, as text).
QString StatusText(TForm1* form);
// Whether a window paints again when asked (it is not stuck in a blocking call).
bool Repaints(QWidget* window);

} // namespace WindowHelpers
