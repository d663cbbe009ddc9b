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
#include <iterator>
#include <variant>

QString SessionSettings::DefaultLibrary()
{
    return PlatformDefaults::clientLibrary();
}

QString ConnectionSettings::DefaultFile()
{
    const QString fromEnv = qEnvironmentVariable("TARVELO_CONFIG");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QDir(PlatformDefaults::settingsFolder()).filePath(QStringLiteral("tarvelo.ini"));
}

QString SessionSettings::TlsName(Tls tls)
{
    return tls == Tls::Verify ? QStringLiteral("verify") : tls == Tls::Required ? QStringLiteral("required")
                                                                                : QStringLiteral("off");
}

QString SessionSettings::Server::name() const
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

QList<SessionSettings::Server> SessionSettings::Servers(QString* error) const
{
    return ParseServers(host, port, error);
}

QList<SessionSettings::Server> SessionSettings::ParseServers(const QString& host, int defaultPort, QString* error)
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

using Tls = SessionSettings::Tls;

// When the first-run dialog's file holds a key: the others keep their defaults.
enum class Written {
    Never,
    Always,
    IfSet,         // a text that is not empty
    Password,      // a password that is not empty, or one the file is to hold even empty (passwordInFile)
    WithoutSocket, // the TCP address, which a socket replaces
};

// One key of the settings file. The member's type says how its text is read and written:
// a text (trimmed unless `exact`), a number within [minimum, maximum], a yes/no, the TLS mode;
// the members of ConnectionSettings (audit, motivo) are the keys that do not define the session.
struct Key
{
    const char* name;
    std::variant<QString SessionSettings::*, int SessionSettings::*, bool SessionSettings::*, Tls SessionSettings::*,
                 bool ConnectionSettings::*, ConnectionSettings::ReasonPrompt ConnectionSettings::*>
        member;
    Written written = Written::Never;
    int minimum = 0;
    int maximum = 0;
    bool exact = false;
};

// In the order a file's errors are reported and the first-run dialog writes its keys.
const Key kKeys[] = {
    {"socket", &SessionSettings::socket, Written::IfSet},
    {"host", &SessionSettings::host, Written::WithoutSocket},
    {"port", &SessionSettings::port, Written::WithoutSocket, 1, 65535},
    {"database", &SessionSettings::database, Written::Always},
    {"user", &SessionSettings::user, Written::Always},
    // A password is exactly what was written (its outer blanks quoted).
    {"password", &SessionSettings::password, Written::Password, 0, 0, true},
    {"library", &SessionSettings::library},
    {"compress", &SessionSettings::compress},
    {"connect_timeout", &SessionSettings::connectTimeout, Written::Never, 1, 3600},
    {"read_timeout", &SessionSettings::readTimeout, Written::Never, 1, 86400},
    {"write_timeout", &SessionSettings::writeTimeout, Written::Never, 1, 86400},
    {"tls", &SessionSettings::tls, Written::Always},
    {"tls_ca", &SessionSettings::tlsCa, Written::IfSet},
    {"audit", &ConnectionSettings::auditRequired},
    {"motivo", &ConnectionSettings::reasonPrompt},
};

template <typename T>
bool sameIn(const SessionSettings& a, const SessionSettings& b, T SessionSettings::*member)
{
    return a.*member == b.*member;
}

template <typename T>
bool sameIn(const SessionSettings&, const SessionSettings&, T ConnectionSettings::*)
{
    return true;
}

QString invalid(const Key& key, const QString& file)
{
    return QStringLiteral("Valor inválido para \"%1\" no arquivo de configuração %2.")
        .arg(QLatin1String(key.name), file);
}

