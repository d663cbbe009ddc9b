/*
 * Turns the configured library location into a table of callable MySQL functions. A location is
 * resolved to a file name, the file is opened, checked to be Connector/C 3, and only then are its
 * exported functions bound to the ClientLibrary fields. The finished object stays in a
 * function-local map, so later loads of the same name reuse it and callers hold plain references.
 * Any failure before that raises EDatabaseError of kind ClientLibrary. Result reading uses the
 * bound pointers, so it needs a loaded object.
 */
#include "ClientLibrary.h"

#include "Exception.h"
#include "PlatformDefaults.h"
#include "SharedLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <map>
#include <memory>

namespace {

// A bare file name is looked for beside the program first, as the vendor ships it there,
// then wherever the system's loader looks.
QString resolve(const QString& location)
{
    // Anything with a folder part, relative or absolute, is taken as given: for "lib/x.so"
    // fileName() gives "x.so", which differs.
    if (QFileInfo(location).fileName() != location)
        return location;
    // applicationDirPath() needs an existing application object; without one the bare name goes
    // straight to the loader.
    if (QCoreApplication::instance()) {
        const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(location);
        if (QFileInfo::exists(beside))
            return beside;
    }
    return location;
}

// F is deduced from the field, so the cast trusts that the field's declared type and the symbol
// string name the same function. The compiler can't check that pairing.
template <typename F>
void bind(const SharedLibrary& library, const QString& file, F& target, const char* symbol)
{
    void* address = library.symbol(symbol);
    if (!address)
        throw EDatabaseError(QStringLiteral("O arquivo \"%1\" não é uma biblioteca cliente do MySQL "
                                            "(função %2 ausente).")
                                 .arg(file, QLatin1String(symbol)),
                             EDatabaseError::Kind::ClientLibrary);
    target = reinterpret_cast<F>(address);
}

// The program is compiled against MariaDB Connector/C 3's headers: its option numbers and the
// layout of its structures. Another client library that exports the same mysql_* names (MySQL's
// libmysqlclient) numbers its options differently, so a "reconnect off" would land on another
// option, and reads its structures differently. Only Connector/C exports the mariadb_* functions,
// and it reports its own version as 3xxxx; nothing else of the library runs before both agree.
void checkConnectorC(const SharedLibrary& library, const QString& file)
{
    // Always throws, so the code after each call can rely on the failed condition being false.
    auto refuse = [&](const QString& why) {
        throw EDatabaseError(QStringLiteral("O arquivo \"%1\" não é a biblioteca cliente MariaDB Connector/C 3 (%2).\n"
                                            "O Tarvelo funciona somente com ela: libmariadb.so.3 no Linux, "
                                            "libmariadb.dll no Windows. Indique-a na chave \"library\" da "
                                            "configuração.")
                                 .arg(file, why),
                             EDatabaseError::Kind::ClientLibrary);
    };
    if (!library.symbol("mariadb_get_infov") || !library.symbol("mariadb_cancel"))
        refuse(QStringLiteral("faltam as funções mariadb_*"));
    using VersionFunction = unsigned long (*)();
    auto version = reinterpret_cast<VersionFunction>(library.symbol("mysql_get_client_version"));
    if (!version)
        refuse(QStringLiteral("falta a função mysql_get_client_version"));
    const unsigned long id = version();
    // The number packs major * 10000 + minor * 100 + patch: 30308 is 3.3.8 and passes, while 80036
    // is refused as "versão 8.0.36".
    if (id < 30000 || id >= 40000)
        refuse(QStringLiteral("versão %1.%2.%3").arg(id / 10000).arg(id / 100 % 100).arg(id % 100));
}

} // namespace

