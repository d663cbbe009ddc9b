/*
 * Builds the bytes of an SQL statement from text and values. BindParams copies the statement piece
 * by piece and puts the result of Literal in place of each parameter; Literal writes nulls and
 * numbers bare, and quotes the rest after the client library has escaped it. QuoteIdentifier
 * stands apart and needs no session.
 */
#include "SqlFormatter.h"

#include "ClientSession.h"
#include "Exception.h"
#include "ParamParser.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

QByteArray SqlFormatter::Literal(const QVariant& value) const
{
    if (!value.isValid() || value.isNull())
        return QByteArrayLiteral("NULL");
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QByteArrayLiteral("1") : QByteArrayLiteral("0");
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return QByteArray::number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return QByteArray::number(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        // Seventeen significant digits are enough for a double to read back as the same value.
        return QByteArray::number(value.toDouble(), 'g', 17);
    default:
        break;
    }
    // A byte array goes in unconverted; the other types become UTF-8 text first.
    QByteArray text;
    if (value.typeId() == QMetaType::QDateTime)
        text = value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
    else if (value.typeId() == QMetaType::QDate)
        text = value.toDate().toString(QStringLiteral("yyyy-MM-dd")).toUtf8();
    else if (value.typeId() == QMetaType::QTime)
        text = value.toTime().toString(QStringLiteral("HH:mm:ss.zzz")).toUtf8();
    else if (value.typeId() == QMetaType::QByteArray)
        text = value.toByteArray();
    else
        text = value.toString().toUtf8();

    // The client library escapes for the session's character set and sql_mode, which only the
    // open session knows.
    MYSQL* session = ClientSession::handle(m_connection);
    if (!session)
        throw EDatabaseError(QStringLiteral("A conexão com o banco de dados não está ativa."));
    // Room for every byte escaped to two, both quotes and the terminating zero the library writes.
    // For a'b that is 9 bytes; the escaped text takes 4, the closing quote lands at index 5 and
    // the result is cut to 6.
    QByteArray out(text.size() * 2 + 3, Qt::Uninitialized);
    out[0] = '\'';
    const unsigned long length =
        ClientSession::library(m_connection)
            .real_escape_string(session, out.data() + 1, text.constData(), static_cast<unsigned long>(text.size()));
    // The library reports failure as the largest unsigned value, which must not reach the index
    // below.
    if (length == static_cast<unsigned long>(-1))
        throw EDatabaseError(QStringLiteral("Não foi possível preparar um valor para o comando SQL."));
    out[qsizetype(length) + 1] = '\'';
    out.resize(qsizetype(length) + 2);
    return out;
}

QByteArray SqlFormatter::BindParams(const QString& sql, const std::function<QVariant(const QString& name)>& value) const
{
    // Positions count UTF-16 units of sql, so each piece is cut from the QString before it is
    // converted to UTF-8. Inserted literals are not searched again, so a value containing ":Name"
    // stays plain text.
    const auto occurrences = FindParams(sql);
    QByteArray statement;
    statement.reserve(sql.size() + 64);
    int from = 0;
    for (const ParamOccurrence& occurrence : occurrences) {
        statement += QStringView(sql).mid(from, occurrence.start - from).toUtf8();
        statement += Literal(value(occurrence.name));
        from = occurrence.start + occurrence.length;
    }
    statement += QStringView(sql).mid(from).toUtf8();
    return statement;
}

QByteArray SqlFormatter::QuoteIdentifier(const QString& name)
{
    QByteArray quoted = name.toUtf8();
    // A backtick inside the name is doubled, so a`b becomes `a``b`.
    quoted.replace('`', "``");
    return '`' + quoted + '`';
}
