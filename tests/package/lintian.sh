#!/usr/bin/env bash
# lintian's verdict on the Debian package: any error fails. Warnings and notes are printed for
# the reader; the README says which ones remain and why.
set -euo pipefail

deb=$1
binary=$2

command -v lintian >/dev/null || {
    echo "SKIP: lintian ausente (scripts/deps.sh o instala)"
    exit 77
}
[[ -f "$deb" ]] || {
    echo "FAIL: pacote $deb não encontrado: rode ./scripts/package.sh" >&2
    exit 1
}
[[ ! "$binary" -nt "$deb" ]] || {
    echo "FAIL: o pacote é mais antigo que $binary: rode ./scripts/package.sh" >&2
    exit 1
}
status=0
out=$(lintian --fail-on error --display-info "$deb" 2>&1) || status=$?
# As root lintian says it would rather not be; the package is only read.
grep -v 'running with root privileges' <<<"$out" || true
exit "$status"
