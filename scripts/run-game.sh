#!/usr/bin/env bash
# Installs what is missing, builds the project into build/ and starts the game.
# Usage: scripts/run-game.sh                 plays scripts/demo.play headless
#        scripts/run-game.sh ARGS...         runs build/korrimo-cli ARGS...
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
start_local_server "${KORRIMO_DATA_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/korrimo}"

CLI=build/korrimo-cli
if [[ ! -x $CLI ]]; then
    echo "run-game: built, but there is no $CLI yet. Built programs:"
    find build -maxdepth 1 -type f -perm -u+x -printf '  build/%f\n' | sort
    exit 0
fi
if [[ $# -gt 0 ]]; then
    "$CLI" "$@"
    exit $?
fi
if [[ -f scripts/demo.play ]]; then
    "$CLI" play scripts/demo.play
    exit $?
fi
echo "run-game: built $CLI; no scripts/demo.play yet. Try: $CLI --help"
