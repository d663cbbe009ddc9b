#!/usr/bin/env bash
# Runs a program of the Windows build under Wine, in a prefix of the build's own
# (build/win64/wine): the tests' emulator (CMAKE_CROSSCOMPILING_EMULATOR).
#   wine.sh PROGRAM ARGS...   runs it, with its exit status
#   wine.sh --start           makes the prefix (the first time, about 12 s) and keeps one
#                             wineserver up for the runs that follow
#   wine.sh --stop            ends that wineserver
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export WINEPREFIX=${TARVELO_WINEPREFIX:-$root/build/win64/wine}
export WINEDEBUG=${WINEDEBUG:--all}
# No .NET and no browser engine in the prefix: nothing here needs them, and Wine would ask to
# download them.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
[[ -x "$wine" ]] || wine=$(command -v wine64 || command -v wine)
[[ -x "$wineserver" ]] || wineserver=$(command -v wineserver)

case "${1:-}" in
--start)
    if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
        mkdir -p "$WINEPREFIX"
        "$wine" wineboot --init >/dev/null 2>&1
        "$wineserver" -w
    fi
    "$wineserver" -p
    ;;
--stop)
    "$wineserver" -k 2>/dev/null || true
    ;;
*)
    exec "$wine" "$@"
    ;;
esac
