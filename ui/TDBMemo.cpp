/*
 * Binding a query or a field name, and each connected query signal, ends in refresh(), which reads
 * the text afresh, so the two setters may be called in either order.
 */
#include "TDBMemo.h"

#include "TZQuery.h"

TDBMemo::TDBMemo(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setReadOnly(true);
}

void TDBMemo::SetDataSet(TZQuery* dataSet)
{
    // Without this the former query's signals would go on triggering refresh() here.
    for (const auto& connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    m_dataSet = dataSet;
    if (dataSet) {
        for (auto signal : {&TZQuery::Opened, &TZQuery::Closed, &TZQuery::Reordered, &TZQuery::CurrentChanged})
            m_connections.append(connect(dataSet, signal, this, &TDBMemo::refresh));
        m_connections.append(connect(dataSet, &TZQuery::RowChanged, this, &TDBMemo::refresh));
    }
    refresh();
}

void TDBMemo::SetDataField(const QString& fieldName)
{
    m_dataField = fieldName;
    refresh();
}

void TDBMemo::refresh()
{
    QString text;
    if (m_dataSet && m_dataSet->Active() && !m_dataField.isEmpty()) {
        if (TField* field = m_dataSet->FindField(m_dataField))
            text = field->AsString();
    }
    // Setting equal text again would still reset the cursor and scroll position.
    if (text != toPlainText())
        setPlainText(text);
}
