#include "Settings.h"

#include "Exception.h"
#include "IniFile.h"
#include "PlatformDefaults.h"
#include "PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <algorithm>

QString ConnectionSettings::defaultLibrary()
{
    return PlatformDefaults::clientLibrary();
}

QString ConnectionSettings::defaultFile()
{
    const QString fromEnv = qEnvironmentVariable("TARVELO_CONFIG");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QDir(PlatformDefaults::settingsFolder()).filePath(QStringLiteral("tarvelo.ini"));
}

QString ConnectionSettings::tlsName(Tls tls)
{
    return tls == Tls::Verify ? QStringLiteral("verify") : tls == Tls::Required ? QStringLiteral("required")
                                                                                : QStringLiteral("off");
}

QString ConnectionSettings::Server::name() const
{
    const QString shown = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return shown + QLatin1Char(':') + QString::number(port);
}

namespace {

bool hexGroup(QStringView group)
{
    return !group.isEmpty() && group.size() <= 4 && std::all_of(group.begin(), group.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
               || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    });
}

bool ipv4(QStringView text)
{
    const auto parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (QStringView part : parts) {
        const bool digits = !part.isEmpty() && part.size() <= 3 && std::all_of(part.begin(), part.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
        if (!digits || part.toInt() > 255)
            return false;
    }
    return true;
}

// An IPv6 address as RFC 4291 writes it: eight groups of up to four hex digits, a run of them
// shortened to "::" once, the last two optionally as an IPv4 address, and a zone ("%eth0") after.
bool ipv6(QStringView text)
{
    const qsizetype zone = text.indexOf(QLatin1Char('%'));
    if (zone >= 0) {
        if (zone + 1 == text.size())
            return false;
        text = text.left(zone);
    }
    const qsizetype gap = text.indexOf(QLatin1String("::"));
    if (gap >= 0 && text.indexOf(QLatin1String("::"), gap + 1) >= 0)
        return false;
    auto groups = [](QStringView part, int& count, bool last) {
        if (part.isEmpty())
            return true;
        const auto items = part.split(QLatin1Char(':'));
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (last && i + 1 == items.size() && ipv4(items[i]))
                count += 2;
            else if (hexGroup(items[i]))
                count += 1;
            else
                return false;
        }
        return true;
    };
    int count = 0;
    if (gap < 0)
        return groups(text, count, true) && count == 8;
    return groups(text.left(gap), count, false) && groups(text.mid(gap + 2), count, true) && count <= 7;
}

} // namespace

QList<ConnectionSettings::Server> ConnectionSettings::servers(QString* error) const
{
    return parseServers(host, port, error);
}

QList<ConnectionSettings::Server> ConnectionSettings::parseServers(const QString& host, int defaultPort, QString* error)
{
    QList<Server> list;
    if (host.trimmed().isEmpty())
        return list;
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return QList<Server>();
    };
    for (const QString& raw : host.split(QLatin1Char(','))) {
        const QString item = raw.trimmed();
        if (item.isEmpty())
            return fail(QStringLiteral("a lista de servidores tem um item vazio"));
        Server server;
        server.port = defaultPort;
        bool hasPort = false;
        QString portText;
        if (item.startsWith(QLatin1Char('['))) {
            // An IPv6 address takes brackets when a port follows it.
            const int close = item.indexOf(QLatin1Char(']'));
            if (close < 0)
                return fail(QStringLiteral("falta \"]\" em \"%1\"").arg(item));
            server.host = item.mid(1, close - 1).trimmed();
            if (!server.host.isEmpty() && !ipv6(server.host))
                return fail(QStringLiteral("\"%1\" não é um endereço IPv6 válido em \"%2\"").arg(server.host, item));
            const QString rest = item.mid(close + 1);
            hasPort = rest.startsWith(QLatin1Char(':'));
            if (!hasPort && !rest.isEmpty())
                return fail(QStringLiteral("depois de \"]\" só pode vir \":porta\" em \"%1\"").arg(item));
            portText = rest.mid(1);
        } else if (item.count(QLatin1Char(':')) > 1) {
            // A bare IPv6 address: all its colons belong to it, so it takes the default port. A
            // name with a port written twice ("db1:3306:x", "db1::3307") is none: refused here,
            // naming the item, rather than at connect as an unknown server.
            if (!ipv6(item))
                return fail(QStringLiteral("\"%1\" não é um endereço IPv6 válido (um endereço IPv6 com porta vai "
                                           "entre colchetes: [fd00::5]:3306; um nome leva um só \":porta\")")
                                .arg(item));
            server.host = item;
        } else {
            const int colon = item.indexOf(QLatin1Char(':'));
            hasPort = colon >= 0;
            server.host = hasPort ? item.left(colon).trimmed() : item;
            portText = item.mid(colon + 1);
        }
        if (server.host.isEmpty())
            return fail(QStringLiteral("falta o nome do servidor em \"%1\"").arg(item));
        if (hasPort) {
            const bool digits = !portText.isEmpty() && portText.size() <= 5
                                && std::all_of(portText.begin(), portText.end(), [](QChar c) {
                                       return c >= QLatin1Char('0') && c <= QLatin1Char('9');
                                   });
            const int number = digits ? portText.toInt() : 0;
            if (number < 1 || number > 65535)
                return fail(QStringLiteral("porta inválida em \"%1\" (use de 1 a 65535)").arg(item));
            server.port = number;
        }
        list << server;
    }
    return list;
}

