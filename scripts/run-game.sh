#!/usr/bin/env bash
# Installs what is missing, builds the project into build/ and opens the game's window.
# Usage: scripts/run-game.sh             opens the window (build/korrimo)
#        scripts/run-game.sh ARGS...     runs build/korrimo ARGS... (e.g. --data DIR)
# Without a display it says so and plays scripts/demo.play headless instead, writing a
# picture after each state line into build/demo-pictures/.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

bash scripts/setup-deps.sh
bash scripts/build-tree.sh build -DKORRIMO_SDL=ON

if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
    exec build/korrimo "$@"
fi

pictures=build/demo-pictures
echo "run-game: no display (DISPLAY and WAYLAND_DISPLAY are unset); playing scripts/demo.play headless, pictures in $pictures/"
rm -rf "$pictures"
mkdir -p "$pictures"
awk '{ print } /^state/ { printf "snap demo-%02d\n", ++n }' scripts/demo.play |
    build/korrimo-snapshot --out "$pictures" --seed 1