// Reads one key's text into its member; an absent key keeps the default. False, with the
// reason in `error`, when the text is not a value of the key.
bool readKey(const Key& key, const QString& text, const QString& file, ConnectionSettings& s, QString& error)
{
    const QString value = key.exact ? text : text.trimmed();
    const QString word = value.toLower();
    if (const auto member = std::get_if<QString SessionSettings::*>(&key.member)) {
        s.*(*member) = value;
    } else if (const auto member = std::get_if<int SessionSettings::*>(&key.member)) {
        bool ok = false;
        const int number = value.toInt(&ok);
        if (!ok || number < key.minimum || number > key.maximum) {
            error = invalid(key, file);
            return false;
        }
        s.*(*member) = number;
    } else if (const auto member = std::get_if<bool SessionSettings::*>(&key.member)) {
        if (word == QLatin1String("true") || word == QLatin1String("yes") || word == QLatin1String("1")
            || word == QLatin1String("sim")) {
            s.*(*member) = true;
        } else if (word == QLatin1String("false") || word == QLatin1String("no") || word == QLatin1String("0")
                   || word == QLatin1String("nao") || word == QStringLiteral("não")) {
            s.*(*member) = false;
        } else {
            error = invalid(key, file);
            return false;
        }
    } else if (const auto member = std::get_if<Tls SessionSettings::*>(&key.member)) {
        if (word == QLatin1String("off") || word.isEmpty())
            s.*(*member) = Tls::Off;
        else if (word == QLatin1String("required"))
            s.*(*member) = Tls::Required;
        else if (word == QLatin1String("verify"))
            s.*(*member) = Tls::Verify;
        else {
            error = QStringLiteral("Valor inválido para \"%1\" no arquivo de configuração %2 "
                                   "(use off, required ou verify).")
                        .arg(QLatin1String(key.name), file);
            return false;
        }
    } else if (const auto member = std::get_if<bool ConnectionSettings::*>(&key.member)) {
        if (word == QLatin1String("required"))
            s.*(*member) = true;
        else if (word.isEmpty() || word == QLatin1String("optional"))
            s.*(*member) = false;
        else {
            error = QStringLiteral("Valor inválido para \"%1\" no arquivo de configuração %2 "
                                   "(use optional ou required).")
                        .arg(QLatin1String(key.name), file);
            return false;
        }
    } else if (const auto member = std::get_if<ConnectionSettings::ReasonPrompt ConnectionSettings::*>(&key.member)) {
        using Prompt = ConnectionSettings::ReasonPrompt;
        if (word.isEmpty() || word == QLatin1String("nao") || word == QStringLiteral("não"))
            s.*(*member) = Prompt::Off;
        else if (word == QLatin1String("opcional"))
            s.*(*member) = Prompt::Optional;
        else if (word == QLatin1String("obrigatorio") || word == QStringLiteral("obrigatório"))
            s.*(*member) = Prompt::Required;
        else {
            error = QStringLiteral("Valor inválido para \"%1\" no arquivo de configuração %2 "
                                   "(use nao, opcional ou obrigatorio).")
                        .arg(QLatin1String(key.name), file);
            return false;
        }
    }
    return true;
}

// A value that IniFile reads back as the same one text: quoted, so semicolons, "#", a leading
// "@" and outer blanks stay part of it. Every backslash is doubled, although most would be kept
// alone: one before "t", "n", "x" or the closing quote would start an escape.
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

