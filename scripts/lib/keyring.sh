#!/usr/bin/env bash
# A desktop session's store of secrets for the tests: a private D-Bus session bus and a GNOME
# Keyring daemon on it, whose login keyring is made and unlocked with a throwaway password. Nothing
# of the machine's own sessions is touched: the bus, the keyring files and the daemons' sockets all
# live in DIR, and the bus starts no service by itself (a test without the keyring sees no store).
#
#   scripts/lib/keyring.sh start DIR   prints the lines to source: DBUS_SESSION_BUS_ADDRESS=...
#   scripts/lib/keyring.sh stop DIR    stops both daemons, by the pids they left in DIR
#
# They are stopped as well when the process that started them (KEYRING_OWNER, else the caller)
# ends without stopping them.
set -euo pipefail

command=${1:-}
dir=${2:-}
if [[ -z "$command" || -z "$dir" ]]; then
    echo "uso: $0 start|stop DIR" >&2
    exit 2
fi

# Stops a daemon by the pid it left, only while that pid is still the daemon: a pid the system
# has given to another process since is left alone.
stop_one() {
    local file=$1 program=$2 pid
    [[ -f "$file" ]] || return 0
    pid=$(cat "$file")
    if [[ "$pid" =~ ^[0-9]+$ ]] && tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -q "$program"; then
        kill -CONT "$pid" 2>/dev/null || true
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -q "$program"; then
            kill -9 "$pid" 2>/dev/null || true
        fi
    fi
    rm -f "$file"
}

stop() {
    stop_one "$dir/keyring.pid" gnome-keyring-daemon
    stop_one "$dir/bus.pid" dbus-daemon
}

case "$command" in
stop)
    stop
    exit 0
    ;;
start) ;;
*)
    echo "uso: $0 start|stop DIR" >&2
    exit 2
    ;;
esac

stop
rm -rf "$dir"
mkdir -p "$dir/home/.local/share" "$dir/run"
chmod 700 "$dir" "$dir/run"
dir=$(cd "$dir" && pwd)
cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$dir/bus.conf" --fork --print-pid >"$dir/bus.pid"
address="unix:path=$dir/bus"
for _ in $(seq 50); do
    [[ -S "$dir/bus" ]] && break
    sleep 0.1
done

# The daemon reads the login keyring's password on standard input, creates that keyring (the
# default collection) and unlocks it; --foreground keeps its pid ours to stop.
printf '%s' "chave-de-teste-$$" |
    env -i PATH="$PATH" HOME="$dir/home" XDG_DATA_HOME="$dir/home/.local/share" XDG_RUNTIME_DIR="$dir/run" \
        DBUS_SESSION_BUS_ADDRESS="$address" \
        gnome-keyring-daemon --foreground --unlock --components=secrets >"$dir/keyring.log" 2>&1 &
echo $! >"$dir/keyring.pid"
# Ready when the Secret Service answers on the bus.
for _ in $(seq 100); do
    if DBUS_SESSION_BUS_ADDRESS="$address" dbus-send --session --print-reply --dest=org.freedesktop.secrets \
        /org/freedesktop/secrets org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1; then
        # Whoever started them may die without saying stop (a crash, a test timeout): the daemons
        # go with it.
        owner=${KEYRING_OWNER:-$PPID}
        setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done; exec "$2" stop "$3"' _ \
            "$owner" "$(readlink -f "$0")" "$dir" </dev/null >/dev/null 2>&1 &
        echo "DBUS_SESSION_BUS_ADDRESS=$address"
        exit 0
    fi
    sleep 0.1
done
cat "$dir/keyring.log" >&2
echo "keyring.sh: o chaveiro de teste não respondeu" >&2
stop
exit 1
