#!/usr/bin/env bash
# Upgrades the Debian package in place, as an operator's machine gets the next version: the
# package of this build is installed with dpkg, an operator's settings are written into a home
# folder, and a package of the next version is installed over it with dpkg -i. The next package
# is this one with the next version's program (the build's tarvelo_next, only main() built again)
# and that version in its control file. Then: the next version runs (tarvelo --version), the
# settings file is as it was and the program starts on it, dpkg knows one tarvelo of the next
# version, and a purge removes it. Like install.sh it changes the system: root only, and only
# where no tarvelo package is present; elsewhere it is skipped (exit 77).
#
#   upgrade.sh DEB BINARY NEXT_BINARY NEXT_VERSION
set -euo pipefail

deb=$1
binary=$2
next_binary=$3
next_version=$4

# shellcheck source=dpkg-checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/dpkg-checks.sh"
[[ -x "$next_binary" ]] || fail "programa da próxima versão $next_binary não encontrado"

work=$(mktemp -d /tmp/tarvelo-upgrade-test.XXXXXX)
log=$work/log
installed=0
cleanup() {
    if ((installed)); then
        dpkg --purge tarvelo >>"$log" 2>&1 || cat "$log" >&2
    fi
    rm -rf "$work"
}
trap cleanup EXIT

version=$(dpkg-deb -f "$deb" Version)
[[ "$version" != "$next_version" ]] || fail "a próxima versão ($next_version) é a deste pacote"

# The next version's package: this one, with the next program and version.
dpkg-deb -R "$deb" "$work/next"
install -m 0755 "$next_binary" "$work/next/usr/bin/tarvelo"
strip --strip-unneeded "$work/next/usr/bin/tarvelo"
sed -i "s/^Version: .*/Version: $next_version/" "$work/next/DEBIAN/control"
if [[ -f "$work/next/DEBIAN/md5sums" ]]; then
    sum=$(cd "$work/next" && md5sum usr/bin/tarvelo)
    sed -i "s|^[0-9a-f]*  usr/bin/tarvelo\$|$sum|" "$work/next/DEBIAN/md5sums"
fi
dpkg-deb --root-owner-group -b "$work/next" "$work/tarvelo_next.deb" >"$log" 2>&1 || {
    cat "$log" >&2
    fail "dpkg-deb não montou o pacote da próxima versão"
}

dpkg -i "$deb" >"$log" 2>&1 || {
    cat "$log" >&2
    installed=1
    fail "dpkg -i da versão $version falhou"
}
installed=1
[[ $(cd / && tarvelo --version) == "Tarvelo $version" ]] || fail "tarvelo --version não disse $version"

# The operator's settings where the program looks by default: the test server's, private.
home=$work/home
mkdir -p "$home/.config/Tarvelo"
settings=$home/.config/Tarvelo/tarvelo.ini
(umask 077 && cp "$TARVELO_TEST_DIR/tarvelo.ini" "$settings" && cp "$settings" "$work/settings.before")

dpkg -i "$work/tarvelo_next.deb" >"$log" 2>&1 || {
    cat "$log" >&2
    fail "dpkg -i da versão $next_version por cima da $version falhou"
}
[[ $(dpkg-query -W -f='${Version} ${db:Status-Status}' tarvelo) == "$next_version installed" ]] ||
    fail "o dpkg não tem a versão $next_version instalada: $(dpkg-query -W tarvelo)"
[[ $(cd / && tarvelo --version) == "Tarvelo $next_version" ]] || fail "tarvelo --version não disse $next_version"
cmp -s "$settings" "$work/settings.before" || fail "a atualização mudou o arquivo de configuração do usuário"
[[ $(stat -c %a "$settings") == 600 ]] || fail "a atualização mudou o modo do arquivo de configuração"

# The new version on the settings it found, with nothing else said: no TARVELO_CONFIG.
out=$(cd / && env -u TARVELO_CONFIG -u XDG_CONFIG_HOME HOME="$home" QT_QPA_PLATFORM=offscreen TARVELO_START_CHECK=1 \
    timeout 60 tarvelo 2>"$log") || {
    cat "$log" >&2
    fail "tarvelo $next_version não abriu com a configuração mantida (saída: $out)"
}
[[ "$out" == *'janela "Tarvelo Online" aberta'* ]] || fail "tarvelo não disse que abriu a janela: $out"

dpkg --purge tarvelo >"$log" 2>&1 || {
    cat "$log" >&2
    fail "dpkg --purge falhou"
}
installed=0
[[ ! -e /usr/bin/tarvelo ]] || fail "/usr/bin/tarvelo ficou depois da remoção"
[[ -f "$settings" ]] || fail "a remoção do pacote apagou o arquivo de configuração do usuário"
echo "pacote $version instalado, atualizado para $next_version com a configuração mantida, e removido"
