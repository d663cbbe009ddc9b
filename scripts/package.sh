#!/usr/bin/env bash
# Builds the Debian package build/tarvelo_<version>_<arch>.deb (version: the CMake project's).
# Only the program and the package's own files are built, not the tests.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

./scripts/deps.sh
./scripts/build.sh tarvelo tarvelo_package_files
# Run from the build folder, where CPackConfig.cmake points the package.
(cd build && cpack -G DEB --config CPackConfig.cmake >cpack.log 2>&1) || {
    cat build/cpack.log >&2
    echo "package.sh: cpack falhou" >&2
    exit 1
}
deb=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' build/cpack.log)
echo "package.sh: ${deb:-pacote gerado (veja build/cpack.log)}" >&2
