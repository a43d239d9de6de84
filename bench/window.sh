#!/usr/bin/env bash
# Whole-process cost of the window: from process start to the first drawn frame of the
# loading screen (then it quits), with peak memory, on a fresh data folder each run. Runs
# under a virtual X server with SDL's software renderer and no sound card, as measured for
# the window's goals. The figure includes closing down (store, window, SDL), so it bounds
# the time to the first frame from above.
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
# The window draws before each line: the line after `frames 2` sees the loading screen's
# first frame on screen.
printf 'start\nframes 2\nquit\n' >"$work/first-frame.play"
walls=() peaks=()
for i in $(seq "$runs"); do
    data="$work/run$i"
    /usr/bin/time -f '%e %M' -o "$work/time" "$korrimo" --seed 1 --data "$data" --play "$work/first-frame.play" >/dev/null
    read -r wall peak <"$work/time"
    walls+=("$(awk -v w="$wall" 'BEGIN { printf "%.0f", w * 1000 }')")
    peaks+=("$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
worst() { printf '%s\n' "$@" | sort -n | tail -n 1; }
echo "window: $runs runs, process start to first frame and exit: median $(median "${walls[@]}") ms, worst $(worst "${walls[@]}") ms (goal 35 ms)"
echo "window: peak memory (RSS): median $(median "${peaks[@]}") MB, worst $(worst "${peaks[@]}") MB (goal 20 MB)"
