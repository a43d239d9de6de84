#!/usr/bin/env bash
# Installs what is missing, builds the project into build/ and starts the game.
# Usage: scripts/run-game.sh                 plays scripts/demo.play headless
#        scripts/run-game.sh ARGS...         runs build/korrimo-cli ARGS...
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

bash scripts/setup-deps.sh
bash scripts/build-tree.sh build -DKORRIMO_SDL=ON

CLI=build/korrimo-cli
if [[ ! -x $CLI ]]; then
    echo "run-game: built, but there is no $CLI yet. Built programs:"
    find build -maxdepth 1 -type f -perm -u+x -printf '  build/%f\n' | sort
    exit 0
fi
if [[ $# -gt 0 ]]; then
    exec "$CLI" "$@"
fi
if [[ -f scripts/demo.play ]]; then
    exec "$CLI" play scripts/demo.play
fi
echo "run-game: built $CLI; no scripts/demo.play yet. Try: $CLI --help"
