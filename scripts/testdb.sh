#!/usr/bin/env bash
# Throwaway MariaDB server for tests and demos, living entirely inside DIR.
#
#   testdb.sh start DIR [--demo] [--sql-mode MODE] [--tcp] [--tls]
#   testdb.sh stop DIR
#   testdb.sh restart DIR   (the server of an earlier start, on the same data, user and
#                            settings; also after it was killed)
#
# start leaves behind DIR/tarvelo.ini (connection for the program, mode 0600)
# and DIR/env (TARVELO_TEST_* variables for the test programs).
#
# --tcp also listens on a free TCP port of 127.0.0.1 (TARVELO_TEST_TCP_PORT in DIR/env);
# the INI keeps using the socket.
#
# --tls also makes a private CA and a server certificate for localhost and 127.0.0.1
# (DIR/tls/), and listens on a free TCP port of 127.0.0.1 besides the socket; the INI then
# names the CA (tls_ca) and the env the port. For the refusal tests it also leaves a second
# CA (other-ca.pem) and a certificate of the right CA made for another host name.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Marks a directory as ours, so start may wipe an old data dir without any
# risk of deleting somebody's real database.
marker=.tarvelo-testdb
# shellcheck source=lib/servers.sh
. "$repo/scripts/lib/servers.sh"

usage() {
    echo "uso: $0 start DIR [--demo] [--sql-mode MODE] [--tcp] [--tls]" >&2
    echo "     $0 stop DIR" >&2
    echo "     $0 restart DIR" >&2
    exit 2
}

die() {
    echo "testdb.sh: $*" >&2
    exit 1
}

# Prints the pid of the server of DIR when it is running, nothing otherwise.
# Checks the process really is a mariadbd so a recycled pid is never killed.
server_pid() {
    live_server_pid "$1/mysqld.pid" "$1/launch.pid"
}

# Stops the server of DIR, if one runs, and waits for it to be gone.
stop_server() {
    local dir=$1 pid
    pid=$(server_pid "$dir")
    if [[ -n "$pid" ]]; then
        stop_pids testdb.sh "$pid"
    fi
    rm -f "$dir/mysqld.pid" "$dir/launch.pid"
}

do_stop() {
    local dir=$1
    [[ -d "$dir" ]] || return 0
    stop_server "$dir"
    rm -f "$dir/server.args"
    if [[ -s "$dir/socket_dir" ]]; then
        local sdir
        sdir=$(<"$dir/socket_dir")
        # Only ever remove a directory we made ourselves under /tmp.
        if [[ "$sdir" == /tmp/tarvelo-* && -d "$sdir" ]]; then
            rm -rf -- "$sdir"
        fi
        rm -f "$dir/socket_dir"
    fi
}

# Starts mariadbd with the given arguments and waits until it answers on SOCK.
# Returns 1 (server stopped, logs left in DIR) when it does not come up.
launch_server() {
    local dir=$1 sock=$2
    shift 2
    # setsid detaches from our session so the server outlives this script and
    # does not get the terminal's SIGINT meant for the foreground program.
    setsid nohup mariadbd "$@" </dev/null >"$dir/mysqld.out" 2>&1 &
    echo $! >"$dir/launch.pid"

    local i ok=0
    for ((i = 0; i < 120; i++)); do
        if mariadb-admin --no-defaults --socket="$sock" -uroot \
            --connect-timeout=2 ping >/dev/null 2>&1; then
            ok=1
            break
        fi
        if [[ -z $(server_pid "$dir") ]] && ! kill -0 "$(<"$dir/launch.pid")" 2>/dev/null; then
            break # died, no point waiting
        fi
        sleep 0.5
    done
    if ((!ok)); then
        stop_server "$dir"
        return 1
    fi
}

launch_failed() {
    local dir=$1
    echo "testdb.sh: o servidor não respondeu; log de erros:" >&2
    cat "$dir/error.log" "$dir/mysqld.out" >&2 2>/dev/null || true
    do_stop "$dir"
    exit 1
}

do_restart() {
    local dir=$1
    [[ -s "$dir/server.args" && -e "$dir/$marker" ]] || die "nenhum servidor iniciado por testdb.sh em $dir"
    local saved=()
    mapfile -d '' saved <"$dir/server.args"
    local sock=${saved[0]}
    stop_server "$dir"
    # stop_server leaves the socket's directory, but a crash may have left the socket file.
    mkdir -p "$(dirname "$sock")"
    rm -f "$sock"
    launch_server "$dir" "$sock" "${saved[@]:1}" || launch_failed "$dir"
    echo "testdb.sh: servidor reiniciado em $sock" >&2
}

