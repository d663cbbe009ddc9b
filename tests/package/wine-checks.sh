# shellcheck shell=bash
# What the tests of the Windows installer share: their verdict, the Wine prefix and where the
# installer puts Tarvelo in it, starting the installed program, and its uninstaller. Sourced by
# bash; the functions write the Wine programs' output to $log, which the test sets.

wine="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib" && pwd)/wine.sh"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[[ -n "${TARVELO_CONFIG:-}" && -f "$TARVELO_CONFIG" ]] || fail "configuração do servidor de teste ausente (TARVELO_CONFIG)"

prefix=${TARVELO_WINEPREFIX:-$(dirname "$wine")/../../build/win64/wine}
folder="$prefix/drive_c/Program Files/Tarvelo"
menu="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tarvelo"
[[ ! -e "$folder" ]] || fail "já há um Tarvelo instalado em $folder"

# Starts the installed tarvelo.exe from C:\ (nothing of the build folder is reachable from there),
# with what `env` is given first (VAR=value, -u VAR), and checks that its window came up; prints
# what it said. $1 names the program in the failure.
start_installed() {
    local what=$1 out
    shift
    out=$(cd "$prefix/drive_c" && env "$@" TARVELO_START_CHECK=1 timeout 120 "$wine" \
        'C:\Program Files\Tarvelo\tarvelo.exe' -platform offscreen 2>"$log") || {
        cat "$log" >&2
        fail "$what não abriu (saída: $out)"
    }
    [[ "$out" == *'janela "Tarvelo Online" aberta'* ]] || fail "tarvelo.exe não disse que abriu a janela: $out"
    echo "$out"
}

# Runs the uninstaller silently and checks that the program's folder and Start menu entry are gone.
# It copies itself aside and ends at once; what it removes goes after, so this waits, for as long as
# $1 (a command) also says something is still registered.
uninstall_installed() {
    local still_registered=$1
    "$wine" 'C:\Program Files\Tarvelo\Uninstall.exe' /S >"$log" 2>&1 || {
        cat "$log" >&2
        fail "o desinstalador falhou"
    }
    for _ in $(seq 1 120); do
        [[ -e "$folder" || -e "$menu" ]] || "$still_registered" || break
        sleep 0.5
    done
    [[ ! -e "$folder" ]] || fail "$folder ficou depois da desinstalação: $(cd "$folder" && find . | head)"
    [[ ! -e "$menu" ]] || fail "o atalho ficou no menu Iniciar ($menu)"
}
