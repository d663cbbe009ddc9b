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
    # Already up (from an earlier run) is fine too.
    "$wineserver" -p 2>/dev/null || true
    # Wine hands a program no QT_* variable of the environment; the prefix's own are seen. Qt's
    # messages (QtTest's report among them) go to standard error rather than to a debugger, and
    # the offscreen platform finds its fonts (Tahoma among them) in Wine's font folder.
    "$wine" reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /d 1 /f >/dev/null 2>&1
    "$wine" reg add 'HKCU\Environment' /v QT_QPA_FONTDIR /d 'Z:\usr\share\wine\fonts' /f >/dev/null 2>&1
    ;;
--stop)
    "$wineserver" -k 2>/dev/null || true
    ;;
*)
    exec "$wine" "$@"
    ;;
esac
