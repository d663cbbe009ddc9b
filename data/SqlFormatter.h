#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <functional>

class TZConnection;

// Values and names written into a statement's text for one session: a literal is escaped for that
// session's character set and sql_mode (NO_BACKSLASH_ESCAPES included), so no value can end it
// early, and a name is quoted so that no name can end its quotes.
class SqlFormatter
{
public:
    // Literals need the connection's open session; names do not.
    explicit SqlFormatter(const TZConnection& connection)
        : m_connection(connection)
    {
    }

    QByteArray Literal(const QVariant& value) const;
    // A statement's text with each named parameter (":Name") replaced by the literal of its value.
    QByteArray BindParams(const QString& sql, const std::function<QVariant(const QString& name)>& value) const;
    static QByteArray QuoteIdentifier(const QString& name);

private:
    const TZConnection& m_connection;
};
