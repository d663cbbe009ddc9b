#!/usr/bin/env bash
# Builds Tarvelo and its Debian package, starts a throwaway MariaDB and runs every test against it;
# then the same for the Windows build (scripts/windows.sh), its tests under Wine.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# The tests include one run of the benchmark (bench_smoke).
./scripts/deps.sh --bench

trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

db_dir="$PWD/build/testdb"
cluster_dir="$PWD/build/cluster"
cluster_log="$PWD/build/cluster-start.log"
cluster_pid=
windows_log="$PWD/build/windows.log"
windows_pid=
cleanup() {
    # A start still under way is let finish, so that stop finds every node it launched.
    [[ -z "$cluster_pid" ]] || wait "$cluster_pid" 2>/dev/null || true
    [[ -z "$windows_pid" ]] || wait "$windows_pid" 2>/dev/null || true
    ./scripts/testcluster.sh stop "$cluster_dir" || true
    ./scripts/testdb.sh stop "$db_dir"
}
trap cleanup EXIT
# The Galera cluster comes up (about 20 s, mostly waiting) while everything builds.
mkdir -p build
./scripts/testcluster.sh start "$cluster_dir" >"$cluster_log" 2>&1 &
cluster_pid=$!

# Warnings are errors here: a change that adds one does not pass.
TARVELO_WERROR=ON ./scripts/build.sh
# The Windows build (cross compiler, Connector/C the first time, installer) goes on while the
# package is checked, the fuzzers run and the Linux tests wait on their servers.
./scripts/windows.sh >"$windows_log" 2>&1 &
windows_pid=$!
# The package's own tests install it (as root) and run lintian on it.
./scripts/package.sh
# Before the tests, so that ctest's summary stays the run's last word.
./scripts/fuzz.sh

# MySQL 8's default sql_mode, stricter than MariaDB's: customers run both, and
# code that passes here also passes on the laxer server. The Windows tests reach it over TCP.
./scripts/testdb.sh start "$db_dir" --tcp --sql-mode \
    "ONLY_FULL_GROUP_BY,STRICT_TRANS_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION"

set -a
# shellcheck source=/dev/null
. "$db_dir/env"
set +a
if ! wait "$cluster_pid"; then
    cluster_pid=
    cat "$cluster_log" >&2
    echo "test.sh: o cluster de teste não subiu" >&2
    exit 1
fi
cluster_pid=
tail -n 1 "$cluster_log" >&2
# Only this variable: the cluster test reads the rest from the cluster's own env file.
export TARVELO_CLUSTER_DIR="$cluster_dir"
export QT_QPA_PLATFORM=offscreen

# --no-tests=error: a build that silently registers no tests must not pass.
set +e
ctest --test-dir build --output-on-failure -j2 --timeout 300 --no-tests=error
status=$?
set -e

windows_status=0
if ! wait "$windows_pid"; then
    windows_pid=
    cat "$windows_log" >&2
    echo "test.sh: a compilação para Windows falhou" >&2
    windows_status=1
else
    windows_pid=
    tail -n 2 "$windows_log" >&2
    set +e
    ./scripts/windows.sh --test
    windows_status=$?
    set -e
fi
if ((status != 0 || windows_status != 0)); then
    echo "test.sh: testes falharam (Linux: $status, Windows: $windows_status); log do servidor de teste:" \
        "$db_dir/error.log" >&2
    exit 1
fi
