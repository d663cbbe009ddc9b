#pragma once

#include <QString>

struct ConnectionSettings;
class EDatabaseError;

// Where a session's password comes from when the settings file has no "password" line: the one
// this run already logged in with, the system's store (CredentialStore), or the operator. A file's
// own password is used as it stands and never stored anywhere else. The password never appears in
// a message.
namespace SessionPassword {

// What the operator is asked.
struct Request
{
    QString account;             // user@servers/database
    bool refused = false;        // the server refused the password tried last (1045)
    bool fromStore = false;      // ... which came from the store
    bool storeAvailable = false; // a store answered: the operator may keep the password there
    QString serverMessage;       // the refusal as the server said it
};

struct Reply
{
    bool given = false; // false: the operator cancelled
    QString password;
    bool keep = false; // keep it in the store once the server takes it
};

// Who asks the operator: the program's dialog, which the program gives each connection it opens.
// A connection without one treats a password that is needed as an error.
class Prompt
{
public:
    virtual ~Prompt() = default;
    virtual Reply Ask(const Request& request) = 0;
};

// Puts into settings read from a file without a password line the password this run already
// logged in with for that account and place, if any. True when it did.
bool FromMemory(ConnectionSettings& settings);

// Forgets the passwords this run logged in with (not the store's): the next login asks the store
// or the operator again.
void Forget();

// One login's password, from settings read from a file.
class Login
{
public:
    // Fills settings.password when the file has none: memory, store, or the operator. Raises
    // EAbort when the operator cancels, EDatabaseError (Settings) when nobody can be asked.
    Login(ConnectionSettings& settings, Prompt* prompt);
    // After a failed login: when the server refused a password that did not come from the file,
    // forgets it, asks the operator again (true: try again) or raises as the constructor.
    bool Retry(ConnectionSettings& settings, const EDatabaseError& error);
    // The login worked: the password is remembered for this run, and stored when the operator
    // asked for that.
    void Accepted(const ConnectionSettings& settings);

private:
    void ask(ConnectionSettings& settings, Request request);

    enum class Origin { File, Memory, Store, Operator };
    Origin m_origin = Origin::File;
    bool m_keep = false;
    bool m_storeAnswered = false; // when the operator was asked: whether a store answered then
    Prompt* m_prompt = nullptr;
};

} // namespace SessionPassword
