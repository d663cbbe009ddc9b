#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// Every failure of the program travels as one of these: a message text for the operator.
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

// The operator chose to stop (cancelled a dialog the action needed): the action ends, and no error
// box says so.
class EAbort : public Exception
{
public:
    EAbort();
};

// Failures of the database layer (connection, statements, datasets). Besides the operator's
// text they carry what went wrong and the server's (or client library's) own code, so that code
// which decides (retry a conflict, try the next server, forget a lost session) never reads text.
class EDatabaseError : public Exception
{
public:
    enum class Kind {
        Other,           // any other server error, or a misuse of a dataset
        ConnectionLost,  // an open session was cut; whatever was not committed is gone
        Unreachable,     // no server answered at connect (down, refused, timed out, not ready)
        AccessDenied,    // the server refused the login or a right
        LockWaitTimeout, // another session held the rows too long (1205)
        Conflict,        // deadlock, or a cluster's certification conflict (1213): worth a retry
        Settings,        // the settings file cannot be used
        ClientLibrary,   // the client library cannot be loaded or is not one we can drive
        Tls,             // encryption asked for and not available, or the certificate not trusted
        NotReady,        // a cluster node without quorum (1047)
    };

    explicit EDatabaseError(const QString& message, Kind kind = Kind::Other, unsigned int nativeCode = 0);

    Kind kind() const noexcept { return m_kind; }
    // The server's error number or the client library's (2000 and up); 0 when the program itself failed.
    unsigned int nativeCode() const noexcept { return m_nativeCode; }

    // What a server or client library error number means for the program.
    static Kind classify(unsigned int nativeCode);
    // The error a server or client library code stands for, with the operator's text: pure, no
    // side effect. A lost session's text says what that means for uncommitted work.
    static EDatabaseError FromServer(unsigned int nativeCode, const QString& text);

private:
    Kind m_kind;
    unsigned int m_nativeCode;
};

// Raised when a component name is not a valid identifier.
class EComponentError : public Exception
{
public:
    using Exception::Exception;
};

// Text of any exception, for places that catch broadly.
QString exceptionMessage(const std::exception& e);

// A context line before a database error's text, keeping its kind and code.
EDatabaseError withContext(const QString& context, const std::exception& e);

// For test messages and logs: the kind's name.
const char* kindName(EDatabaseError::Kind kind);
