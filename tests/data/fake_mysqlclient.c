/* A stand-in for a client library that is not MariaDB Connector/C 3: it exports the mysql_*
 * names the program binds, and every one of them aborts, so a test that loads it proves the
 * program refused it before calling anything but the version. */
#include <stdlib.h>

#define FAKE(name) \
    void name(void) { abort(); }

FAKE(mysql_init)
FAKE(mysql_options)
FAKE(mysql_options4)
FAKE(mysql_real_connect)
FAKE(mysql_close)
FAKE(mysql_real_query)
FAKE(mysql_use_result)
FAKE(mysql_store_result)
FAKE(mysql_free_result)
FAKE(mysql_fetch_row)
FAKE(mysql_fetch_lengths)
FAKE(mysql_fetch_fields)
FAKE(mysql_num_fields)
FAKE(mysql_field_count)
FAKE(mysql_affected_rows)
FAKE(mysql_insert_id)
FAKE(mysql_errno)
FAKE(mysql_error)
FAKE(mysql_commit)
FAKE(mysql_rollback)
FAKE(mysql_real_escape_string)
FAKE(mysql_next_result)
FAKE(mysql_get_ssl_cipher)

#ifdef FAKE_MARIADB_NAMES
FAKE(mariadb_get_infov)
FAKE(mariadb_cancel)
#endif

unsigned long mysql_get_client_version(void)
{
    return FAKE_CLIENT_VERSION;
}
