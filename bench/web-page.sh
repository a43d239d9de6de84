#!/usr/bin/env bash
# Builds the page and measures it in headless Chromium (bench/web-page.mjs).
# Usage: bench/web-page.sh [LOADS]
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$ROOT/scripts/build-web.sh" >/dev/null
exec timeout 300 node --experimental-websocket "$ROOT/bench/web-page.mjs" "$ROOT/build-web/site" "${1:-5}"
