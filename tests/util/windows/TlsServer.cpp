#include "TlsServer.h"

#include "Exception.h"
#include "IniFile.h"
#include "TestDb.h"

#include <QFile>
#include <QLibrary>

struct TlsServer::Servers
{
    QString tlsDir;
    int port = 0;
    QString password;
};

namespace {

QString serverDir()
{
    return qEnvironmentVariable("TARVELO_TLS_TEST_DIR");
}

// Wine's ntdll says which Wine it is; Windows' own does not.
bool underWine()
{
    return QLibrary::resolve(QStringLiteral("ntdll"), "wine_get_version") != nullptr;
}

} // namespace

TlsServer::TlsServer()
    : m_servers(std::make_unique<Servers>())
{
}

TlsServer::~TlsServer() = default;

QString TlsServer::unavailable()
{
    if (serverDir().isEmpty())
        return QStringLiteral("sem servidor TLS de teste (TARVELO_TLS_TEST_DIR; scripts/windows.sh --test o sobe)");
    return QString();
}

void TlsServer::start()
{
    QFile env(serverDir() + QStringLiteral("/env"));
    if (!env.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Não foi possível abrir %1.").arg(env.fileName()));
    for (const QByteArray& line : env.readAll().split('\n')) {
        const QString text = QString::fromUtf8(line).remove(QLatin1Char('\''));
        if (text.startsWith(QLatin1String("TARVELO_TEST_TLS_PORT=")))
            m_servers->port = text.section(QLatin1Char('='), 1).toInt();
        else if (text.startsWith(QLatin1String("TARVELO_TEST_TLS_DIR=")))
            m_servers->tlsDir = text.section(QLatin1Char('='), 1);
    }
    // Read as the program reads it: the password may begin with "@".
    IniFile ini;
    QString error;
    if (!ini.read(serverDir() + QStringLiteral("/tarvelo.ini"), &error))
        throw Exception(error);
    m_servers->password = ini.value(QStringLiteral("database"), QStringLiteral("password"));
}

QString TlsServer::tlsDir() const
{
    return m_servers->tlsDir;
}

int TlsServer::port() const
{
    return m_servers->port;
}

ConnectionSettings TlsServer::settings() const
{
    ConnectionSettings s;
    s.database = QStringLiteral("quelvaris");
    s.user = QStringLiteral("quelvaris");
    s.password = m_servers->password;
    s.compress = false;
    s.connectTimeout = 5;
    return s;
}

void TlsServer::execRoot(const QString& sql) const
{
    // By TCP, the only way in here: encrypted, so that a server demanding it still lets root in.
    ConnectionSettings root = settings();
    root.host = QStringLiteral("127.0.0.1");
    root.port = m_servers->port;
    root.user = QStringLiteral("root");
    root.password.clear();
    root.tls = ConnectionSettings::Tls::Required;
    TestDb::exec(root, sql);
}

ConnectionSettings TlsServer::plainOverTcp()
{
    // The shared test server, which the Windows tests reach by TCP, has no TLS.
    return TestDb::settings();
}

QString TlsServer::privateCaUnchecked()
{
    if (underWine())
        return QStringLiteral("o crypt32 do Wine 8 não monta a cadeia com uma CA própria "
                              "(CertCreateCertificateChainEngine: parâmetro inválido); a verificação é provada no "
                              "Linux e no próprio Windows");
    return QString();
}
