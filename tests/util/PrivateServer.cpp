/*
 * Runs a database server for one test program by handing start, stop and restart to
 * scripts/testdb.sh, while kill, freeze and thaw send signals straight to the process. The
 * temporary folder links the two: pid(), env(), tcpPort() and settings() read the files there anew
 * on each call, so start() has to come first. Two flags hold the rest of the state: m_started
 * tells stop() whether there is work to do, m_frozen tells thaw() the same.
 */
#include "PrivateServer.h"

#include "Exception.h"
#include "TestDb.h"
#include "TZConnection.h"
#include "TZQuery.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTextStream>
#include <QThread>

#include <csignal>
#include <sys/stat.h>


PrivateServer::~PrivateServer()
{
    // script() throws when the stop fails, and an exception leaving a destructor would end the
    // test program.
    try {
        stop();
    } catch (...) {
    }
}

void PrivateServer::script(const QStringList& arguments) const
{
    QProcess process;
    // Error output joins standard output, so the exception below carries both.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(TARVELO_SOURCE_DIR "/scripts/testdb.sh"), arguments);
    // False covers a script that could not start as well as one still running after 120 seconds;
    // the other two checks catch a crash and a failing exit code.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw Exception(QStringLiteral("testdb.sh %1 falhou:\n%2")
                            .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(process.readAll())));
}

void PrivateServer::start(const QString& sqlMode, Listen listen, const QStringList& options)
{
    if (!m_dir.isValid())
        throw Exception(QStringLiteral("Não foi possível criar a pasta do servidor de testes."));
    QStringList arguments{QStringLiteral("start"), m_dir.path()};
    // Null and empty differ: a null mode leaves the option out, an empty one is passed on as an
    // empty sql_mode.
    if (!sqlMode.isNull())
        arguments << QStringLiteral("--sql-mode") << sqlMode;
    if (listen == Listen::SocketAndTcp)
        arguments << QStringLiteral("--tcp");
    // A failing script throws here, so the flags and the watcher below are reached only with a
    // server that started.
    script(arguments + options);
    m_started = true;
    m_frozen = false;
    // A test that crashes never reaches the destructor: a watcher stops the server (thawed
    // first) and removes its folder once this process is gone.
    const QString dir = m_dir.path();
    // Bash takes the words after the command text as $0 (testdb.sh) and $1 (the folder); only the
    // process id is written into the text itself. "kill -0" sends nothing and merely tests that
    // the process exists. The watcher also runs after a normal exit, when the server is already
    // stopped.
    QProcess::startDetached(
        QStringLiteral("/bin/bash"),
        {QStringLiteral("-c"),
         QStringLiteral("while kill -0 %1 2>/dev/null; do sleep 1; done; "
                        "p=$(cat \"$1/mysqld.pid\" 2>/dev/null) && kill -CONT \"$p\" 2>/dev/null; "
                        "\"$0\" stop \"$1\"; rm -rf -- \"$1\"")
             .arg(QCoreApplication::applicationPid()),
         QStringLiteral(TARVELO_SOURCE_DIR "/scripts/testdb.sh"), dir});
}

void PrivateServer::stop()
{
    if (!m_started)
        return;
    // A stopped process cannot carry out a shutdown request, so it has to run again before the
    // script asks for one.
    thaw();
    // Cleared before the script runs: if that throws, the destructor does not try a second time.
    m_started = false;
    script({QStringLiteral("stop"), m_dir.path()});
}

QString PrivateServer::env(const QString& name) const
{
    QFile file(m_dir.filePath(QStringLiteral("env")));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // The '=' keeps a name from matching a longer one that begins alike. For
    // TARVELO_TEST_TLS_PORT, the line "TARVELO_TEST_TLS_PORT=3307" gives "3307"; a missing file or
    // name gives a null string.
    const QByteArray prefix = name.toUtf8() + '=';
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(prefix))
            return QString::fromLocal8Bit(line.mid(prefix.size()));
    return QString();
}

qint64 PrivateServer::pid() const
{
    QFile file(m_dir.filePath(QStringLiteral("mysqld.pid")));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toLongLong();
}

void PrivateServer::signal(int sig) const
{
    const qint64 server = pid();
    // Zero or a negative id must not reach ::kill, which would then signal a whole process group,
    // the test's own included.
    if (server <= 0)
        throw Exception(QStringLiteral("O servidor de testes não está rodando."));
    ::kill(pid_t(server), sig);
}

void PrivateServer::kill()
{
    // Clears m_frozen while the process still exists; a later thaw() would otherwise find no
    // running server to signal.
    thaw();
    const qint64 server = pid();
    signal(SIGKILL);
    waitGone(server);
}

namespace {
// Running, as opposed to gone or a zombie that nobody has reaped yet.
bool running(qint64 pid)
{
    // The state letter follows the name in parentheses, as in "812 (mysqld) Z 1".
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    return pid > 0 && file.open(QIODevice::ReadOnly) && !file.readAll().contains(") Z ");
}
} // namespace

void PrivateServer::waitGone(qint64 pid)
{
    // Gives up silently after about 5 seconds (500 waits of 10 ms); alive() tells whether the
    // process really went.
    for (int i = 0; i < 500 && running(pid); ++i)
        QThread::msleep(10);
}

