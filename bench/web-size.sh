#!/usr/bin/env bash
# Where the page's module weighs: builds the page, links the same objects again with a name
# section (--profiling-funcs) into build-web/size/, and prints its sections, its code split
# by library and the heaviest functions (bench/web-size.py).
# Usage: bench/web-size.sh [TOP]   (default 25 functions)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OUT=${KORRIMO_WEB_DIR:-$ROOT/build-web}
bash "$ROOT/scripts/build-web.sh" >/dev/null
export NODE_PATH=/usr/share/nodejs EM_CACHE="$OUT/emcache" EM_FROZEN_CACHE= EMCC_CORES=${KORRIMO_JOBS:-$(nproc)}
link=$(grep -A1 '^rule link' "$OUT/site.ninja" | tail -1 | sed 's/^  command = //; s/ \$in -o \$out$//')
# The shipped page's objects only, not the play build's.
mapfile -t objs < <(grep '^build link/korrimo.js' "$OUT/site.ninja" | grep -o 'site-obj/[^ ]*\.o')
mkdir -p "$OUT/size"
(cd "$OUT" && eval "$link --profiling-funcs ${objs[*]} -o size/korrimo.js")
python3 "$ROOT/bench/web-size.py" "$OUT/size/korrimo.wasm" "${1:-25}"
