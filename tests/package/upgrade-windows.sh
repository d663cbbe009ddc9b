#!/usr/bin/env bash
# Upgrades the Windows installation in place under Wine, as a desk gets the next version: this
# build's installer is installed silently (/S), an operator's settings are written into
# %APPDATA%\Tarvelo, and an installer of the next version is run over it, silently too. The next
# installer is made here by the build's own CPack settings from this build's folder, with the next
# version's tarvelo.exe (the build's tarvelo_next: only main() and its version resource built
# again) and without one file of this version (dialog.dll), as a version that stops shipping a file;
# compressed the quick way, which changes nothing of what it installs.
# First with this version's tarvelo.exe open: the silent upgrade and the uninstaller refuse with
# their documented exit code and change nothing. Then, closed: the next version's files and only
# those, its version on the program (--version and the version resource) and in the one entry of
# the installed programs, the settings as they were and the program starting on them; the
# uninstaller then removes everything but the settings.
#
#   upgrade-windows.sh BUILD_DIR VERSION NEXT_EXE NEXT_VERSION   (TARVELO_CONFIG: the test server's settings over TCP)
set -euo pipefail

build=$1
version=$2
next_exe=$3
next_version=$4
work=$(mktemp -d /tmp/tarvelo-upgrade-windows.XXXXXX)
log=$work/log
trap 'rm -rf "$work"' EXIT
# shellcheck source=wine-checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/wine-checks.sh"
setup=$build/tarvelo-$version-win64-setup.exe
zip=$build/tarvelo-$version-win64.zip
[[ -f "$setup" && -f "$zip" ]] || fail "instalador ou zip da versão $version não encontrado: rode ./scripts/windows.sh"
[[ -f "$next_exe" ]] || fail "tarvelo.exe da próxima versão não encontrado ($next_exe)"

uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
appdata=
running=
cleanup() {
    stop_running
    # A failure half way leaves no installation for the next run.
    if [[ -f "$folder/Uninstall.exe" ]]; then
        "$wine" 'C:\Program Files\Tarvelo\Uninstall.exe' /S >/dev/null 2>&1 || true
        for _ in $(seq 1 60); do
            [[ -e "$folder" ]] || break
            sleep 0.5
        done
    fi
    [[ -z "$appdata" ]] || rm -rf "$appdata/Tarvelo"
    rm -rf "$work"
}
trap cleanup EXIT

# The next version's installer: this version's folder, the next tarvelo.exe, one file fewer.
(cd "$work" && cmake -E tar xf "$zip")
stage=$work/tarvelo-$version-win64
[[ -f "$stage/dialog.dll" ]] || fail "o zip da versão $version não tem dialog.dll"
rm "$stage/dialog.dll"
cp "$next_exe" "$stage/tarvelo.exe"
(cd "$build" && cpack -G NSIS --config CPackConfig.cmake -D CPACK_INSTALL_CMAKE_PROJECTS= \
    -D "CPACK_INSTALLED_DIRECTORIES=$stage;." -D CPACK_PACKAGE_VERSION="$next_version" \
    -D CPACK_PACKAGE_DIRECTORY="$work" -D CPACK_NSIS_COMPRESSOR=zlib >"$log" 2>&1) || {
    cat "$log" >&2
    fail "cpack não montou o instalador da versão $next_version"
}
next_setup=$work/tarvelo-$next_version-win64-setup.exe
[[ -f "$next_setup" ]] || fail "cpack não gerou $next_setup: $(cat "$log")"

run() {
    "$wine" "$@" >"$log" 2>&1 || {
        cat "$log" >&2
        fail "$* falhou"
    }
}
# The exit code that the installer and the uninstaller document for a Tarvelo left open.
in_use=32
run_refused() {
    local status=0
    "$wine" "$@" >"$log" 2>&1 || status=$?
    [[ $status -eq $in_use ]] || {
        cat "$log" >&2
        fail "$* terminou com $status, não com $in_use (Tarvelo aberto)"
    }
}
# The installed tarvelo.exe, open on its window as an operator leaves it, until stop_running; up
# once Wine has loaded its Qt beside it.
start_running() {
    (cd "$prefix/drive_c" && exec "$wine" 'C:\Program Files\Tarvelo\tarvelo.exe' -platform offscreen) \
        >"$work/running.log" 2>&1 &
    running=$!
    for _ in $(seq 1 120); do
        grep -q 'Tarvelo/Qt6Widgets.dll' "/proc/$running/maps" 2>/dev/null && return
        kill -0 "$running" 2>/dev/null || break
        sleep 0.5
    done
    cat "$work/running.log" >&2
    fail "o tarvelo.exe instalado não ficou aberto"
}
stop_running() {
    [[ -n "$running" ]] || return 0
    kill "$running" 2>/dev/null || true
    wait "$running" 2>/dev/null || true
    running=
}
# What an upgrade or uninstall would change: the files, the version the installed programs list.
installation() {
    (cd "$folder" && find . -type f -exec sha256sum {} + | sort)
    entries
    display_version
}
folder_windows='C:\Program Files\Tarvelo'
installed_version() {
    local exe="$folder_windows\tarvelo.exe"
    (cd "$prefix/drive_c" && timeout 60 "$wine" "$exe" --version 2>/dev/null) | tr -d '\r'
}
# The entries of the installed programs that are Tarvelo's, with their versions.
entries() {
    "$wine" reg query "$uninstall" 2>/dev/null | tr -d '\r' | grep -i '\\Tarvelo' || true
}
display_version() {
    "$wine" reg query "$uninstall\\Tarvelo" /v DisplayVersion 2>/dev/null | tr -d '\r' |
        sed -n 's/.*DisplayVersion[[:space:]]*REG_SZ[[:space:]]*//p'
}