// The line the first-run dialog writes for one key, or nothing when the key keeps its default.
QByteArray writeKey(const Key& key, const ConnectionSettings& s)
{
    switch (key.written) {
    case Written::Never:
        return QByteArray();
    case Written::WithoutSocket:
        if (!s.socket.isEmpty())
            return QByteArray();
        break;
    case Written::Password:
        if (s.password.isEmpty() && !s.passwordInFile)
            return QByteArray();
        break;
    case Written::IfSet:
    case Written::Always:
        break;
    }
    QByteArray line;
    if (const auto member = std::get_if<QString SessionSettings::*>(&key.member)) {
        if (key.written == Written::IfSet && (s.*(*member)).isEmpty())
            return QByteArray();
        line = iniValue(key.name, s.*(*member));
    } else if (const auto member = std::get_if<int SessionSettings::*>(&key.member)) {
        line = QByteArray(key.name) + '=' + QByteArray::number(s.*(*member)) + '\n';
    } else if (const auto member = std::get_if<bool SessionSettings::*>(&key.member)) {
        line = QByteArray(key.name) + '=' + (s.*(*member) ? "true" : "false") + '\n';
    } else if (const auto member = std::get_if<Tls SessionSettings::*>(&key.member)) {
        line = QByteArray(key.name) + '=' + SessionSettings::TlsName(s.*(*member)).toLatin1() + '\n';
    } else if (const auto member = std::get_if<bool ConnectionSettings::*>(&key.member)) {
        line = QByteArray(key.name) + '=' + (s.*(*member) ? "required" : "optional") + '\n';
    }
    return line;
}

} // namespace

bool SessionSettings::operator==(const SessionSettings& other) const
{
    return std::all_of(std::begin(kKeys), std::end(kKeys), [&](const Key& key) {
        return std::visit([&](auto member) { return sameIn(*this, other, member); }, key.member);
    });
}

bool ConnectionSettings::Exists(const QString& file)
{
    const QFileInfo info(file.isEmpty() ? DefaultFile() : file);
    // A dangling link counts as well: writing through it would put the password somewhere else.
    return info.exists() || info.isSymLink();
}

void ConnectionSettings::Save(const QString& file) const
{
    const QString target = file.isEmpty() ? DefaultFile() : file;
    if (Exists(target))
        throw Exception(QStringLiteral("O arquivo de configuração %1 já existe e não foi alterado.").arg(target));

    QByteArray text = "[database]\n";
    for (const Key& key : kKeys)
        text += writeKey(key, *this);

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
        if (Exists(target))
            throw Exception(QStringLiteral("O arquivo de configuração %1 já existe e não foi alterado.").arg(target));
        throw Exception(cannotWrite.arg(target, out.errorString()));
    }
    renamed = true;
}

ConnectionSettings ConnectionSettings::Load(const QString& file)
{
    ConnectionSettings s;
    s.sourceFile = file.isEmpty() ? DefaultFile() : file;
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
    s.passwordInFile = ini.contains(kSection, QStringLiteral("password"));
    for (const Key& key : kKeys) {
        if (!ini.contains(kSection, QLatin1String(key.name)))
            continue;
        QString error;
        if (!readKey(key, ini.value(kSection, QLatin1String(key.name)), s.sourceFile, s, error)) {
            s.error = error;
            return s;
        }
        if (qstrcmp(key.name, "socket") == 0 && !s.socket.isEmpty() && !PlatformDefaults::unixSockets()) {
            // A local server on Windows is reached over TCP (host=localhost) as any other.
            s.error = QStringLiteral("A chave \"socket\" do arquivo de configuração %1 indica um socket Unix, que "
                                     "não existe no Windows. Apague-a e use host=localhost (e port, se não for 3306).")
                          .arg(s.sourceFile);
            return s;
        }
    }
    if (s.library.isEmpty())
        s.library = DefaultLibrary();
    QString serversError;
    s.Servers(&serversError);
    if (!serversError.isEmpty()) {
        s.error = QStringLiteral("Valor inválido para \"host\" no arquivo de configuração %1: %2.")
                      .arg(s.sourceFile, serversError);
        return s;
    }
    // Like libpq's password file: a secret that others can read is not used at all.
    if (!s.password.isEmpty() && PrivateFile::readableByOthers(s.sourceFile)) {
        s.password.clear();
        s.error = QStringLiteral("O arquivo de configuração %1 contém a senha do banco e pode ser lido "
                                 "por outros usuários; a senha não foi usada.\n"
                                 "Corrija com: %2")
                      .arg(s.sourceFile, PrivateFile::fixCommand(s.sourceFile));
        return s;
    }
    return s;
}
