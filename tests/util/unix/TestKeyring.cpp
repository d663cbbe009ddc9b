/*
 * Runs the private keyring through a shell script and passes its bus address to the program in the
 * environment. The temporary folder is the shared state: start creates it, freeze finds the
 * daemon's pid in it, and stop hands it to the script before deleting it. Without a folder, as
 * when no store is wanted, freeze answers false and stop does nothing.
 */
#include "TestKeyring.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

#include <signal.h>

namespace TestKeyring {

namespace {

std::unique_ptr<QTemporaryDir>& folder()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

QString script()
{
    return QStringLiteral(TARVELO_SOURCE_DIR "/scripts/lib/keyring.sh");
}

} // namespace

bool wanted()
{
    return qEnvironmentVariable("TARVELO_TEST_KEYRING") != QLatin1String("none");
}

bool start(QString* error)
{
    if (!wanted()) {
        // An address where no bus listens also hides the desktop's own session bus from the
        // program.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarvelo-sem-barramento");
        return true;
    }
    // Short: the bus's socket path must fit in a sockaddr_un.
    folder() = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kr-XXXXXX"));
    QProcess p;
    p.start(script(), {QStringLiteral("start"), folder()->path()});
    // Gives the script 30 seconds; on failure the folder stays set, so a later stop still runs the
    // script's stop.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        *error = QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    const QString line = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    const QString prefix = QStringLiteral("DBUS_SESSION_BUS_ADDRESS=");
    if (!line.startsWith(prefix)) {
        *error = QStringLiteral("keyring.sh disse: ") + line;
        return false;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", line.mid(prefix.size()).toLocal8Bit());
    return true;
}

bool freeze(bool frozen)
{
    if (!folder())
        return false;
    QFile file(folder()->filePath(QStringLiteral("keyring.pid")));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const pid_t pid = pid_t(file.readAll().trimmed().toLongLong());
    // An unreadable pid parses as 0, and kill with 0 or a negative number would signal a whole
    // process group.
    return pid > 0 && ::kill(pid, frozen ? SIGSTOP : SIGCONT) == 0;
}

// The Secret Service takes a password as text and gives it back so.
bool writeAsAnotherProgram(const QString&, const QByteArray&)
{
    return false;
}

std::optional<QByteArray> blobOf(const QString&)
{
    return std::nullopt;
}

void stop()
{
    if (!folder())
        return;
    QProcess::execute(script(), {QStringLiteral("stop"), folder()->path()});
    folder().reset();
}

} // namespace TestKeyring
