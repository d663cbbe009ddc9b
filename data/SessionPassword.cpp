#include "SessionPassword.h"

#include "CredentialStore.h"
#include "Exception.h"
#include "Settings.h"

#include <QHash>
#include <QMutex>
#include <QtGlobal>

namespace SessionPassword {

namespace {

QMutex& lock()
{
    static QMutex m;
    return m;
}

// Passwords that logged in during this run, by store key; never written anywhere.
QHash<QString, QString>& memory()
{
    static QHash<QString, QString> m;
    return m;
}

bool fromFile(const ConnectionSettings& settings)
{
    return settings.passwordInFile || settings.sourceFile.isEmpty();
}

} // namespace

bool FromMemory(ConnectionSettings& settings)
{
    if (fromFile(settings))
        return false;
    const QMutexLocker locked(&lock());
    const auto found = memory().constFind(CredentialStore::KeyFor(settings));
    if (found == memory().constEnd())
        return false;
    settings.password = found.value();
    return true;
}

void Forget()
{
    const QMutexLocker locked(&lock());
    memory().clear();
}

Login::Login(ConnectionSettings& settings, Prompt* prompt)
    : m_prompt(prompt)
{
    if (fromFile(settings))
        return;
    if (FromMemory(settings)) {
        m_origin = Origin::Memory;
        return;
    }
    const CredentialStore::Answer stored = CredentialStore::Read(CredentialStore::KeyFor(settings));
    if (stored.status == CredentialStore::Status::Ok) {
        settings.password = stored.secret;
        m_origin = Origin::Store;
        return;
    }
    Request request;
    request.storeAvailable = stored.status != CredentialStore::Status::Unavailable;
    ask(settings, request);
}

bool Login::Retry(ConnectionSettings& settings, const EDatabaseError& error)
{
    // Only a wrong password: an account that the server refuses for another reason (it requires
    // TLS, which arrives as a 1045 too) would be refused again whatever is typed.
    if (m_origin == Origin::File || error.kind() != EDatabaseError::Kind::AccessDenied || error.nativeCode() != 1045
        || !m_prompt)
        return false;
    const QString key = CredentialStore::KeyFor(settings);
    {
        const QMutexLocker locked(&lock());
        memory().remove(key);
    }
    Request request;
    request.refused = true;
    request.fromStore = m_origin == Origin::Store;
    // What this login already learnt of the store; asked again only when the password came from memory.
    request.storeAvailable =
        m_origin == Origin::Store || (m_origin == Origin::Operator ? m_storeAnswered : CredentialStore::Available());
    request.serverMessage = error.message();
    ask(settings, request);
    return true;
}

void Login::Accepted(const ConnectionSettings& settings)
{
    if (m_origin == Origin::File)
        return;
    const QString key = CredentialStore::KeyFor(settings);
    {
        const QMutexLocker locked(&lock());
        memory().insert(key, settings.password);
    }
    if (m_origin == Origin::Operator && m_keep) {
        const CredentialStore::Answer written = CredentialStore::Write(key, settings.password);
        if (written.status != CredentialStore::Status::Ok)
            // Kept in memory for this run all the same; the next run asks again.
            qWarning("tarvelo: a senha não foi guardada no cofre do sistema: %s", qPrintable(written.reason));
    }
}

void Login::ask(ConnectionSettings& settings, Request request)
{
    request.account = CredentialStore::KeyFor(settings);
    if (!m_prompt)
        throw EDatabaseError(QStringLiteral("O arquivo de configuração %1 não tem a senha do banco (chave password), "
                                            "e o cofre do sistema não tem uma senha para %2.")
                                 .arg(settings.sourceFile, request.account),
                             EDatabaseError::Kind::Settings);
    const Reply reply = m_prompt->Ask(request);
    if (!reply.given)
        throw EAbort();
    settings.password = reply.password;
    m_origin = Origin::Operator;
    m_storeAnswered = request.storeAvailable;
    m_keep = reply.keep && request.storeAvailable;
}

} // namespace SessionPassword
