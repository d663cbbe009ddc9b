/*
 * Drives the release window through its own widgets and reads back what it shows, so a test sees
 * the results the operator would see. Each helper works on the live form, query or window it is
 * given and keeps no state between calls.
 */
#include "WindowHelpers.h"

#include "TGlyphButton.h"
#include "TZQuery.h"
#include "Unit1.h"

#include <QLabel>
#include <QLineEdit>
#include <QTextDocumentFragment>
#include <QtTest>

namespace WindowHelpers {

void Filtrar(TForm1* form, const QString& codigo)
{
    form->edtCodigo->setText(codigo);
    QTest::mouseClick(form->btnFiltrar, Qt::LeftButton);
}

QStringList ColumnValues(TZQuery* query, const QString& field)
{
    QStringList values;
    if (!query->Active())
        return values;
    // Reading moves the query's own cursor, so the row is noted first and put back after the loop.
    const int keep = query->RecNo();
    for (int r = 1; r <= query->RecordCount(); ++r) {
        query->SetRecNo(r);
        values << query->FieldByName(field).AsString();
    }
    if (keep > 0)
        query->SetRecNo(keep);
    return values;
}

QString StatusText(TForm1* form)
{
    return QTextDocumentFragment::fromHtml(form->lStatus->text()).toPlainText();
}

bool Repaints(QWidget* window)
{
    struct Counter : QObject
    {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    } counter;
    window->installEventFilter(&counter);
    window->update();
    // Waits at most 100 turns of 10 ms, about one second; qWait runs the event loop, without which
    // the requested paint would not be delivered.
    for (int i = 0; i < 100 && counter.paints == 0; ++i)
        QTest::qWait(10);
    window->removeEventFilter(&counter);
    return counter.paints > 0;
}

} // namespace WindowHelpers
