#pragma once

#include <QByteArrayList>
#include <QList>
#include <QString>
#include <mysql.h>

// The MySQL client library, loaded at run time from the file the connection settings name,
// so a vendor can ship whichever compatible client its server needs.
class ClientLibrary
{
public:
    // Loads (once per resolved file) and returns the library; raises EDatabaseError naming the file.
    static ClientLibrary& load(const QString& location);

    QString fileName;
    // Where the library's plugins are (caching_sha2_password, ...) when it needs to be told; empty
    // when it knows.
    QString pluginDir;

    // Every row of a stored result, each cell as the server sent it (a null cell is a null
    // array); frees the result.
    QList<QByteArrayList> takeRows(MYSQL_RES* result) const;

    decltype(&::mysql_init) init = nullptr;
    decltype(&::mysql_options) options = nullptr;
    decltype(&::mysql_options4) options4 = nullptr;
    decltype(&::mysql_real_connect) real_connect = nullptr;
    decltype(&::mysql_close) close = nullptr;
    decltype(&::mysql_real_query) real_query = nullptr;
    decltype(&::mysql_use_result) use_result = nullptr;
    decltype(&::mysql_store_result) store_result = nullptr;
    decltype(&::mysql_free_result) free_result = nullptr;
    decltype(&::mysql_fetch_row) fetch_row = nullptr;
    decltype(&::mysql_fetch_lengths) fetch_lengths = nullptr;
    decltype(&::mysql_fetch_fields) fetch_fields = nullptr;
    decltype(&::mysql_num_fields) num_fields = nullptr;
    decltype(&::mysql_field_count) field_count = nullptr;
    decltype(&::mysql_affected_rows) affected_rows = nullptr;
    decltype(&::mysql_insert_id) insert_id = nullptr;
    decltype(&::mysql_errno) errno_ = nullptr;
    decltype(&::mysql_error) error = nullptr;
    decltype(&::mysql_commit) commit = nullptr;
    decltype(&::mysql_rollback) rollback = nullptr;
    decltype(&::mysql_real_escape_string) real_escape_string = nullptr;
    decltype(&::mysql_next_result) next_result = nullptr;
    decltype(&::mysql_get_ssl_cipher) get_ssl_cipher = nullptr;
    decltype(&::mysql_thread_id) thread_id = nullptr;
    decltype(&::mysql_get_server_info) get_server_info = nullptr;
    decltype(&::mysql_get_server_version) get_server_version = nullptr;
    decltype(&::mariadb_get_infov) get_infov = nullptr;

private:
    ClientLibrary() = default;
};
