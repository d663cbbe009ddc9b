#!/usr/bin/env bash
# Installs the Debian package with dpkg as an operator's machine gets it, starts `tarvelo` from
# the PATH on the test database (its window comes up offscreen, it connects, it ends) and removes
# the package again. It changes the system, so it runs only as root (as CI does) and only where
# no tarvelo package is present; elsewhere it is skipped (exit 77).
#
#   install.sh DEB BINARY   (BINARY: the build's program, which the package must not be older than)
set -euo pipefail

deb=$1
binary=$2

# shellcheck source=dpkg-checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/dpkg-checks.sh"

log=$(mktemp /tmp/tarvelo-install-test.XXXXXX)
installed=0
cleanup() {
    if ((installed)); then
        dpkg --purge tarvelo >>"$log" 2>&1 || cat "$log" >&2
    fi
    rm -f "$log"
}
trap cleanup EXIT

dpkg -i "$deb" >"$log" 2>&1 || {
    cat "$log" >&2
    # A failed install may leave the package half there: purge it all the same.
    installed=1
    fail "dpkg -i falhou"
}
installed=1

found=$(command -v tarvelo || true)
[[ "$found" == /usr/bin/tarvelo ]] || fail "tarvelo no PATH é \"$found\", não /usr/bin/tarvelo"
for file in /usr/share/applications/tarvelo.desktop /usr/share/icons/hicolor/scalable/apps/tarvelo.svg \
    /usr/share/icons/hicolor/48x48/apps/tarvelo.png /usr/share/doc/tarvelo/copyright /usr/share/tarvelo/audit.sql \
    /usr/share/tarvelo/grants.sql; do
    [[ -f "$file" ]] || fail "$file não foi instalado"
done
depends=$(dpkg-query -W -f='${Depends}' tarvelo)
for dependency in libmariadb3 fonts-wine libqt6widgets6; do
    [[ ", $depends," == *", $dependency"[\ ,]* ]] || fail "Depends sem $dependency: $depends"
done

# From /, with the test server's settings only: nothing of the build folder is reachable.
out=$(cd / && TARVELO_CONFIG="$TARVELO_TEST_DIR/tarvelo.ini" QT_QPA_PLATFORM=offscreen TARVELO_START_CHECK=1 \
    timeout 60 tarvelo 2>"$log") || {
    cat "$log" >&2
    fail "tarvelo instalado não abriu (saída: $out)"
}
[[ "$out" == *'janela "Tarvelo Online" aberta'* ]] || fail "tarvelo não disse que abriu a janela: $out"
echo "$out"

dpkg --purge tarvelo >"$log" 2>&1 || {
    cat "$log" >&2
    fail "dpkg --purge falhou"
}
installed=0
status=$(dpkg-query -W -f='${db:Status-Status}' tarvelo 2>/dev/null || true)
[[ -z "$status" || "$status" == not-installed ]] || fail "o pacote ficou no sistema ($status)"
for file in /usr/bin/tarvelo /usr/share/applications/tarvelo.desktop \
    /usr/share/icons/hicolor/scalable/apps/tarvelo.svg; do
    [[ ! -e "$file" ]] || fail "$file ficou depois da remoção"
done
echo "pacote instalado, aberto e removido"
