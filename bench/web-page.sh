#!/usr/bin/env bash
# Builds the page and measures it in headless Chromium (bench/web-page.mjs): the site's gzip
# size file by file, the first drawn frame on first loads in fresh browsers (with the
# loading steps and two control pages), the steady frame's main-thread time.
# Usage: bench/web-page.sh [RUNS]   (default 5; each run starts three browsers)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$ROOT/scripts/build-web.sh" >/dev/null
exec timeout 600 node --experimental-websocket "$ROOT/bench/web-page.mjs" "$ROOT/build-web/site" "${1:-5}"
