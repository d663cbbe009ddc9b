#!/usr/bin/env bash
# Installs the Windows installer silently (/S) under Wine, as a desk without anyone at the screen
# would, starts the installed tarvelo.exe on the test database over TCP (its window comes up
# offscreen, it connects, it ends), runs the uninstaller and checks that nothing it installed is
# left: files, Start menu entry, the uninstaller's registration.
#
#   install-windows.sh SETUP   (TARVELO_CONFIG: the test server's settings over TCP)
set -euo pipefail

setup=$1
wine="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib" && pwd)/wine.sh"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
[[ -f "$setup" ]] || fail "instalador $setup não encontrado: rode ./scripts/windows.sh"
[[ -n "${TARVELO_CONFIG:-}" && -f "$TARVELO_CONFIG" ]] || fail "configuração do servidor de teste ausente (TARVELO_CONFIG)"

prefix=${TARVELO_WINEPREFIX:-$(dirname "$wine")/../../build/win64/wine}
folder="$prefix/drive_c/Program Files/Tarvelo"
menu="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tarvelo"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvelo'
log=$(mktemp /tmp/tarvelo-install-windows.XXXXXX)
trap 'rm -f "$log"' EXIT

registered() { "$wine" reg query "$key" >/dev/null 2>&1; }
[[ ! -e "$folder" ]] || fail "já há um Tarvelo instalado em $folder"

"$wine" "$setup" /S >"$log" 2>&1 || {
    cat "$log" >&2
    fail "o instalador falhou"
}
for file in tarvelo.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll \
    libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll libmariadb.dll caching_sha2_password.dll \
    client_ed25519.dll audit.sql grants.sql Uninstall.exe; do
    [[ -f "$folder/$file" ]] || fail "$file não foi instalado em $folder"
done
[[ -f "$menu/Tarvelo.lnk" ]] || fail "o menu Iniciar não tem o atalho Tarvelo ($menu)"
registered || fail "o desinstalador não foi registrado ($key)"

# From C:\, with the test server's settings only (a Windows path to them: Wine shows the Unix
# root as drive Z:): nothing of the build folder is reachable.
config="Z:${TARVELO_CONFIG//\//\\}"
out=$(cd "$prefix/drive_c" && TARVELO_CONFIG="$config" TARVELO_START_CHECK=1 timeout 120 "$wine" 'C:\Program Files\Tarvelo\tarvelo.exe' \
    -platform offscreen 2>"$log") || {
    cat "$log" >&2
    fail "tarvelo.exe instalado não abriu (saída: $out)"
}
[[ "$out" == *'janela "Tarvelo Online" aberta'* ]] || fail "tarvelo.exe não disse que abriu a janela: $out"
echo "$out"

# The uninstaller copies itself aside and ends at once; what it removes goes after.
"$wine" 'C:\Program Files\Tarvelo\Uninstall.exe' /S >"$log" 2>&1 || {
    cat "$log" >&2
    fail "o desinstalador falhou"
}
for _ in $(seq 1 120); do
    [[ -e "$folder" || -e "$menu" ]] || registered || break
    sleep 0.5
done
[[ ! -e "$folder" ]] || fail "$folder ficou depois da desinstalação: $(cd "$folder" && find . | head)"
[[ ! -e "$menu" ]] || fail "o atalho ficou no menu Iniciar ($menu)"
! registered || fail "o registro do desinstalador ficou ($key)"
echo "instalador instalado, aberto e removido"
