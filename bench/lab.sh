#!/usr/bin/env bash
# Whole-process figures of the balance lab: games per second with every core, and the
# simulate process's peak memory as the number of games grows (it keeps only figures, so it
# should stay flat). usage: [LAB_JOBS=J] bench/lab.sh [BUILD_DIR] [GAMES...]   (default 1000 10000)
set -euo pipefail
build=${1:-build}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1000 10000)
cli="$build/korrimo-cli"
[ -x "$cli" ] || { echo "lab: $cli not built" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=${LAB_JOBS:-$(nproc)}
for n in "${counts[@]}"; do
    /usr/bin/time -f '%e %M' -o "$work/time" "$cli" simulate --games "$n" --bot random --jobs "$jobs" \
        --out "$work/out" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    read -r wall rss <"$work/time"
    awk -v n="$n" -v w="$wall" -v r="$rss" -v j="$jobs" \
        'BEGIN { printf "lab: %d random-bot games on %d jobs in %.1f s: %.0f games/s; simulate peak RSS %.1f MB\n", n, j, w, n / w, r / 1024 }'
done
