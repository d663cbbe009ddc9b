#!/usr/bin/env bash
# Cross-builds Tarvelo for 64-bit Windows (MinGW-w64) into build/win64: tarvelo.exe, the test
# programs that run on Windows, the installer tarvelo-<version>-win64-setup.exe and a zip.
#
#   scripts/windows.sh           builds all of that (signed when TARVELO_SIGN_PFX names a certificate:
#                                packaging/windows-sign.sh)
#   scripts/windows.sh --test    then runs the Windows tests under Wine (label "windows") against
#                                the throwaway server whose folder TARVELO_TEST_DIR names, which
#                                must listen on TCP (scripts/testdb.sh start DIR --tcp)
#
# Qt 6.4.2 for Windows: TARVELO_QT_WIN (a folder with the unpacked Qt, or its tarball), else the
# copy in the cache folder (~/.cache/tarvelo), else the ready tarball beside the clone
# (../shared/toolchains/), else it is built from Debian's qt6-base source (about 40 minutes on two
# cores, once). MariaDB Connector/C for Windows (TLS by Windows' own schannel) is built from
# Debian's mariadb source into the same cache (a few minutes, once).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD

run_tests=0
for arg in "$@"; do
    case "$arg" in
    --test) run_tests=1 ;;
    *)
        echo "windows.sh: opção desconhecida: $arg (use --test)" >&2
        exit 2
        ;;
    esac
done

./scripts/deps.sh --windows

cache="${XDG_CACHE_HOME:-$HOME/.cache}/tarvelo"
build="$root/build/win64"
mkdir -p "$cache" "$build"
# shellcheck source=lib/windows-toolchain.sh
. scripts/lib/windows-toolchain.sh

SECONDS=0
qt=$(windows_qt)
connector=$(windows_connector)
echo "windows.sh: Qt em $qt; Connector/C em $connector (${SECONDS} s)" >&2

# Configure once; cmake --build configures again by itself when a CMakeLists.txt changes.
if [[ ! -f "$build/build.ninja" ]]; then
    cmake -S . -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw64.cmake" \
        -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DMARIADB_INCLUDE_DIR="$connector/include/mariadb" \
        -DTARVELO_CONNECTOR_DIR="$connector" \
        -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/lib/wine.sh" >/dev/null
fi
cmake --build "$build" -j"$(nproc)"
# Packed again only when something in it or in how it is packed changed (a second run, --test after
# a build), and always with a certificate (TARVELO_SIGN_PFX, see packaging/windows-sign.sh): an
# earlier run's installer may be unsigned.
version=$(sed -n 's/^project(Tarvelo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
setup=$build/tarvelo-$version-win64-setup.exe
if [[ -n "${TARVELO_SIGN_PFX:-}" || ! -f "$setup" ||
    -n $(find "$build/bin" packaging -maxdepth 2 -newer "$setup" \( -name 'tarvelo.exe' -o -name '*.dll' -o -name 'windows*' \)) ]]; then
    (cd "$build" && cpack -G "NSIS;ZIP" >/dev/null)
fi
ls -l "$setup" "$build/tarvelo-$version-win64.zip" >&2

if ((run_tests)); then
    windows_test "$build"
fi
