#!/usr/bin/env bash
# Whole-process start-up cost of the headless game: CPU time (user + system) from process
# start to the loading screen's first frame, on a fresh data folder each run.
# usage: bench/startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-20}
cli="$build/korrimo-cli"
[ -x "$cli" ] || { echo "startup: $cli not built" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
TIMEFORMAT='%3U %3S'
samples=()
for i in $(seq "$runs"); do
    data="$work/run$i"
    mkdir -p "$data"
    # frames 2: the game manager opens the loading screen in frame 1; frame 2 is its first.
    t=$( { time printf 'start\nframes 2\n' | "$cli" play --data "$data" --seed 1 >/dev/null; } 2>&1 )
    read -r user sys <<<"$t"
    samples+=("$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.1f", (u + s) * 1000 }')")
done
sorted=$(printf '%s\n' "${samples[@]}" | sort -n)
median=$(printf '%s\n' "$sorted" | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
worst=$(printf '%s\n' "$sorted" | tail -n 1)
echo "startup: $runs runs, CPU to the loading screen's first frame: median ${median} ms, worst ${worst} ms (goal < 30 ms)"
