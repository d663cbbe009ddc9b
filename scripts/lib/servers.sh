# Helpers shared by the throwaway server scripts (testdb.sh, testcluster.sh). Sourced, not run;
# the caller defines die().

# Prints the pid in the first of the given pid files whose process is a live mariadbd (or
# mysqld), nothing otherwise: a recycled pid is never taken for a server.
live_server_pid() {
    local f pid
    for f in "$@"; do
        [[ -s "$f" ]] || continue
        pid=$(<"$f")
        [[ "$pid" =~ ^[0-9]+$ ]] || continue
        # A killed server that nobody has reaped yet is a zombie: gone for our purposes.
        if [[ -r "/proc/$pid/comm" ]] && [[ $(<"/proc/$pid/comm") == mariadbd || $(<"/proc/$pid/comm") == mysqld ]] \
            && [[ $(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) != Z ]]; then
            echo "$pid"
            return 0
        fi
    done
    return 0
}

# Asks the given server processes to stop, waits up to 30 s for each, then kills what is left.
# NAME (the calling script) prefixes the message about a server that had to be killed.
stop_pids() {
    local name=$1 pid i
    shift
    (($# > 0)) || return 0
    kill -TERM "$@" 2>/dev/null || true
    for pid in "$@"; do
        for ((i = 0; i < 300; i++)); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$pid" 2>/dev/null; then
            echo "$name: servidor $pid não parou em 30 s, enviando KILL" >&2
            kill -KILL "$pid" 2>/dev/null || true
            for ((i = 0; i < 50; i++)); do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.1
            done
        fi
    done
}

random_password() {
    local raw=""
    # Reading a fixed amount (instead of tr on an endless stream cut by head) avoids SIGPIPE,
    # which pipefail would turn into a failure.
    while ((${#raw} < 20)); do
        raw+=$(head -c 256 /dev/urandom | LC_ALL=C tr -dc 'A-Za-z0-9')
    done
    echo "${raw:0:20}"
}

# Prints COUNT (default 1) TCP ports of 127.0.0.1 that nothing uses now, below the ephemeral
# range so that no outgoing connection takes one before the server binds it.
free_ports() {
    local count=${1:-1} used port tries=0 out=()
    declare -A taken=()
    # Local ports of every TCP socket, listening or not, IPv4 and IPv6.
    used=$(awk 'FNR > 1 { split($2, a, ":"); print strtonum("0x" a[2]) }' /proc/net/tcp /proc/net/tcp6 2>/dev/null)
    for port in $used; do taken[$port]=1; done
    while ((${#out[@]} < count)); do
        ((tries++ < 10000)) || die "nenhuma porta TCP livre"
        port=$((20000 + RANDOM % 12000))
        [[ -z "${taken[$port]:-}" ]] || continue
        taken[$port]=1
        out+=("$port")
    done
    echo "${out[@]}"
}
