#!/usr/bin/env bash
# Configures (when needed) and builds Tarvelo into ./build: everything, or only the
# targets named on the command line (run.sh needs only the program).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Configure only when there is no usable build tree: re-running it every time
# would throw away cache edits made with ccmake, and cmake --build
# re-configures by itself whenever a CMakeLists.txt changes. A failed
# configure leaves CMakeCache.txt without build files, hence both checks.
#
# TARVELO_WERROR=ON|OFF in the environment sets that one option, also in an existing tree
# (test.sh builds with warnings as errors, as CI would).
werror=()
if [[ -n "${TARVELO_WERROR:-}" ]]; then
    werror=(-DTARVELO_WERROR="$TARVELO_WERROR")
fi
if [[ ! -f build/CMakeCache.txt || ! ( -f build/Makefile || -f build/build.ninja ) ]]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${werror[@]}"
elif ((${#werror[@]})) && ! grep -qx "TARVELO_WERROR:BOOL=$TARVELO_WERROR" build/CMakeCache.txt; then
    cmake -S . -B build "${werror[@]}"
fi
targets=()
for target in "$@"; do
    targets+=(--target "$target")
done
cmake --build build -j"$(nproc)" "${targets[@]}"
