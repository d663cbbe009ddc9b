#!/usr/bin/env bash
# Benchmark at a vendor's scale: builds the benchmark, starts its own throwaway MariaDB in
# build/benchdb (never the test server), seeds it (1,000,000 customers unless told) and
# prints the table; CSV and Markdown copies go to bench/results/.
#
#   scripts/bench.sh [--tcp] [--customers N] [--runs R] [--no-gui] [--skip-seed]
#
# --tcp: every case reaches the server over TCP on 127.0.0.1, as a desk reaches a remote
# server, instead of the local socket.
#
# --skip-seed: the data of the run before, on its server brought back (a new start would wipe it).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

tcp=0
skip_seed=0
args=()
for arg in "$@"; do
    if [[ "$arg" == --tcp ]]; then
        tcp=1
    else
        [[ "$arg" != --skip-seed ]] || skip_seed=1
        args+=("$arg")
    fi
done

./scripts/deps.sh --bench
if [[ ! -f build/CMakeCache.txt || ! ( -f build/Makefile || -f build/build.ninja ) ]]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
# Only the benchmark and what it links. Two jobs at most: the benchmark's own figures
# suffer when the build leaves no core for the server.
cmake --build build -j2 --target tarvelo_bench

trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

db_dir="$PWD/build/benchdb"
trap './scripts/testdb.sh stop "$db_dir"' EXIT
# TLS on a TCP port as well: the far desk's cases reach it through a delay link of their own.
# testdb.sh stop forgets how the server was started; a copy of that lets --skip-seed restart it.
if ((skip_seed)) && [[ -s "$db_dir/server.args.kept" && -d "$db_dir/data" && -s "$db_dir/env" ]]; then
    cp "$db_dir/server.args.kept" "$db_dir/server.args"
    ./scripts/testdb.sh restart "$db_dir"
else
    ./scripts/testdb.sh start "$db_dir" --tls
    cp "$db_dir/server.args" "$db_dir/server.args.kept"
fi

set -a
# shellcheck source=/dev/null
. "$db_dir/env"
set +a
# Five million licences and their indexes fit in memory only with a larger buffer pool than
# the test server's; a vendor's server holds its working set in memory too.
mariadb --no-defaults --socket="$TARVELO_TEST_SOCKET" -u"$TARVELO_TEST_ROOT_USER" \
    -e "SET GLOBAL innodb_buffer_pool_size = 1073741824"

config="$db_dir/tarvelo.ini"
if ((tcp)); then
    # The same connection with the socket line swapped for the server's TCP port.
    config="$db_dir/tarvelo-tcp.ini"
    (umask 077 && sed "s|^socket=.*|host=127.0.0.1\nport=$TARVELO_TEST_TCP_PORT|" "$db_dir/tarvelo.ini" >"$config")
fi
QT_QPA_PLATFORM=offscreen build/bench/tarvelo_bench --config "$config" ${args[@]+"${args[@]}"}