namespace {

const QString kSection = QStringLiteral("database");

bool readInt(const IniFile& ini, const QString& file, const char* key, int& target, int minimum, int maximum,
             QString& error)
{
    if (!ini.contains(kSection, QLatin1String(key)))
        return true;
    bool ok = false;
    const int number = ini.value(kSection, QLatin1String(key)).trimmed().toInt(&ok);
    if (!ok || number < minimum || number > maximum) {
        error =
            QStringLiteral("Valor inválido para \"%1\" no arquivo de configuração %2.").arg(QLatin1String(key), file);
        return false;
    }
    target = number;
    return true;
}

bool readBool(const IniFile& ini, const QString& file, const char* key, bool& target, QString& error)
{
    if (!ini.contains(kSection, QLatin1String(key)))
        return true;
    const QString text = ini.value(kSection, QLatin1String(key)).trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("yes") || text == QLatin1String("1")
        || text == QLatin1String("sim")) {
        target = true;
    } else if (text == QLatin1String("false") || text == QLatin1String("no") || text == QLatin1String("0")
               || text == QLatin1String("nao") || text == QStringLiteral("não")) {
        target = false;
    } else {
        error =
            QStringLiteral("Valor inválido para \"%1\" no arquivo de configuração %2.").arg(QLatin1String(key), file);
        return false;
    }
    return true;
}

// A value that IniFile reads back as the same one text: quoted, so semicolons, "#", a leading
// "@" and outer blanks stay part of it.
QByteArray iniValue(const char* key, const QString& value)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : value) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"')) {
            quoted += QLatin1Char('\\');
            quoted += c;
        } else if (c == QLatin1Char('\t')) {
            quoted += QLatin1String("\\t");
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            // Never the value itself in the message: it may be the password.
            throw Exception(
                QStringLiteral("O valor de \"%1\" contém um caractere de controle.").arg(QLatin1String(key)));
        } else {
            quoted += c;
        }
    }
    quoted += QLatin1Char('"');
    return QByteArray(key) + '=' + quoted.toUtf8() + '\n';
}

} // namespace

bool ConnectionSettings::exists(const QString& file)
{
    const QFileInfo info(file.isEmpty() ? defaultFile() : file);
    // A dangling link counts as well: writing through it would put the password somewhere else.
    return info.exists() || info.isSymLink();
}

