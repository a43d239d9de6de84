#!/usr/bin/env bash
# The window's costs on a fresh data folder each run: loading the program up to main, main
# to the first frame on screen (the game logs it), the peak memory of a run, then the CPU
# time and heap allocations of a frame (bench_window_frame). Runs under a virtual X server
# with SDL's software renderer and no sound card, as measured for the window's goals.
# usage: bench/window.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-20}
korrimo="$build/korrimo"
[ -x "$korrimo" ] || { echo "window: $korrimo not built" >&2; exit 2; }

if [[ -z ${KORRIMO_BENCH_IN_X:-} ]]; then
    export KORRIMO_BENCH_IN_X=1
    exec xvfb-run -a -s "-screen 0 1280x1280x24 -nolisten tcp" bash "$0" "$build" "$runs"
fi
export SDL_RENDER_DRIVER=software SDL_FRAMEBUFFER_ACCELERATION=0 SDL_AUDIODRIVER=dummy

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ms() { awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }'; }
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
worst() { printf '%s\n' "$@" | sort -n | tail -n 1; }

# Loading the program and its libraries up to main: a run that stops at its options.
loads=()
for i in $(seq "$runs"); do
    s=$(date +%s.%N)
    "$korrimo" --no-such-option 2>/dev/null || true
    loads+=("$(ms "$(awk -v a="$s" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')")")
done

# The game as a player starts it: main to the first frame on screen (the game's own log
# line), then closed as a player closes it, with the whole process's peak memory.
firsts=() peaks=()
for i in $(seq "$runs"); do
    data="$work/run$i"
    /usr/bin/time -f '%M' -o "$work/time$i" "$korrimo" --seed 1 --data "$data" >/dev/null 2>&1 &
    timer=$!
    for _ in $(seq 500); do
        grep -q 'first frame on screen' "$data/game.log" 2>/dev/null && break
        sleep 0.01
    done
    game=$(pgrep -P "$timer" || true)
    [ -n "$game" ] && kill -TERM "$game"
    wait "$timer" || true
    line=$(grep -o 'first frame on screen [0-9.]* ms' "$data/game.log" || echo "x x x x -1")
    firsts+=("$(echo "$line" | awk '{ print $5 }')")
    peaks+=("$(awk '{ printf "%.1f", $1 / 1024 }' "$work/time$i")")
done
echo "window: $runs runs: loading to main median $(median "${loads[@]}") ms; main to the first frame on screen median $(median "${firsts[@]}") ms, worst $(worst "${firsts[@]}") ms (goal for both together: 35 ms)"
echo "window: peak memory (RSS) of the whole run: median $(median "${peaks[@]}") MB, worst $(worst "${peaks[@]}") MB (goal 20 MB)"
frame="$build/bench_window_frame"
if [ -x "$frame" ]; then
    "$frame" --benchmark_format=json >"$work/frame.json"
    python3 - "$work/frame.json" <<'PY'
import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    print("window: %s: CPU a frame median %.2f ms, 99th percentile %.2f ms (goal 1 ms, 3 ms); %.0f heap allocations a frame (goal 0)"
          % (b["name"].split("/")[0], b["cpu_ms_median"], b["cpu_ms_p99"], b["allocs_per_frame"]))
PY
fi
