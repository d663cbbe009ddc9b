#!/usr/bin/env bash
# Renders the release window over the demo customers to docs/tarvelo.png (offscreen),
# the picture the README shows.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

./scripts/deps.sh
./scripts/build.sh tarvelo_screenshot

dir="$PWD/build/shotdb"
trap './scripts/testdb.sh stop "$dir"' EXIT
./scripts/testdb.sh start "$dir" --demo
mkdir -p docs
TARVELO_CONFIG="$dir/tarvelo.ini" QT_QPA_PLATFORM=offscreen \
    build/tarvelo_screenshot docs/tarvelo.png "${1:-11222333}"
echo "screenshot.sh: docs/tarvelo.png" >&2
