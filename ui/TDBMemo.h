#pragma once

#include <QPlainTextEdit>
#include <QPointer>

class TZQuery;

// A read-only memo that shows one field of a query's current row, following the query as it
// moves, opens and closes. Without a field bound it stays empty.
class TDBMemo : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit TDBMemo(QWidget* parent = nullptr);

    TZQuery* DataSet() const { return m_dataSet; }
    void SetDataSet(TZQuery* dataSet);
    const QString& DataField() const { return m_dataField; }
    void SetDataField(const QString& fieldName);

private:
    void refresh();

    QPointer<TZQuery> m_dataSet;
    QString m_dataField;
    QList<QMetaObject::Connection> m_connections;
};
