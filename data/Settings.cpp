#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <sys/stat.h>

QString ConnectionSettings::defaultLibrary()
{
#ifdef Q_OS_WIN
    return QStringLiteral("libmysql55.dll");
#else
    return QStringLiteral("libmariadb.so.3");
#endif
}

QString ConnectionSettings::defaultFile()
{
    const QString fromEnv = qEnvironmentVariable("TARVELO_CONFIG");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("tarvelo.ini"));
}

namespace {

bool readInt(const QSettings& ini, const char* key, int& target, int minimum, int maximum, QString& error)
{
    const QVariant value = ini.value(QLatin1String(key));
    if (!value.isValid())
        return true;
    bool ok = false;
    const int number = value.toString().trimmed().toInt(&ok);
    if (!ok || number < minimum || number > maximum) {
        error = QStringLiteral("Valor inválido para \"%1\" no arquivo de configuração %2.")
                    .arg(QLatin1String(key), ini.fileName());
        return false;
    }
    target = number;
    return true;
}

bool readBool(const QSettings& ini, const char* key, bool& target, QString& error)
{
    const QVariant value = ini.value(QLatin1String(key));
    if (!value.isValid())
        return true;
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("yes") || text == QLatin1String("1")
        || text == QLatin1String("sim")) {
        target = true;
    } else if (text == QLatin1String("false") || text == QLatin1String("no") || text == QLatin1String("0")
               || text == QLatin1String("nao") || text == QLatin1String("não")) {
        target = false;
    } else {
        error = QStringLiteral("Valor inválido para \"%1\" no arquivo de configuração %2.")
                    .arg(QLatin1String(key), ini.fileName());
        return false;
    }
    return true;
}

} // namespace

ConnectionSettings ConnectionSettings::load(const QString& file)
{
    ConnectionSettings s;
    s.sourceFile = file.isEmpty() ? defaultFile() : file;
    const QFileInfo info(s.sourceFile);
    if (!info.exists()) {
        s.error = QStringLiteral("Arquivo de configuração da conexão não encontrado: %1.\n"
                                 "Crie-o com o grupo [database] (host, database, user, password) "
                                 "ou indique outro arquivo na variável TARVELO_CONFIG.")
                      .arg(s.sourceFile);
        return s;
    }
    if (!info.isFile() || !info.isReadable()) {
        s.error = QStringLiteral("Não foi possível ler o arquivo de configuração %1.").arg(s.sourceFile);
        return s;
    }

    QSettings ini(s.sourceFile, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        s.error = QStringLiteral("O arquivo de configuração %1 está malformado.").arg(s.sourceFile);
        return s;
    }
    ini.beginGroup(QStringLiteral("database"));

    // An unquoted value with a comma comes back from QSettings as a list; it is still one text.
    auto textOf = [](const QVariant& value) {
        return value.typeId() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(','))
                                                        : value.toString();
    };
    auto text = [&](const char* key, QString& target) {
        const QVariant value = ini.value(QLatin1String(key));
        if (value.isValid())
            target = textOf(value).trimmed();
    };
    text("protocol", s.protocol);
    text("host", s.host);
    text("socket", s.socket);
    text("database", s.database);
    text("catalog", s.catalog);
    text("user", s.user);
    text("library", s.library);
    text("tls_ca", s.tlsCa);
    if (s.library.isEmpty())
        s.library = defaultLibrary();

    QString error;
    if (!readInt(ini, "port", s.port, 1, 65535, error) || !readBool(ini, "compress", s.compress, error)
        || !readInt(ini, "connect_timeout", s.connectTimeout, 1, 3600, error)
        || !readInt(ini, "read_timeout", s.readTimeout, 1, 86400, error)
        || !readInt(ini, "write_timeout", s.writeTimeout, 1, 86400, error)) {
        s.error = error;
        return s;
    }

    const QString tls = textOf(ini.value(QStringLiteral("tls"), QStringLiteral("off"))).trimmed().toLower();
    if (tls == QLatin1String("off") || tls.isEmpty())
        s.tls = Tls::Off;
    else if (tls == QLatin1String("required"))
        s.tls = Tls::Required;
    else if (tls == QLatin1String("verify"))
        s.tls = Tls::Verify;
    else {
        s.error = QStringLiteral("Valor inválido para \"tls\" no arquivo de configuração %1 "
                                 "(use off, required ou verify).")
                      .arg(s.sourceFile);
        return s;
    }

    const QString password = textOf(ini.value(QStringLiteral("password")));
    if (!password.isEmpty()) {
#ifdef Q_OS_UNIX
        // Like libpq's password file: a secret that others can read is not used at all.
        struct stat st {};
        if (::stat(QFile::encodeName(s.sourceFile).constData(), &st) != 0 || (st.st_mode & (S_IRWXG | S_IRWXO))) {
            s.error = QStringLiteral("O arquivo de configuração %1 contém a senha do banco e pode ser lido "
                                     "por outros usuários; a senha não foi usada.\n"
                                     "Corrija com: chmod 600 \"%1\"")
                          .arg(s.sourceFile);
            return s;
        }
#endif
        s.password = password;
    }
    return s;
}
