#!/usr/bin/env bash
# Installs what is missing, builds the project into build/ and opens the game's window.
# Usage: scripts/run-game.sh             opens the window (build/korrimo)
#        scripts/run-game.sh ARGS...     runs build/korrimo ARGS... (e.g. --data DIR)
# Without a display it says so and plays scripts/demo.play headless instead, writing a
# picture after each state line into build/demo-pictures/, and ends with one line naming
# them and their contact sheet (contact-sheet.png, all of them in one picture). Either way a local korrimo-server
# runs on 127.0.0.1 beside the game, with its database in the player's data folder, and
# stops when the game does.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

bash scripts/setup-deps.sh
bash scripts/build-tree.sh build -DKORRIMO_SDL=ON

# --- local backend -----------------------------------------------------------------
# start_local_server DIR: korrimo-server on 127.0.0.1 (a free port) with its SQLite file
# and log in DIR, the player's data folder; exports KORRIMO_SERVER, through which the game
# finds it, and stops it when this script exits. When it cannot start the game still runs,
# offline: every call then fails quietly.
LOCAL_SERVER_PID=
start_local_server() {
    local dir=$1 server=$ROOT/build/server/korrimo-server
    [[ -x $server ]] || { echo "run-game: no $server; playing offline"; return 0; }
    mkdir -p "$dir"
    "$server" --listen 127.0.0.1:0 --db "sqlite:$dir/server.db" --access-log "$dir/server.log" \
        >"$dir/server.out" 2>>"$dir/server.log" &
    LOCAL_SERVER_PID=$!
    trap stop_local_server EXIT
    local addr=
    for _ in $(seq 1 50); do
        addr=$(sed -n 's/^listening on //p' "$dir/server.out" 2>/dev/null)
        [[ -n $addr ]] && break
        kill -0 "$LOCAL_SERVER_PID" 2>/dev/null || break
        sleep 0.1
    done
    if [[ -z $addr ]]; then
        echo "run-game: the local server did not start (see $dir/server.log); playing offline"
        stop_local_server
        return 0
    fi
    export KORRIMO_SERVER=http://$addr
}
stop_local_server() {
    if [[ -n $LOCAL_SERVER_PID ]]; then
        kill -TERM "$LOCAL_SERVER_PID" 2>/dev/null || true
        wait "$LOCAL_SERVER_PID" 2>/dev/null || true
        LOCAL_SERVER_PID=
    fi
}
# -------------------------------------------------------------------------------------
# The player's data folder: --data DIR when given, else the window's default.
data=${KORRIMO_DATA_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/korrimo}
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
    [[ ${args[i]} == --data && $((i + 1)) -lt ${#args[@]} ]] && data=${args[i + 1]}
done

if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
    start_local_server "$data"
    status=0
    # The development settings: the shipped ones with the debug log on.
    build/korrimo --settings config/settings.dev.json "$@" || status=$?
    exit $status
fi

pictures=build/demo-pictures
echo "run-game: no display (DISPLAY and WAYLAND_DISPLAY are unset); playing scripts/demo.play headless, pictures in $pictures/"
start_local_server "$data/demo"
rm -rf "$pictures"
mkdir -p "$pictures"
# The state lines go to demo.log beside the pictures; the run ends with one line naming the
# pictures and their contact sheet (all of them in one PNG).
status=0
awk '{ print } /^state/ { printf "snap demo-%02d\n", ++n }' scripts/demo.play |
    build/korrimo-snapshot --out "$pictures" --seed 1 --settings config/settings.dev.json >"$pictures/demo.log" || status=$?
shots=("$pictures"/demo-*.png)
if [[ $status -ne 0 || ! -e ${shots[0]} ]]; then
    tail -n 5 "$pictures/demo.log" >&2
    echo "run-game: the headless demo failed (status $status); its lines are in $pictures/demo.log"
    exit $((status ? status : 1))
fi
build/korrimo-snapshot --sheet "$pictures/contact-sheet.png" "${shots[@]}"
echo "run-game: ${#shots[@]} pictures in $pictures/ (demo-01.png to $(basename "${shots[-1]}")), all of them in $pictures/contact-sheet.png; the game's lines in $pictures/demo.log"
