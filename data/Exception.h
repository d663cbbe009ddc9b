#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// Every failure of the program travels as one of these: a message text and nothing else.
// The event loop shows the message; wrapping handlers prepend their own context line.
class Exception : public std::exception
{
public:
    explicit Exception(const QString& message);
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// Failures of the database layer (connection, statements, datasets).
class EDatabaseError : public Exception
{
public:
    using Exception::Exception;
};

// Raised when a component name is not a valid identifier.
class EComponentError : public Exception
{
public:
    using Exception::Exception;
};

// Text of any exception, for places that catch broadly.
QString exceptionMessage(const std::exception& e);
