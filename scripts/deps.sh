#!/usr/bin/env bash
# Makes sure the Debian packages needed to build, run and test Tarvelo are
# present. Installs only what is missing, so a second run costs one dpkg-query.
#
#   scripts/deps.sh           the program, its tests and the fuzzing
#   scripts/deps.sh --bench   and what the benchmark runs besides (test.sh runs
#                             it once as bench_smoke, bench.sh at full size)
#   scripts/deps.sh --windows and what the Windows build needs (windows.sh)
set -euo pipefail

packages=(
    build-essential cmake qt6-base-dev
    # The data layer is compiled against the client library's headers (its
    # structures and error numbers) and loads the library itself at run time.
    libmariadb-dev libmariadb3
    # The throwaway servers of run.sh, the tests and the benchmark, and the
    # tests' three-node cluster.
    mariadb-server mariadb-client galera-4 rsync
    # The forms' font, and a display for run.sh where there is none.
    fonts-wine xvfb xauth
    # libFuzzer (test.sh runs fuzz.sh).
    clang libclang-rt-dev
    # The Debian package's icon and its check (test.sh runs package.sh).
    librsvg2-bin lintian
    # The password in the desktop session's store of secrets (QtKeychain, through libsecret), and
    # the tests' own session bus and keyring (scripts/lib/keyring.sh).
    qtkeychain-qt6-dev libsecret-1-0 dbus-daemon dbus-bin gnome-keyring
)
# The benchmark's QtSql peer needs Qt SQL's MySQL driver (Qt SQL's own
# development files come with qt6-base-dev); its raw peer links the client
# library from libmariadb-dev above.
bench_packages=(libqt6sql6-mysql)
# The Windows build (windows.sh): the MinGW-w64 cross compiler, Ninja, Wine to run its tests,
# NSIS for the installer, icoutils for its icon, dpkg-dev to unpack Debian's sources of Qt and
# Connector/C, osslsigncode to sign the package and openssl for its test's throwaway certificate.
windows_packages=(g++-mingw-w64-x86-64-posix ninja-build wine64 nsis icoutils librsvg2-bin dpkg-dev xz-utils
    osslsigncode openssl)

for arg in "$@"; do
    case "$arg" in
    --bench) packages+=("${bench_packages[@]}") ;;
    --windows) packages+=("${windows_packages[@]}") ;;
    *)
        echo "deps.sh: opção desconhecida: $arg (use --bench ou --windows)" >&2
        exit 2
        ;;
    esac
done

missing=()
for pkg in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
    if [[ "$status" != installed ]]; then
        missing+=("$pkg")
    fi
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

install_cmd="apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"

if [[ $(id -u) -ne 0 ]]; then
    echo "deps.sh: faltam pacotes: ${missing[*]}" >&2
    echo "Rode como root:" >&2
    echo "  $install_cmd" >&2
    exit 1
fi

echo "deps.sh: instalando ${missing[*]}" >&2

# mariadb-server's maintainer scripts try to start the service. In containers
# without an init system that fails and would abort the whole install, and we
# never want the system-wide server anyway (tests run their own throwaway one).
# policy-rc.d exit code 101 tells invoke-rc.d "action forbidden".
policy=/usr/sbin/policy-rc.d
own_policy=0
if [[ ! -e "$policy" ]]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    own_policy=1
fi
log=$(mktemp /tmp/tarvelo-deps.XXXXXX)
cleanup() {
    if ((own_policy)); then rm -f "$policy"; fi
    rm -f "$log"
}
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
if ! { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    # A failing service start in a postinst leaves the package half-configured;
    # configure once more (the policy file is still in place) before judging.
    dpkg --configure -a >>"$log" 2>&1 || true
fi

still=()
for pkg in "${missing[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == installed ]] || still+=("$pkg")
done
if ((${#still[@]} > 0)); then
    cat "$log" >&2
    echo "deps.sh: não foi possível instalar: ${still[*]}" >&2
    exit 1
fi
