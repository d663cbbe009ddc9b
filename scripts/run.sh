#!/usr/bin/env bash
# Builds and opens Tarvelo. Without a configured connection it brings up a
# throwaway MariaDB with demo customers, so a first look needs no setup.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

./scripts/deps.sh
./scripts/build.sh tarvelo

# Make Ctrl-C and kill run the EXIT trap, so the demo server never lingers.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

user_config="${XDG_CONFIG_HOME:-${HOME:-}/.config}/Tarvelo/tarvelo.ini"
if [[ -z "${TARVELO_CONFIG:-}" && ! -e "$user_config" ]]; then
    demo_dir="$PWD/.demo"
    ./scripts/testdb.sh stop "$demo_dir"
    trap './scripts/testdb.sh stop "$demo_dir"' EXIT
    ./scripts/testdb.sh start "$demo_dir" --demo
    export TARVELO_CONFIG="$demo_dir/tarvelo.ini"
    echo "run.sh: nenhuma conexão configurada ($user_config não existe)," \
        "usando um banco de demonstração descartável" >&2
fi

cmd=(build/app/tarvelo "$@")
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM+set}" ]]; then
    echo "run.sh: sem tela (DISPLAY/WAYLAND_DISPLAY vazios), rodando sob xvfb-run:" \
        "a janela não ficará visível" >&2
    cmd=(xvfb-run -a "${cmd[@]}")
fi

set +e
"${cmd[@]}"
status=$?
set -e
exit "$status"