run "$setup" /S
[[ "$(installed_version)" == "Tarvelo $version" ]] || fail "tarvelo.exe instalado não diz a versão $version"
[[ -f "$folder/dialog.dll" ]] || fail "a versão $version não instalou dialog.dll"

# The operator's settings, where the program looks by default: the test server's, private to the
# user (Wine reads Unix modes as access lists).
appdata=$("$wine" cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
appdata=$("$wine" winepath -u "$appdata" 2>/dev/null | tr -d '\r')
[[ -d "$appdata" ]] || fail "pasta %APPDATA% do Wine não encontrada ($appdata)"
mkdir -p "$appdata/Tarvelo"
(umask 077 && cp "$TARVELO_CONFIG" "$appdata/Tarvelo/tarvelo.ini" && cp "$TARVELO_CONFIG" "$work/settings.before")

# Open, the installation stays as it is. The uninstaller run in its own folder (_?=) waits and
# gives its own exit code, as the upgrade runs it. NSIS takes the folder unquoted, as the rest of
# the command line: given as two words, Wine puts no quotes around it.
installation >"$work/installation.before"
start_running
run_refused "$next_setup" /S
installation | diff "$work/installation.before" - >&2 || fail "o instalador mudou a instalação com o Tarvelo aberto"
run_refused "$folder_windows\Uninstall.exe" /S '_?=C:\Program' 'Files\Tarvelo'
installation | diff "$work/installation.before" - >&2 || fail "o desinstalador mudou a instalação com o Tarvelo aberto"
stop_running

run "$next_setup" /S
[[ "$(installed_version)" == "Tarvelo $next_version" ]] ||
    fail "depois da atualização tarvelo.exe diz \"$(installed_version)\", não a versão $next_version"
for file in tarvelo.exe Qt6Core.dll libmariadb.dll caching_sha2_password.dll Uninstall.exe; do
    [[ -f "$folder/$file" ]] || fail "$file ficou faltando depois da atualização"
done
[[ ! -e "$folder/dialog.dll" ]] || fail "dialog.dll, que a versão $next_version não tem, ficou da versão $version"
# The version resource, as Windows shows it under Properties, Details.
resource=$(wrestool -x --raw -t 16 "$folder/tarvelo.exe" | strings -el -n 3)
for pair in "ProductName Tarvelo" "CompanyName Tarvelo" "ProductVersion $next_version" "FileVersion $next_version"; do
    grep -A1 -x "${pair%% *}" <<<"$resource" | grep -qx "${pair#* }" ||
        fail "o recurso de versão de tarvelo.exe não tem $pair: $resource"
done
[[ $(entries | wc -l) -eq 1 ]] || fail "os programas instalados não têm uma só entrada do Tarvelo: $(entries)"
[[ "$(display_version)" == "$next_version" ]] || fail "a entrada dos programas instalados diz \"$(display_version)\""
[[ -f "$menu/Tarvelo.lnk" ]] || fail "o menu Iniciar perdeu o atalho Tarvelo"
cmp -s "$appdata/Tarvelo/tarvelo.ini" "$work/settings.before" ||
    fail "a atualização mudou %APPDATA%\\Tarvelo\\tarvelo.ini"

# The next version on the settings it found there, with nothing else said: no TARVELO_CONFIG.
start_installed "tarvelo.exe $next_version, com a configuração mantida," -u TARVELO_CONFIG >/dev/null

registered() { [[ -n "$(entries)" ]]; }
uninstall_installed registered
[[ -z "$(entries)" ]] || fail "a entrada dos programas instalados ficou: $(entries)"
[[ -f "$appdata/Tarvelo/tarvelo.ini" ]] || fail "a desinstalação apagou a configuração do usuário"
echo "versão $version instalada, atualizada para $next_version com a configuração mantida, e removida"
