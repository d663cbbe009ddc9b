#!/usr/bin/env bash
# Throwaway three-node MariaDB Galera cluster on 127.0.0.1, for tests and demos.
#
#   testcluster.sh start DIR
#   testcluster.sh stop DIR
#   testcluster.sh restart DIR [N...]   (nodes N, or every node that is down, again on their
#                                        own data, rejoining the others; a node left without
#                                        quorum is made primary first)
#
# start leaves behind DIR/tarvelo.ini (the three nodes as one server list, mode 0600)
# and DIR/env (TARVELO_TEST_* and TARVELO_CLUSTER_* variables for the test programs).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Marks a directory as ours, so start may wipe old node folders without any risk of
# deleting somebody's real database.
marker=.tarvelo-testcluster
nodes=(1 2 3)
provider=/usr/lib/galera/libgalera_smm.so
# shellcheck source=lib/servers.sh
. "$repo/scripts/lib/servers.sh"

usage() {
    echo "uso: $0 start DIR" >&2
    echo "     $0 stop DIR" >&2
    echo "     $0 restart DIR [N...]" >&2
    exit 2
}

die() {
    echo "testcluster.sh: $*" >&2
    exit 1
}

# The folder that holds node N's data, socket, pid file and logs.
node_dir() {
    echo "$(<"$1/nodes_root")/node$2"
}

# Prints the pid of node N when it is running, nothing otherwise. Checks the process really
# is a mariadbd, so a recycled pid is never killed.
node_pid() {
    local ndir
    [[ -s "$1/nodes_root" ]] || return 0
    ndir=$(node_dir "$1" "$2")
    live_server_pid "$ndir/mysqld.pid" "$ndir/launch.pid"
}

# Stops the given nodes, those that run, and waits for them to be gone.
stop_nodes() {
    local dir=$1 n pid pids=()
    shift
    for n in "$@"; do
        pid=$(node_pid "$dir" "$n")
        [[ -z "$pid" ]] || pids+=("$pid")
    done
    stop_pids testcluster.sh ${pids[@]+"${pids[@]}"}
    if [[ -s "$dir/nodes_root" ]]; then
        for n in "$@"; do
            rm -f "$(node_dir "$dir" "$n")/mysqld.pid" "$(node_dir "$dir" "$n")/launch.pid"
        done
    fi
}

do_stop() {
    local dir=$1
    [[ -d "$dir" ]] || return 0
    stop_nodes "$dir" "${nodes[@]}"
    if [[ -s "$dir/nodes_root" ]]; then
        local root
        root=$(<"$dir/nodes_root")
        # Only ever remove a directory we made ourselves under /tmp; node folders inside DIR
        # stay for a look at their logs until the next start.
        if [[ "$root" == /tmp/tarvelo-cluster-* && -d "$root" ]]; then
            rm -rf -- "$root"
            rm -f "$dir/nodes_root"
        fi
    fi
}

root_sql() {
    local dir=$1 n=$2
    shift 2
    mariadb --no-defaults --socket="$(node_dir "$dir" "$n")/mysqld.sock" -uroot --default-character-set=utf8mb4 \
        --connect-timeout=2 "$@"
}

# Prints "cluster_size state ready" of node N, nothing when it does not answer.
node_status() {
    root_sql "$1" "$2" -N -B -e "SHOW GLOBAL STATUS WHERE Variable_name IN
        ('wsrep_cluster_size', 'wsrep_local_state_comment', 'wsrep_ready', 'wsrep_cluster_status')" \
        2>/dev/null | awk '{ v[$1] = $2 } END { if (NR) print v["wsrep_cluster_size"], v["wsrep_local_state_comment"], v["wsrep_ready"], v["wsrep_cluster_status"] }'
}

