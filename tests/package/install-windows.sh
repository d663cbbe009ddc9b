#!/usr/bin/env bash
# Installs the Windows installer silently (/S) under Wine, as a desk without anyone at the screen
# would, starts the installed tarvelo.exe on the test database over TCP (its window comes up
# offscreen, it connects, it ends), runs the uninstaller and checks that nothing it installed is
# left: files, Start menu entry, the uninstaller's registration.
#
#   install-windows.sh SETUP   (TARVELO_CONFIG: the test server's settings over TCP)
set -euo pipefail

setup=$1
log=$(mktemp /tmp/tarvelo-install-windows.XXXXXX)
trap 'rm -f "$log"' EXIT
# shellcheck source=wine-checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/wine-checks.sh"
[[ -f "$setup" ]] || fail "instalador $setup não encontrado: rode ./scripts/windows.sh"

key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvelo'
registered() { "$wine" reg query "$key" >/dev/null 2>&1; }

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

# With the test server's settings only (a Windows path to them: Wine shows the Unix root as drive Z:).
start_installed "tarvelo.exe instalado" TARVELO_CONFIG="Z:${TARVELO_CONFIG//\//\\}"

uninstall_installed registered
! registered || fail "o registro do desinstalador ficou ($key)"
echo "instalador instalado, aberto e removido"