ClientLibrary& ClientLibrary::load(const QString& location)
{
    static std::map<QString, std::unique_ptr<ClientLibrary>> loaded;
    // The map key is the resolved name, so an empty location and the platform default written out
    // share one entry.
    const QString file = resolve(location.isEmpty() ? PlatformDefaults::clientLibrary() : location);
    auto found = loaded.find(file);
    if (found != loaded.end())
        return *found->second;

    SharedLibrary library;
    QString why;
    if (!library.open(file, &why))
        throw EDatabaseError(
            QStringLiteral("Não foi possível carregar a biblioteca cliente do MySQL \"%1\": %2").arg(file, why),
            EDatabaseError::Kind::ClientLibrary);

    // The constructor is private, which std::make_unique could not call.
    std::unique_ptr<ClientLibrary> lib(new ClientLibrary);
    lib->fileName = file;
    lib->pluginDir = library.pluginFolder();
    // Before the binds, because another client exports most of the same names and would otherwise
    // be reported only as lacking one function.
    checkConnectorC(library, file);
    bind(library, file, lib->init, "mysql_init");
    bind(library, file, lib->options, "mysql_options");
    bind(library, file, lib->options4, "mysql_options4");
    bind(library, file, lib->real_connect, "mysql_real_connect");
    bind(library, file, lib->close, "mysql_close");
    bind(library, file, lib->real_query, "mysql_real_query");
    bind(library, file, lib->use_result, "mysql_use_result");
    bind(library, file, lib->store_result, "mysql_store_result");
    bind(library, file, lib->free_result, "mysql_free_result");
    bind(library, file, lib->fetch_row, "mysql_fetch_row");
    bind(library, file, lib->fetch_lengths, "mysql_fetch_lengths");
    bind(library, file, lib->fetch_fields, "mysql_fetch_fields");
    bind(library, file, lib->num_fields, "mysql_num_fields");
    bind(library, file, lib->field_count, "mysql_field_count");
    bind(library, file, lib->affected_rows, "mysql_affected_rows");
    bind(library, file, lib->insert_id, "mysql_insert_id");
    bind(library, file, lib->errno_, "mysql_errno");
    bind(library, file, lib->error, "mysql_error");
    bind(library, file, lib->commit, "mysql_commit");
    bind(library, file, lib->rollback, "mysql_rollback");
    bind(library, file, lib->real_escape_string, "mysql_real_escape_string");
    bind(library, file, lib->next_result, "mysql_next_result");
    bind(library, file, lib->get_ssl_cipher, "mysql_get_ssl_cipher");
    bind(library, file, lib->thread_id, "mysql_thread_id");
    bind(library, file, lib->get_server_info, "mysql_get_server_info");
    bind(library, file, lib->get_server_version, "mysql_get_server_version");
    bind(library, file, lib->get_infov, "mariadb_get_infov");
    // The bound pointers must outlive this local SharedLibrary, so it gives up the library here,
    // once nothing more can be refused. A throw above leaves no map entry, and the next call tries
    // again.
    library.release();
    // Taken before the move empties lib; the object itself stays at the same address under the
    // map's ownership.
    ClientLibrary& result = *lib;
    loaded.emplace(file, std::move(lib));
    return result;
}

// The result must not be null: callers such as SessionOpener::sideRows test it first. An empty
// result gives an empty list.
QList<QByteArrayList> ClientLibrary::takeRows(MYSQL_RES* result) const
{
    QList<QByteArrayList> rows;
    const unsigned int columns = num_fields(result);
    while (MYSQL_ROW row = fetch_row(result)) {
        // The lengths belong to the row just fetched, so they are asked for again on each pass.
        const unsigned long* lengths = fetch_lengths(result);
        QByteArrayList cells;
        cells.reserve(qsizetype(columns));
        // The explicit length keeps cells with zero bytes whole, and the copy lets them survive
        // free_result. An empty string becomes an empty but non-null array, distinct from SQL
        // NULL.
        for (unsigned int c = 0; c < columns; ++c)
            cells << (row[c] ? QByteArray(row[c], qsizetype(lengths[c])) : QByteArray());
        rows << cells;
    }
    free_result(result);
    return rows;
}
