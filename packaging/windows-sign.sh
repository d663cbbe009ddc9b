#!/usr/bin/env bash
# Signs Windows programs and DLLs in place (Authenticode, SHA-256) with osslsigncode, for the
# Windows package (windows-cpack.cmake), with the vendor's certificate as the environment names it:
#
#   TARVELO_SIGN_PFX            the certificate with its private key, a PKCS#12 (.pfx) file
#   TARVELO_SIGN_PASSWORD_FILE  a file holding the PFX's password (one line), or else
#   TARVELO_SIGN_PASSWORD       the password itself
#   TARVELO_SIGN_TIMESTAMP      an RFC 3161 time-stamp server's URL (optional): the signature then
#                               stays valid after the certificate expires
#
#   windows-sign.sh FILE...
#
# The password never goes on a command line, where any user of the machine would see it (ps,
# /proc): osslsigncode reads it from a file, for TARVELO_SIGN_PASSWORD a private one of this run,
# deleted at its end. Nothing here prints it.
set -euo pipefail

fail() {
    echo "windows-sign.sh: $*" >&2
    exit 1
}

pfx=${TARVELO_SIGN_PFX:-}
[[ -n "$pfx" ]] || fail "TARVELO_SIGN_PFX não definido"
[[ -f "$pfx" ]] || fail "certificado $pfx não encontrado"
command -v osslsigncode >/dev/null || fail "osslsigncode não instalado (scripts/deps.sh --windows)"

# mktemp makes the folder readable by its owner only.
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvelo-sign.XXXXXX")
trap 'rm -rf "$work"' EXIT
if [[ -n "${TARVELO_SIGN_PASSWORD_FILE:-}" ]]; then
    [[ -r "$TARVELO_SIGN_PASSWORD_FILE" ]] || fail "arquivo da senha $TARVELO_SIGN_PASSWORD_FILE não encontrado"
    password=$TARVELO_SIGN_PASSWORD_FILE
else
    password=$work/senha
    # printf is bash's own: the password is in no process's arguments.
    (umask 077 && printf '%s' "${TARVELO_SIGN_PASSWORD-}" >"$password")
fi

options=(-pkcs12 "$pfx" -readpass "$password" -h sha256 -n Tarvelo)
[[ -z "${TARVELO_SIGN_TIMESTAMP:-}" ]] || options+=(-ts "$TARVELO_SIGN_TIMESTAMP")
for file in "$@"; do
    [[ -f "$file" ]] || fail "$file não encontrado"
    rm -f "$work/assinado"
    osslsigncode sign "${options[@]}" -in "$file" -out "$work/assinado" >"$work/log" 2>&1 || {
        cat "$work/log" >&2
        fail "não foi possível assinar $file"
    }
    # Copied over the file, which keeps its mode.
    cp "$work/assinado" "$file"
done
