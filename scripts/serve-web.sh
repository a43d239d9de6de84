#!/usr/bin/env bash
# Builds the page (scripts/build-web.sh) and serves build-web/site/ on loopback only, printing
# the address to open. Ctrl-C stops it.
# Usage: scripts/serve-web.sh [PORT]   (default 8080)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PORT=${1:-8080}
[[ $PORT =~ ^[0-9]+$ ]] && ((PORT > 0 && PORT < 65536)) || { echo "serve-web: bad port $PORT" >&2; exit 1; }
bash "$ROOT/scripts/build-web.sh"
echo "serve-web: open http://127.0.0.1:$PORT/ (Ctrl-C stops)"
exec python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "$ROOT/build-web/site"