# A private CA, a server certificate for localhost and 127.0.0.1 signed by it, and for the
# tests that must be refused: another CA, and a certificate of this CA for another host name.
make_certificates() {
    local tls=$1
    rm -rf -- "$tls"
    mkdir -p "$tls"
    (
        cd "$tls"
        umask 077
        local subj_ca="/O=Tarvelo testes/CN=CA de testes do Tarvelo"
        openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "$subj_ca" \
            -keyout ca-key.pem -out ca.pem 2>/dev/null
        openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/O=Outra/CN=Outra CA" \
            -keyout other-ca-key.pem -out other-ca.pem 2>/dev/null
        local name
        for name in server otherhost; do
            local san="DNS:localhost,IP:127.0.0.1" cn=localhost
            if [[ $name == otherhost ]]; then
                san="DNS:outro-servidor.invalid"
                cn=outro-servidor.invalid
            fi
            openssl req -newkey rsa:2048 -nodes -subj "/O=Tarvelo testes/CN=$cn" \
                -keyout "$name-key.pem" -out "$name.csr" 2>/dev/null
            printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" >"$name.ext"
            openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 30 \
                -extfile "$name.ext" -out "$name-cert.pem" 2>/dev/null
            rm -f "$name.csr" "$name.ext"
        done
        rm -f ca-key.pem other-ca-key.pem ca.srl
        # The server reads its key as the user it runs as; the CA files are public anyway.
        chmod 644 ca.pem other-ca.pem server-cert.pem otherhost-cert.pem
    ) || die "falha ao criar os certificados com openssl"
}

