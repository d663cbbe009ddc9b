# shellcheck shell=bash
# What the package tests that install with dpkg share: their verdicts, and the conditions under
# which they may touch this system's packages at all. Sourced with $deb and $binary set.

skip() {
    echo "SKIP: $*"
    exit 77
}
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

command -v dpkg >/dev/null || skip "dpkg ausente: o pacote só se instala em sistemas Debian"
[[ $(id -u) -eq 0 ]] || skip "instalar o pacote exige root (o CI roda como root)"
[[ -f "$deb" ]] || fail "pacote $deb não encontrado: rode ./scripts/package.sh"
[[ ! "$binary" -nt "$deb" ]] || fail "o pacote é mais antigo que $binary: rode ./scripts/package.sh"
[[ -n "${TARVELO_TEST_DIR:-}" && -f "$TARVELO_TEST_DIR/tarvelo.ini" ]] ||
    fail "servidor de teste ausente (TARVELO_TEST_DIR): rode ./scripts/test.sh"
status=$(dpkg-query -W -f='${db:Status-Status}' tarvelo 2>/dev/null || true)
if [[ -n "$status" && "$status" != not-installed ]]; then
    skip "o pacote tarvelo já está neste sistema ($status); o teste não mexe nele"
fi