bool PrivateServer::alive() const
{
    return running(pid());
}

void PrivateServer::restart()
{
    m_frozen = false;
    script({QStringLiteral("restart"), m_dir.path()});
}

void PrivateServer::freeze()
{
    signal(SIGSTOP);
    m_frozen = true;
    // A stop reaches each of the server's threads on its own way back from the kernel: until every
    // one is stopped, a statement sent at once may still be answered.
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid());
    // At most about one second (500 rounds of 2 ms), after which it returns without an error.
    for (int i = 0; i < 500; ++i) {
        bool stopped = true;
        for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(tasks + QLatin1Char('/') + task + QStringLiteral("/stat"));
            // A thread can end between the listing and this open; it has nothing left to stop.
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            // The last ") " is the one that counts, since a thread's name may contain the same
            // characters. In "812 (mysqld) T 1" it is at 11, so the state is at 13; when it is not
            // found, -1 + 2 gives 1, which the test below rejects.
            const qsizetype state = text.lastIndexOf(") ") + 2;
            if (state >= 2 && state < text.size() && text.at(state) != 'T' && text.at(state) != 't')
                stopped = false;
        }
        if (stopped)
            return;
        QThread::msleep(2);
    }
}

void PrivateServer::thaw()
{
    if (!m_frozen)
        return;
    // Cleared first because signal() throws when the server is gone: the next stop() then skips
    // the thaw and still runs the script.
    m_frozen = false;
    signal(SIGCONT);
}

ConnectionSettings PrivateServer::settings() const
{
    ConnectionSettings s = ConnectionSettings::Load(m_dir.filePath(QStringLiteral("tarvelo.ini")));
    if (!s.error.isEmpty())
        throw Exception(s.error);
    s.compress = false;
    s.connectTimeout = kConnectTimeout;
    s.readTimeout = 30;
    s.writeTimeout = 30;
    return s;
}

ConnectionSettings PrivateServer::rootSettings() const
{
    ConnectionSettings s = settings();
    s.user = QStringLiteral("root");
    s.password.clear();
    return s;
}

quint16 PrivateServer::tcpPort() const
{
    QFile env(m_dir.filePath(QStringLiteral("env")));
    if (!env.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray key = "TARVELO_TEST_TCP_PORT=";
    for (const QByteArray& line : env.readAll().split('\n'))
        if (line.startsWith(key))
            return quint16(line.mid(key.size()).trimmed().toUInt());
    return 0;
}

QString PrivateServer::tcpAddress() const
{
    return QStringLiteral("127.0.0.1:%1").arg(tcpPort());
}

QString PrivateServer::writeIni(const QMap<QString, QString>& changes)
{
    const ConnectionSettings s = settings();
    QMap<QString, QString> keys{{"socket", s.socket},
                                {"database", s.database},
                                {"user", s.user},
                                {"password", s.password},
                                {"library", s.library},
                                {"compress", "false"},
                                {"connect_timeout", QString::number(kConnectTimeout)},
                                {"read_timeout", QString::number(kReadTimeout)},
                                {"write_timeout", QString::number(kReadTimeout)}};
    // Changes win over the defaults, and an empty value removes a key, since empty ones are not
    // written: {"socket", ""} with {"host", tcpAddress()} gives a file that connects over TCP.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        keys[it.key()] = it.value();
    const QString path = m_dir.filePath(QStringLiteral("programa.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Exception(QStringLiteral("Não foi possível gravar ") + path);
    ::chmod(QFile::encodeName(path).constData(), 0600);
    QTextStream out(&file);
    out << "[database]\n";
    for (auto it = keys.begin(); it != keys.end(); ++it)
        if (!it.value().isEmpty())
            out << it.key() << "=" << it.value() << "\n";
    // The stream buffers its text, which must reach the file before it is closed.
    out.flush();
    file.close();
    qputenv("TARVELO_CONFIG", QFile::encodeName(path));
    return path;
}

void PrivateServer::exec(const QString& sql) const
{
    TestDb::exec(settings(), sql);
}

void PrivateServer::execRoot(const QString& sql) const
{
    TestDb::exec(rootSettings(), sql);
}

QList<QStringList> PrivateServer::rows(const QString& sql) const
{
    return TestDb::rows(settings(), sql);
}

QVariant PrivateServer::scalar(const QString& sql) const
{
    const QList<QStringList> result = rows(sql);
    // No rows gives an invalid QVariant, while a NULL arrives as the text "<null>" that
    // TestDb::rows() puts in its place.
    return result.isEmpty() ? QVariant() : QVariant(result.first().value(0));
}

void PrivateServer::resetSchema() const
{
    TZConnection c;
    c.SetSettings(settings());
    c.Connect();
    // Other tables, such as one a test made itself, stay as they are.
    for (const char* table : {"pessoas", "licencas", "cidades", "configuracoes"})
        TestDb::execOn(c, QStringLiteral("DROP TABLE IF EXISTS %1").arg(QLatin1String(table)));
    TestDb::runFileOn(c, QStringLiteral(TARVELO_SOURCE_DIR "/db/schema.sql"));
    c.Commit();
}
