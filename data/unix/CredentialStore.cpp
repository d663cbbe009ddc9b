// The Secret Service of the desktop session, through QtKeychain (libsecret).
#include "CredentialStore.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <functional>
#include <memory>

namespace CredentialStore {

namespace {

// A store that does not answer (a keyring waiting for a prompt nobody sees, a bus that hangs) must
// not hold the operator: after this the program goes on as without one.
constexpr int kEsperaMs = 8000;

// Set once the store let a call wait in vain: the rest of the run goes on without a store, rather
// than waiting as long again at every connect.
QString& silentStore()
{
    static QString reason;
    return reason;
}

// Runs a job to its end, or gives up waiting; the job deletes itself whenever it ends.
Answer run(QKeychain::Job* job, const std::function<void(Answer&)>& onOk)
{
    if (!silentStore().isEmpty()) {
        delete job;
        Answer none;
        none.reason = silentStore();
        return none;
    }
    // A job needs the application's event loop to deliver its answer.
    if (!QCoreApplication::instance()) {
        delete job;
        Answer none;
        none.reason = QStringLiteral("o programa não iniciou o seu laço de eventos");
        return none;
    }
    auto answer = std::make_shared<Answer>();
    auto done = std::make_shared<bool>(false);
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, job, [answer, done, onOk, &loop](QKeychain::Job* j) {
        if (*done)
            return;
        *done = true;
        switch (j->error()) {
        case QKeychain::NoError:
            answer->status = Status::Ok;
            onOk(*answer);
            break;
        case QKeychain::EntryNotFound:
            answer->status = Status::NotFound;
            break;
        default:
            answer->status = Status::Unavailable;
            answer->reason = j->errorString();
            break;
        }
        loop.quit();
    });
    job->setAutoDelete(true);
    QTimer::singleShot(kEsperaMs, &loop, [&] {
        if (*done)
            return;
        *done = true;
        answer->reason = QStringLiteral("o cofre do sistema não respondeu em %1 segundos").arg(kEsperaMs / 1000);
        silentStore() = answer->reason;
        loop.quit();
    });
    job->start();
    if (!*done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return *answer;
}

} // namespace

Answer Read(const QString& key)
{
    auto* job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(key);
    return run(job, [job](Answer& a) { a.secret = job->textData(); });
}

Answer Write(const QString& key, const QString& secret)
{
    auto* job = new QKeychain::WritePasswordJob(kService);
    job->setKey(key);
    job->setTextData(secret);
    return run(job, [](Answer&) {});
}

Answer Remove(const QString& key)
{
    auto* job = new QKeychain::DeletePasswordJob(kService);
    job->setKey(key);
    return run(job, [](Answer&) {});
}

} // namespace CredentialStore
