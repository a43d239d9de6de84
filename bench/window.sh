#!/usr/bin/env bash
# The window's costs on a fresh data folder each run: loading the program up to main, main
# to the first frame on screen (the game logs it), the peak memory of a run into the game,
# then the CPU time and heap allocations of a frame (bench_window_frame: a still screen, play,
# a full board with a merge chain running), also through the pages and panels a player opens. Runs under a
# virtual X server with SDL's software renderer and no sound card, as measured for the
# window's goals.
# usage: bench/window.sh [BUILD_DIR] [RUNS]   (KORRIMO_BENCH_SMAPS=DIR: keep memory maps, below;
#   KORRIMO_BENCH_LINGER=SECONDS: how long into the game the peak is taken, default 4)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-20}
linger=${KORRIMO_BENCH_LINGER:-4}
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
# line), then closed as a player closes it. Each folder is started twice: the
# installation's first start (the store is created), then an ordinary one that plays on
# into the game screen for the whole process's peak memory.
start_game() { # DATA SECONDS-AFTER-FIRST-FRAME -> "first-frame-ms peak-MB libraries"
    local data=$1 linger=$2 log=$1/game.log timer game line before now libs=0
    before=$(grep -c 'first frame on screen' "$log" 2>/dev/null || true)
    before=${before:-0}
    /usr/bin/time -f '%M' -o "$work/time" "$korrimo" --seed 1 --data "$data" >/dev/null 2>&1 &
    timer=$!
    for _ in $(seq 500); do
        now=$(grep -c 'first frame on screen' "$log" 2>/dev/null || true)
        [ "${now:-0}" -gt "$before" ] && break
        sleep 0.01
    done
    sleep "$linger"
    game=$(pgrep -P "$timer" || true)
    # The shared libraries in the process by then, those opened late included.
    [ -n "$game" ] && libs=$(grep -o '/[^ ]*\.so[.0-9]*$' "/proc/$game/maps" 2>/dev/null | sort -u | wc -l)
    # KORRIMO_BENCH_SMAPS=DIR keeps each lingering run's memory map there, to split the peak.
    if [[ -n ${KORRIMO_BENCH_SMAPS:-} && -n $game && $linger != 0 ]]; then
        cp "/proc/$game/smaps" "$KORRIMO_BENCH_SMAPS/smaps.$game" 2>/dev/null || true
        grep VmHWM "/proc/$game/status" >>"$KORRIMO_BENCH_SMAPS/smaps.$game" 2>/dev/null || true
    fi
    # The peak as the kernel keeps it (VmHWM) just before closing; the exit's own figure
    # (/usr/bin/time, from the rusage) comes out a few hundred KiB lower, so it is only the
    # fallback. Both in KiB; printed in MiB.
    local hwm=""
    [ -n "$game" ] && hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$game/status" 2>/dev/null || true)
    [ -n "$game" ] && kill -TERM "$game"
    wait "$timer" || true
    [ -n "$hwm" ] || hwm=$(cat "$work/time")
    line=$(grep -o 'first frame on screen [0-9.]* ms' "$log" | tail -n 1)
    echo "$(echo "${line:-x x x x -1}" | awk '{ print $5 }') $(awk -v k="$hwm" 'BEGIN { printf "%.1f", k / 1024 }') $libs"
}
firsts=() agains=() peaks=() libs=()
for i in $(seq "$runs"); do
    read -r first _ <<<"$(start_game "$work/run$i" 0)"
    firsts+=("$first")
    # The second start plays on past the loading screen into the game for the peak: 4 s, or
    # KORRIMO_BENCH_LINGER seconds (20 lets the music loop once, as a longer game does).
    read -r again peak lib <<<"$(start_game "$work/run$i" "$linger")"
    agains+=("$again")
    peaks+=("$peak")
    libs+=("$lib")
done
echo "window: $runs runs: loading to main (the whole run of a program that stops at its options) median $(median "${loads[@]}") ms (goal, with the first frame: 35 ms)"
echo "window: main to the first frame on screen: first start of an installation median $(median "${firsts[@]}") ms, worst $(worst "${firsts[@]}") ms; later starts median $(median "${agains[@]}") ms, worst $(worst "${agains[@]}") ms"
echo "window: peak memory (VmHWM) of a run to $linger s into the game: median $(median "${peaks[@]}") MiB, worst $(worst "${peaks[@]}") MiB (goal 20 MB); $(median "${libs[@]}") shared libraries mapped by then"
frame="$build/bench_window_frame"
if [ -x "$frame" ]; then
    "$frame" --benchmark_filter='Still|Playing|Chain' --benchmark_format=csv 2>/dev/null | awk -F, '
        $1 == "name" { for (i = 1; i <= NF; ++i) { h = $i; gsub(/"/, "", h); col[h] = i }; next }
        col["name"] && $1 ~ /BM_/ {
            name = $1; gsub(/"/, "", name); sub(/\/.*/, "", name)
            printf "window: %s: CPU a frame median %.2f ms (drawing %.2f ms), 99th percentile %.2f ms (goal 1 ms, 3 ms); %.2f heap allocations a frame, %.2f of them drawing (goal 0); %d of %d frames allocate, %.1f allocations a shot\n", name, $col["cpu_ms_median"], $col["draw_cpu_ms_median"], $col["cpu_ms_p99"], $col["allocs_per_frame"], $col["draw_allocs_per_frame"], $col["frames_allocating"], $col["frames"], $col["allocs_per_shot"]
        }'
    # The pages and panels phase by phase (the pause page, an item panel, a toast, the lose
    # panel, a new game): frames over 1 ms and where their time goes.
    "$frame" --benchmark_filter=Pages 2>/dev/null | grep '^window: '
fi