void ConnectionSettings::save(const QString& file) const
{
    const QString target = file.isEmpty() ? defaultFile() : file;
    if (exists(target))
        throw Exception(QStringLiteral("O arquivo de configuração %1 já existe e não foi alterado.").arg(target));

    QByteArray text = "[database]\n";
    if (!socket.isEmpty()) {
        text += iniValue("socket", socket);
    } else {
        text += iniValue("host", host);
        text += "port=" + QByteArray::number(port) + '\n';
    }
    text += iniValue("database", database);
    text += iniValue("user", user);
    if (!password.isEmpty())
        text += iniValue("password", password);
    text += "tls=" + tlsName(tls).toLatin1() + '\n';
    if (!tlsCa.isEmpty())
        text += iniValue("tls_ca", tlsCa);

    const QFileInfo info(target);
    if (!QDir().mkpath(info.absolutePath()))
        throw Exception(QStringLiteral("Não foi possível criar a pasta %1.").arg(info.absolutePath()));
    // Written under a temporary name beside the target, created private (the access it will keep
    // from its first moment, never the folder's), and given its name only once complete. The
    // rename never replaces a file: one that appeared in the meantime is kept.
    const QString cannotWrite = QStringLiteral("Não foi possível gravar o arquivo de configuração %1: %2");
    QString temp;
    QString why;
    for (int attempt = 0;; ++attempt) {
        temp = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.')
               + QString::number(QRandomGenerator::system()->generate(), 36);
        if (PrivateFile::createNew(temp, &why))
            break;
        // Another name when this one was taken; any other failure is the answer.
        if (!QFileInfo::exists(temp) || attempt == 20)
            throw Exception(cannotWrite.arg(target, why));
    }
    bool renamed = false;
    const auto removeTemp = qScopeGuard([&] {
        if (!renamed)
            QFile::remove(temp);
    });
    QFile out(temp);
    if (!out.open(QIODevice::WriteOnly | QIODevice::ExistingOnly) || out.write(text) != text.size() || !out.flush())
        throw Exception(cannotWrite.arg(target, out.errorString()));
    QString syncError;
    if (!PrivateFile::sync(out, &syncError))
        throw Exception(cannotWrite.arg(target, syncError));
    out.close();
    if (!out.rename(target)) {
        if (exists(target))
            throw Exception(QStringLiteral("O arquivo de configuração %1 já existe e não foi alterado.").arg(target));
        throw Exception(cannotWrite.arg(target, out.errorString()));
    }
    renamed = true;
}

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

    IniFile ini;
    QString iniError;
    if (!ini.read(s.sourceFile, &iniError)) {
        s.error = QStringLiteral("O arquivo de configuração %1 está malformado (%2).").arg(s.sourceFile, iniError);
        return s;
    }
    auto text = [&](const char* key, QString& target) {
        if (ini.contains(kSection, QLatin1String(key)))
            target = ini.value(kSection, QLatin1String(key)).trimmed();
    };
    text("protocol", s.protocol);
    text("host", s.host);
    text("socket", s.socket);
    if (!s.socket.isEmpty() && !PlatformDefaults::unixSockets()) {
        // A local server on Windows is reached over TCP (host=localhost) as any other.
        s.error = QStringLiteral("A chave \"socket\" do arquivo de configuração %1 indica um socket Unix, que "
                                 "não existe no Windows. Apague-a e use host=localhost (e port, se não for 3306).")
                      .arg(s.sourceFile);
        return s;
    }
    text("database", s.database);
    text("catalog", s.catalog);
    text("user", s.user);
    text("library", s.library);
    text("tls_ca", s.tlsCa);
    if (s.library.isEmpty())
        s.library = defaultLibrary();

    QString error;
    const QString& source = s.sourceFile;
    if (!readInt(ini, source, "port", s.port, 1, 65535, error) || !readBool(ini, source, "compress", s.compress, error)
        || !readInt(ini, source, "connect_timeout", s.connectTimeout, 1, 3600, error)
        || !readInt(ini, source, "read_timeout", s.readTimeout, 1, 86400, error)
        || !readInt(ini, source, "write_timeout", s.writeTimeout, 1, 86400, error)) {
        s.error = error;
        return s;
    }
    QString serversError;
    s.servers(&serversError);
    if (!serversError.isEmpty()) {
        s.error = QStringLiteral("Valor inválido para \"host\" no arquivo de configuração %1: %2.")
                      .arg(s.sourceFile, serversError);
        return s;
    }

    const QString tls = ini.value(kSection, QStringLiteral("tls")).trimmed().toLower();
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

    const QString audit = ini.value(kSection, QStringLiteral("audit")).trimmed().toLower();
    if (audit == QLatin1String("required"))
        s.auditRequired = true;
    else if (!audit.isEmpty() && audit != QLatin1String("optional")) {
        s.error = QStringLiteral("Valor inválido para \"audit\" no arquivo de configuração %1 "
                                 "(use optional ou required).")
                      .arg(s.sourceFile);
        return s;
    }

    // Not trimmed: a password is exactly what was written (its outer blanks quoted).
    const QString password = ini.value(kSection, QStringLiteral("password"));
    if (!password.isEmpty()) {
        // Like libpq's password file: a secret that others can read is not used at all.
        if (PrivateFile::readableByOthers(s.sourceFile)) {
            s.error = QStringLiteral("O arquivo de configuração %1 contém a senha do banco e pode ser lido "
                                     "por outros usuários; a senha não foi usada.\n"
                                     "Corrija com: %2")
                          .arg(s.sourceFile, PrivateFile::fixCommand(s.sourceFile));
            return s;
        }
        s.password = password;
    }
    return s;
}