# Waits until every node in NODES answers as Synced, ready, primary and in a cluster of SIZE.
# Gives up when one of them died or after LIMIT seconds.
wait_synced() {
    local dir=$1 size=$2 limit=$3
    shift 3
    local start=$SECONDS n status pending
    while :; do
        pending=()
        for n in "$@"; do
            status=$(node_status "$dir" "$n")
            [[ "$status" == "$size Synced ON Primary" ]] || pending+=("$n:${status:-sem resposta}")
            if [[ -z $(node_pid "$dir" "$n") ]] && ! kill -0 "$(cat "$(node_dir "$dir" "$n")/launch.pid" 2>/dev/null || echo 0)" 2>/dev/null; then
                echo "testcluster.sh: o nó $n parou; log de erros:" >&2
                tail -n 60 "$(node_dir "$dir" "$n")/error.log" >&2 2>/dev/null || true
                return 1
            fi
        done
        ((${#pending[@]} == 0)) && return 0
        if ((SECONDS - start > limit)); then
            echo "testcluster.sh: o cluster não ficou pronto em $limit s (${pending[*]})" >&2
            for n in "$@"; do
                echo "--- nó $n" >&2
                tail -n 30 "$(node_dir "$dir" "$n")/error.log" >&2 2>/dev/null || true
            done
            return 1
        fi
        sleep 0.2
    done
}

# Starts node N from the arguments saved at start, detached, as the user that owns its folder.
launch_node() {
    local dir=$1 n=$2
    shift 2
    local ndir saved=()
    ndir=$(node_dir "$dir" "$n")
    mapfile -d '' saved <"$ndir/server.args"
    rm -f "$ndir/mysqld.sock"
    # setsid detaches from our session so the node outlives this script and does not get the
    # terminal's SIGINT meant for the foreground program.
    setsid nohup mariadbd "${saved[@]}" "$@" </dev/null >"$ndir/mysqld.out" 2>&1 &
    echo $! >"$ndir/launch.pid"
}

# Makes the first running node of a cluster without a primary component primary again.
bootstrap_survivor() {
    local dir=$1 n status
    for n in "${nodes[@]}"; do
        [[ -n $(node_pid "$dir" "$n") ]] || continue
        status=$(node_status "$dir" "$n")
        [[ -n "$status" ]] || continue
        [[ "$status" == *" Primary" ]] && return 0
        root_sql "$dir" "$n" -e "SET GLOBAL wsrep_provider_options = 'pc.bootstrap=YES'"
        return 0
    done
    return 1
}

do_restart() {
    local dir=$1 n m
    shift
    [[ -e "$dir/$marker" && -s "$dir/nodes_root" ]] || die "nenhum cluster iniciado por testcluster.sh em $dir"
    local wanted=("$@")
    if ((${#wanted[@]} == 0)); then
        for n in "${nodes[@]}"; do
            [[ -n $(node_pid "$dir" "$n") ]] || wanted+=("$n")
        done
        ((${#wanted[@]} > 0)) || return 0
    fi
    for n in "${wanted[@]}"; do
        [[ "$n" =~ ^[123]$ ]] || usage
    done
    stop_nodes "$dir" "${wanted[@]}"
    local others=()
    for m in "${nodes[@]}"; do
        [[ -z $(node_pid "$dir" "$m") ]] || others+=("$m")
    done
    local joiners=("${wanted[@]}")
    if ((${#others[@]} == 0)); then
        # Nobody to join: the first node starts the cluster again, on the state it has.
        launch_node "$dir" "${wanted[0]}" --wsrep-new-cluster
        wait_synced "$dir" 1 120 "${wanted[0]}" || die "o nó ${wanted[0]} não voltou"
        others=("${wanted[0]}")
        joiners=("${wanted[@]:1}")
    else
        # A node left alone by the others' deaths lost its quorum and waits for them; it
        # holds the newest state, so it is made primary for them to join.
        bootstrap_survivor "$dir" || true
    fi
    # One joiner at a time, as at start.
    local members=("${others[@]}")
    for n in ${joiners[@]+"${joiners[@]}"}; do
        launch_node "$dir" "$n"
        members+=("$n")
        wait_synced "$dir" "${#members[@]}" 120 "${members[@]}" || die "nós ${wanted[*]} não voltaram ao cluster"
    done
    echo "testcluster.sh: nós ${wanted[*]} de volta ao cluster" >&2
}

do_start() {
    local dir=$1 started=$SECONDS
    [[ -x "$provider" ]] || [[ -r "$provider" ]] || die "$provider não encontrado (pacote galera-4)"
    command -v rsync >/dev/null || die "rsync não encontrado (pacote rsync)"

    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    if [[ -n "$(ls -A "$dir" 2>/dev/null)" && ! -e "$dir/$marker" ]]; then
        die "$dir não está vazio e não foi criado por testcluster.sh, recusando apagar"
    fi
    # A previous run may have been killed before stopping its nodes.
    do_stop "$dir"
    rm -rf -- "$dir/node1" "$dir/node2" "$dir/node3"
    rm -f "$dir/tarvelo.ini" "$dir/env" "$dir/nodes_root"
    : >"$dir/$marker"

    # Galera's state transfer (rsync) fails when the data folders belong to root, so as root
    # the nodes run as the mysql system user in folders it owns; any other user runs them as
    # itself. That user must reach the folders: DIR when every parent lets it through,
    # otherwise a private folder under /tmp (never a change to the parents' permissions).
    local run_as owner root
    run_as=$(id -un)
    if (($(id -u) == 0)); then
        id mysql >/dev/null 2>&1 || die "o usuário de sistema mysql não existe"
        run_as=mysql
    fi
    root=$dir
    # sun_path holds 108 bytes including the terminating NUL.
    if ((${#dir} > 80)) || { [[ $run_as != "$(id -un)" ]] && ! runuser -u "$run_as" -- test -x "$dir"; }; then
        root=$(mktemp -d /tmp/tarvelo-cluster-XXXXXX)
        chmod 755 "$root"
    fi
    echo "$root" >"$dir/nodes_root"
    owner="$run_as:$(id -gn "$run_as")"

    local ports
    read -r -a ports <<<"$(free_ports 12)"
    local sql_port=() gcomm_port=() ist_port=() sst_port=() n i=0
    for n in "${nodes[@]}"; do
        sql_port[n]=${ports[i]}
        gcomm_port[n]=${ports[i + 1]}
        ist_port[n]=${ports[i + 2]}
        sst_port[n]=${ports[i + 3]}
        i=$((i + 4))
    done
    local members="gcomm://127.0.0.1:${gcomm_port[1]},127.0.0.1:${gcomm_port[2]},127.0.0.1:${gcomm_port[3]}"
    local name
    name="tarvelo-$(basename "$dir")-$$"

    local ndir
    for n in "${nodes[@]}"; do
        ndir="$root/node$n"
        mkdir -p "$ndir/data"
        # A killed node is declared gone after 3 s instead of Galera's 5, so tests that kill
        # one wait less; still well above any pause of a busy loopback.
        local args=(
            --no-defaults --user="$run_as" --datadir="$ndir/data" --socket="$ndir/mysqld.sock"
            --pid-file="$ndir/mysqld.pid" --log-error="$ndir/error.log"
            --bind-address=127.0.0.1 --port="${sql_port[n]}"
            --innodb-buffer-pool-size=128M --innodb-log-file-size=16M --innodb-flush-log-at-trx-commit=2
            --skip-log-bin --binlog-format=ROW --innodb-autoinc-lock-mode=2
            --default-storage-engine=InnoDB
            --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci
            --wsrep-on=ON --wsrep-provider="$provider" --wsrep-cluster-name="$name"
            --wsrep-cluster-address="$members" --wsrep-node-name="node$n"
            --wsrep-node-address="127.0.0.1:${gcomm_port[n]}"
            --wsrep-node-incoming-address="127.0.0.1:${sql_port[n]}"
            --wsrep-sst-method=rsync --wsrep-sst-receive-address="127.0.0.1:${sst_port[n]}"
            "--wsrep-provider-options=gmcast.listen_addr=tcp://127.0.0.1:${gcomm_port[n]};ist.recv_addr=127.0.0.1:${ist_port[n]};gcache.size=32M;evs.suspect_timeout=PT3S;evs.inactive_timeout=PT6S"
        )
        printf '%s\0' "${args[@]}" >"$ndir/server.args"
    done
    chown -R "$owner" "$root/node1" "$root/node2" "$root/node3"

    # Only the first node gets a system database; the others receive the whole data folder
    # from a donor when they join.
    if ! mariadb-install-db --no-defaults --datadir="$root/node1/data" --user="$run_as" \
        --auth-root-authentication-method=normal --skip-test-db \
        >"$root/node1/install.log" 2>&1; then
        cat "$root/node1/install.log" >&2
        die "mariadb-install-db falhou"
    fi

    launch_node "$dir" 1 --wsrep-new-cluster
    wait_synced "$dir" 1 120 1 || { do_stop "$dir"; die "o primeiro nó não subiu"; }
    # One joiner at a time: two joining at once can leave the donor Donor/Desynced for good.
    launch_node "$dir" 2
    wait_synced "$dir" 2 120 1 2 || { do_stop "$dir"; die "o nó 2 não se juntou ao cluster"; }
    launch_node "$dir" 3
    wait_synced "$dir" 3 120 1 2 3 || { do_stop "$dir"; die "o nó 3 não se juntou ao cluster"; }

    local password
    password=$(random_password)
    # The password only ever travels on stdin, never in argv. Root and the program's user
    # are replicated users (created by statements, so every node gets them).
    if ! printf '%s\n' \
        "CREATE DATABASE quelvaris CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;" \
        "CREATE USER 'quelvaris'@'localhost' IDENTIFIED BY '$password';" \
        "CREATE USER 'quelvaris'@'127.0.0.1' IDENTIFIED BY '$password';" \
        "GRANT ALL ON \`quelvaris\`.* TO 'quelvaris'@'localhost', 'quelvaris'@'127.0.0.1';" \
        "GRANT ALL ON \`t\\_%\`.* TO 'quelvaris'@'localhost', 'quelvaris'@'127.0.0.1';" \
        "GRANT CREATE, DROP ON *.* TO 'quelvaris'@'localhost', 'quelvaris'@'127.0.0.1';" \
        | root_sql "$dir" 1; then
        do_stop "$dir"
        die "falha ao criar o banco quelvaris"
    fi
    local f
    for f in "$repo/db/schema.sql" "$repo/db/demo.sql"; do
        if ! root_sql "$dir" 1 quelvaris <"$f"; then
            do_stop "$dir"
            die "falha ao carregar $f"
        fi
    done

    (
        umask 077
        cat >"$dir/tarvelo.ini" <<INI
[database]
host=127.0.0.1:${sql_port[1]},127.0.0.1:${sql_port[2]},127.0.0.1:${sql_port[3]}
database=quelvaris
user=quelvaris
password=$password
library=libmariadb.so.3
compress=false
connect_timeout=5
read_timeout=30
INI
        chmod 600 "$dir/tarvelo.ini"
    )
    {
        printf 'TARVELO_TEST_SOCKET=%q\n' "$root/node1/mysqld.sock"
        printf 'TARVELO_TEST_ROOT_USER=root\n'
        printf 'TARVELO_TEST_DIR=%q\n' "$dir"
        printf 'TARVELO_CONFIG=%q\n' "$dir/tarvelo.ini"
        printf 'TARVELO_CLUSTER_DIR=%q\n' "$dir"
        for n in "${nodes[@]}"; do
            printf 'TARVELO_CLUSTER_NODE%s_SOCKET=%q\n' "$n" "$root/node$n/mysqld.sock"
            printf 'TARVELO_CLUSTER_NODE%s_PORT=%s\n' "$n" "${sql_port[n]}"
            printf 'TARVELO_CLUSTER_NODE%s_PID_FILE=%q\n' "$n" "$root/node$n/mysqld.pid"
        done
    } >"$dir/env"

    echo "testcluster.sh: cluster pronto em $((SECONDS - started)) s, portas ${sql_port[1]}, ${sql_port[2]}, ${sql_port[3]} (config: $dir/tarvelo.ini)" >&2
}

(($# >= 2)) || usage
cmd=$1
dir=$2
shift 2
[[ -n "$dir" ]] || usage
[[ "$dir" == /* ]] || dir="$PWD/$dir"

case "$cmd" in
start)
    (($# == 0)) || usage
    do_start "$dir"
    ;;
stop)
    (($# == 0)) || usage
    do_stop "$dir"
    ;;
restart)
    do_restart "$dir" "$@"
    ;;
*) usage ;;
esac