do_start() {
    local dir=$1 demo=$2 sql_mode_set=$3 sql_mode=$4 tls=${5:-0} tcp=${6:-0}
    if ((tls)); then tcp=1; fi

    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)

    if [[ -e "$dir/data" && ! -e "$dir/$marker" ]]; then
        die "$dir/data existe e não foi criado por testdb.sh, recusando apagar"
    fi
    # A previous run may have been killed before stopping its server.
    do_stop "$dir"
    rm -rf -- "$dir/data"
    rm -f "$dir/error.log" "$dir/install.log" "$dir/mysqld.out" "$dir/tarvelo.ini" "$dir/env"
    : >"$dir/$marker"

    # sun_path holds 108 bytes including the terminating NUL.
    local sock="$dir/mysqld.sock"
    if ((${#sock} > 100)); then
        local sdir
        sdir=$(mktemp -d /tmp/tarvelo-XXXXXX)
        echo "$sdir" >"$dir/socket_dir"
        sock="$sdir/mysqld.sock"
    fi

    # Temporary tables in a folder of this server's own: in the shared /tmp, servers set up at
    # the same moment (parallel test programs, other checkouts) trip over each other's files.
    mkdir -p "$dir/tmp"
    if ! mariadb-install-db --no-defaults --datadir="$dir/data" --user=root --tmpdir="$dir/tmp" \
        --auth-root-authentication-method=normal --skip-test-db \
        >"$dir/install.log" 2>&1; then
        cat "$dir/install.log" >&2
        die "mariadb-install-db falhou"
    fi

    local tls_args=() port=""
    if ((tls)); then
        make_certificates "$dir/tls"
        tls_args=(--ssl-ca="$dir/tls/ca.pem" --ssl-cert="$dir/tls/server-cert.pem" --ssl-key="$dir/tls/server-key.pem")
    fi
    local args=(
        --no-defaults --datadir="$dir/data" --socket="$sock"
        --pid-file="$dir/mysqld.pid" "${tls_args[@]}" --user=root --tmpdir="$dir/tmp"
        --log-error="$dir/error.log"
        --innodb-buffer-pool-size=256M --innodb-flush-log-at-trx-commit=2
        --skip-log-bin
        # As a DBA has it to see which program holds a session (session_connect_attrs).
        --performance-schema=ON
        --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci
        # For an account that logs in through a client plugin (client_ed25519) of the client library.
        --plugin-load-add=auth_ed25519
    )
    # An empty mode is a legitimate choice (the most permissive one).
    if ((sql_mode_set)); then
        args+=(--sql-mode="$sql_mode")
    fi
    # Another program may take the port between the choice and the bind: then try another.
    local attempt network
    for ((attempt = 1; ; attempt++)); do
        network=(--skip-networking)
        if ((tcp)); then
            port=$(free_ports 1)
            network=(--bind-address=127.0.0.1 --port="$port")
        fi
        # Kept for restart, which brings the same server back on the same data.
        printf '%s\0' "$sock" "${args[@]}" "${network[@]}" >"$dir/server.args"
        rm -f "$dir/error.log"
        if launch_server "$dir" "$sock" "${args[@]}" "${network[@]}"; then
            break
        fi
        if ! ((tcp && attempt < 5)) || ! grep -q "Address already in use" "$dir/error.log" 2>/dev/null; then
            launch_failed "$dir"
        fi
    done

    local root_sql=(mariadb --no-defaults --socket="$sock" -uroot --default-character-set=utf8mb4)
    local password
    # Beginning with "@@", a shape that QSettings' own reading would have changed (to "@..."): every
    # test that logs in proves that the password reaches the server exactly as the file writes it.
    password="@@$(random_password)"

    # The password only ever travels on stdin, never in argv.
    if ! printf '%s\n' \
        "CREATE DATABASE quelvaris CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;" \
        "CREATE USER 'quelvaris'@'localhost' IDENTIFIED BY '$password';" \
        "GRANT ALL ON \`quelvaris\`.* TO 'quelvaris'@'localhost';" \
        "GRANT ALL ON \`t\\_%\`.* TO 'quelvaris'@'localhost';" \
        "GRANT CREATE, DROP ON *.* TO 'quelvaris'@'localhost';" \
        "CREATE USER 'quelvaris'@'127.0.0.1' IDENTIFIED BY '$password';" \
        "GRANT ALL ON \`quelvaris\`.* TO 'quelvaris'@'127.0.0.1';" \
        "GRANT ALL ON \`t\\_%\`.* TO 'quelvaris'@'127.0.0.1';" \
        "GRANT CREATE, DROP ON *.* TO 'quelvaris'@'127.0.0.1';" \
        "CREATE USER 'quelvaris_ed25519'@'localhost' IDENTIFIED VIA ed25519 USING PASSWORD('$password');" \
        "GRANT ALL ON \`t\\_%\`.* TO 'quelvaris_ed25519'@'localhost';" \
        "CREATE USER 'quelvaris_ed25519'@'127.0.0.1' IDENTIFIED VIA ed25519 USING PASSWORD('$password');" \
        "GRANT ALL ON \`t\\_%\`.* TO 'quelvaris_ed25519'@'127.0.0.1';" \
        | "${root_sql[@]}"; then
        do_stop "$dir"
        die "falha ao criar o banco quelvaris"
    fi

    local files=("$repo/db/schema.sql")
    if ((demo)); then files+=("$repo/db/demo.sql"); fi
    local f
    for f in "${files[@]}"; do
        if ! "${root_sql[@]}" quelvaris <"$f"; then
            do_stop "$dir"
            die "falha ao carregar $f"
        fi
    done

    (
        umask 077
        cat >"$dir/tarvelo.ini" <<INI
[database]
socket=$sock
database=quelvaris
user=quelvaris
password=$password
library=libmariadb.so.3
compress=false
connect_timeout=5
read_timeout=30
INI
        if ((tls)); then
            printf 'tls_ca=%s\n' "$dir/tls/ca.pem" >>"$dir/tarvelo.ini"
        fi
        chmod 600 "$dir/tarvelo.ini"
    )
    {
        printf 'TARVELO_TEST_SOCKET=%q\n' "$sock"
        printf 'TARVELO_TEST_ROOT_USER=root\n'
        printf 'TARVELO_TEST_DIR=%q\n' "$dir"
        printf 'TARVELO_CONFIG=%q\n' "$dir/tarvelo.ini"
        if ((tcp)); then
            printf 'TARVELO_TEST_TCP_PORT=%q\n' "$port"
        fi
        if ((tls)); then
            printf 'TARVELO_TEST_TLS_PORT=%q\n' "$port"
            printf 'TARVELO_TEST_TLS_DIR=%q\n' "$dir/tls"
        fi
    } >"$dir/env"

    echo "testdb.sh: servidor pronto em $sock (config: $dir/tarvelo.ini)" >&2
}

(($# >= 2)) || usage
cmd=$1
dir=$2
shift 2
[[ -n "$dir" ]] || usage

case "$cmd" in
start)
    demo=0
    sql_mode_set=0
    sql_mode=""
    tls=0
    tcp=0
    while (($#)); do
        case "$1" in
        --demo) demo=1 ;;
        --tcp) tcp=1 ;;
        --tls) tls=1 ;;
        --sql-mode)
            (($# >= 2)) || usage
            sql_mode=$2
            sql_mode_set=1
            shift
            ;;
        --sql-mode=*)
            sql_mode=${1#--sql-mode=}
            sql_mode_set=1
            ;;
        *) usage ;;
        esac
        shift
    done
    do_start "$dir" "$demo" "$sql_mode_set" "$sql_mode" "$tls" "$tcp"
    ;;
stop)
    (($# == 0)) || usage
    [[ "$dir" == /* ]] || dir="$PWD/$dir"
    do_stop "$dir"
    ;;
restart)
    (($# == 0)) || usage
    [[ "$dir" == /* ]] || dir="$PWD/$dir"
    do_restart "$dir"
    ;;
*) usage ;;
esac
