#!/usr/bin/env bash
# Signs the Windows installer as a vendor would, with a throwaway certificate made here (a CA of
# its own, and a code-signing certificate it issued, in a PFX with a password), and checks every
# signature against that CA: the installer's, and in what it installs under Wine, the
# uninstaller's, tarvelo.exe's and each DLL's. The password goes in through TARVELO_SIGN_PASSWORD
# (and once through TARVELO_SIGN_PASSWORD_FILE), and must show in no output and stay in no file.
#
#   sign-windows.sh BUILD_DIR VERSION   (TARVELO_CONFIG: the test server's settings, as the other
#                                        installer tests)
set -euo pipefail

build=$1
version=$2
work=$(mktemp -d /tmp/tarvelo-sign-windows.XXXXXX)
log=$work/log
# shellcheck source=wine-checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/wine-checks.sh"
sign=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../packaging" && pwd)/windows-sign.sh
cleanup() {
    if [[ -f "$folder/Uninstall.exe" ]]; then
        "$wine" 'C:\Program Files\Tarvelo\Uninstall.exe' /S >/dev/null 2>&1 || true
        for _ in $(seq 1 60); do
            [[ -e "$folder" ]] || break
            sleep 0.5
        done
    fi
    rm -rf "$work"
}
trap cleanup EXIT
command -v osslsigncode >/dev/null || fail "osslsigncode não instalado (scripts/deps.sh --windows)"

# The CA, and the certificate for code signing that it issues.
quiet() {
    "$@" >"$log" 2>&1 || {
        cat "$log" >&2
        fail "$1 falhou"
    }
}
cert=$work/cert
mkdir -m 700 "$cert"
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout "$cert/ca.key" -out "$cert/ca.pem" -days 2 \
    -subj "/CN=Tarvelo Teste CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign"
quiet openssl req -newkey rsa:2048 -nodes -keyout "$cert/code.key" -out "$cert/code.csr" -subj "/CN=Tarvelo Teste/O=Tarvelo"
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature extendedKeyUsage=codeSigning >"$cert/ext"
quiet openssl x509 -req -in "$cert/code.csr" -CA "$cert/ca.pem" -CAkey "$cert/ca.key" -CAcreateserial \
    -out "$cert/code.pem" -days 2 -extfile "$cert/ext"
# With blanks and what a shell would expand, so that a password pasted into a command would break.
password="@ senha \$HOME \"$(head -c 12 /dev/urandom | base64)\""
(umask 077 && printf '%s\n' "$password" >"$cert/password")
quiet openssl pkcs12 -export -in "$cert/code.pem" -inkey "$cert/code.key" -out "$cert/code.pfx" \
    -passout "file:$cert/password"

verified() {
    osslsigncode verify -CAfile "$cert/ca.pem" -in "$1" >"$log" 2>&1 || {
        cat "$log" >&2
        fail "a assinatura de $1 não confere com a CA do teste"
    }
}
# The check itself must tell: the build's own tarvelo.exe is not signed.
! osslsigncode verify -CAfile "$cert/ca.pem" -in "$build/bin/tarvelo.exe" >/dev/null 2>&1 ||
    fail "osslsigncode verify aceitou um tarvelo.exe sem assinatura"

# The installer, the vendor's way: the certificate and its password from the environment.
out=$work/out
temp=$work/temp
mkdir -p "$out" "$temp"
(cd "$build" && TARVELO_SIGN_PFX="$cert/code.pfx" TARVELO_SIGN_PASSWORD="$password" TMPDIR="$temp" \
    cpack -G NSIS -D CPACK_PACKAGE_DIRECTORY="$out" -D CPACK_NSIS_COMPRESSOR=zlib >"$log" 2>&1) || {
    cat "$log" >&2
    fail "cpack não montou o instalador assinado"
}
! grep -rqF -- "$password" "$log" "$out" ||
    fail "a senha do certificado apareceu na saída ou nos arquivos do cpack"
[[ -z "$(find "$temp" -name 'tarvelo-sign.*')" ]] || fail "a assinatura deixou arquivos em $temp"
setup=$out/tarvelo-$version-win64-setup.exe
[[ -f "$setup" ]] || fail "cpack não gerou $setup"
verified "$setup"

"$wine" "$setup" /S >"$log" 2>&1 || {
    cat "$log" >&2
    fail "o instalador assinado falhou"
}
signed=0
while IFS= read -r -d '' file; do
    verified "$file"
    signed=$((signed + 1))
done < <(find "$folder" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
# What find must have come across: the program, the uninstaller, Qt, its plugins, the client library.
for file in tarvelo.exe Uninstall.exe Qt6Core.dll platforms/qwindows.dll libmariadb.dll caching_sha2_password.dll; do
    [[ -f "$folder/$file" ]] || fail "$file não foi instalado"
done
registered() { "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvelo' >/dev/null 2>&1; }
uninstall_installed registered

# A password in a file of the vendor's, with the line's end that an editor leaves.
copy=$work/Qt6Core.dll
cp "$build/bin/Qt6Core.dll" "$copy"
TARVELO_SIGN_PFX="$cert/code.pfx" TARVELO_SIGN_PASSWORD_FILE="$cert/password" "$sign" "$copy" >"$log" 2>&1 || {
    cat "$log" >&2
    fail "windows-sign.sh não assinou com TARVELO_SIGN_PASSWORD_FILE"
}
verified "$copy"
echo "instalador, desinstalador e $signed programas e DLLs assinados e conferidos com a CA do teste"
