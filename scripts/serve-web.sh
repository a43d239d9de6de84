#!/usr/bin/env bash
# Builds the page (scripts/build-web.sh) and serves it on loopback with a local backend: a
# korrimo-server on a free port with its SQLite file under build-web/serve/backend/, allowing
# the page's origin. Prints the address to open, which names the backend (?server=). Ctrl-C
# stops both.
# Usage: scripts/serve-web.sh [PORT]   (default 8080)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PORT=${1:-8080}
[[ $PORT =~ ^[0-9]+$ ]] && ((PORT > 0 && PORT < 65536)) || { echo "serve-web: bad port $PORT" >&2; exit 1; }
NATIVE=${KORRIMO_NATIVE_DIR:-$ROOT/build}
SERVER=$NATIVE/server/korrimo-server
bash "$ROOT/scripts/build-web.sh"
if [[ ! -x $SERVER ]]; then
    [[ -f $NATIVE/build.ninja ]] || bash "$ROOT/scripts/build-tree.sh" "$NATIVE" >/dev/null
    cmake --build "$NATIVE" --target korrimo-server -j "${KORRIMO_JOBS:-4}"
fi

BACKEND=$ROOT/build-web/serve/backend
mkdir -p "$BACKEND"

# The game's own cipher, a secret for this run, the page's origin.
ORIGIN=http://127.0.0.1:$PORT
python3 - "$ROOT/config/settings.json" "$BACKEND/settings.json" "$ORIGIN" <<'PY'
import json, secrets, sys
game = json.load(open(sys.argv[1]))
with open(sys.argv[2], "w") as out:
    json.dump({"cipher": game["cipher"], "session": {"secret": secrets.token_hex(24)},
               "cors": {"origin": sys.argv[3]}}, out)
PY
chmod 600 "$BACKEND/settings.json"

: >"$BACKEND/listening"
"$SERVER" --listen 127.0.0.1:0 --db "sqlite:$BACKEND/korrimo-server.db" --settings "$BACKEND/settings.json" \
    --access-log "$BACKEND/access.log" >"$BACKEND/listening" &
SERVER_PID=$!
trap 'kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true' EXIT
ADDRESS=
for _ in $(seq 100); do
    ADDRESS=$(sed -n 's/^listening on //p' "$BACKEND/listening")
    [[ -n $ADDRESS ]] && break
    kill -0 "$SERVER_PID" 2>/dev/null || { echo "serve-web: korrimo-server did not start" >&2; exit 1; }
    sleep 0.1
done
[[ -n $ADDRESS ]] || { echo "serve-web: korrimo-server printed no listening line" >&2; exit 1; }

echo "serve-web: backend http://$ADDRESS (data and access log in $BACKEND)"
echo "serve-web: open $ORIGIN/?server=http://$ADDRESS (Ctrl-C stops)"
python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "$ROOT/build-web/site"
