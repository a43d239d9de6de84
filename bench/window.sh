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
# The main loop timed from outside: korrimo_loop_shim.so, preloaded, times every pass of the
# window's loop (events, the game's frame, drawing and SDL_RenderPresent) on the main thread's
# CPU clock, vsync off, and plays a whole game from a fresh data folder with its keys (shots,
# Enter for a panel's first button, Esc for a close), envelopes and their ads included, for
# KORRIMO_BENCH_LOOP_SECONDS (default 90); its peak memory is taken at the end, still open.
shim="$build/korrimo_loop_shim.so"
if [ -f "$shim" ]; then
    loop_seconds=${KORRIMO_BENCH_LOOP_SECONDS:-90}
    # Shots, Enter (the envelope's and the lose panel's first button: the ad), clicks on the ad
    # card's close button (at 540 x 960; on the game screen a shot into column 5) and two on
    # the pause button (the pause page fading in and out).
    close=Click:445,195 pause=Click:37,37
    loop_keys="1 2 Return 3 $close 4 5 $close 1 2 $close 3 4 $close $pause $pause 5 $close"
    load_before=$(cut -d' ' -f1 /proc/loadavg)
    SDL_RENDER_VSYNC=0 LD_PRELOAD="$shim" KORRIMO_LOOP_OUT="$work/loop.txt" KORRIMO_LOOP_SECONDS="$loop_seconds" \
        KORRIMO_LOOP_KEY_MS=250 KORRIMO_LOOP_KEYS="$loop_keys" \
        "$korrimo" --seed 1 --data "$work/loop" >/dev/null 2>&1 || true
    load_after=$(cut -d' ' -f1 /proc/loadavg)
    loop=$work/loop.txt
    awk '$1 == "pass" { print $2 }' "$loop" | sort -n >"$work/all"
    awk '$1 == "pass" && $5 > 0 { print $2 }' "$loop" | sort -n >"$work/drawn"
    awk '$1 == "pass" && $5 > 0 { print $4 }' "$loop" | sort -n >"$work/present"
    # FILE QUANTILE -> the nearest-rank quantile of its sorted microseconds, in ms
    at() { awk -v q="$2" '{ a[NR] = $1 } END { i = int(NR * q); if (i >= NR) i = NR - 1; printf "%.2f", NR ? a[i + 1] / 1000 : 0 }' "$1"; }
    passes=$(wc -l <"$work/all")
    if [[ $passes -eq 0 ]]; then
        echo "window: main loop: no passes recorded"
    else
        hwm=$(awk '$1 == "hwm_kib" { printf "%.1f", $2 / 1024 }' "$loop")
        echo "window: main loop from outside (preloaded shim: the main thread's CPU a pass, present included, vsync off), $loop_seconds s of a whole game with envelopes and ads: $passes passes, $(wc -l <"$work/drawn") presented; a pass p50 $(at "$work/all" 0.5) ms, p99 $(at "$work/all" 0.99) ms, worst $(at "$work/all" 1) ms; presented passes p50 $(at "$work/drawn" 0.5) ms, p99 $(at "$work/drawn" 0.99) ms (goal 3 ms), presenting alone p99 $(at "$work/present" 0.99) ms; $(awk '$1 > 3000' "$work/all" | wc -l) passes over 3 ms; peak memory (VmHWM) at the end ${hwm:-?} MiB (goal 20 MB); load average $load_before before, $load_after after, $(nproc) cores"
    fi
    # KORRIMO_BENCH_LOOP_KEEP=DIR keeps the passes, the game's log and its events there.
    if [[ -n ${KORRIMO_BENCH_LOOP_KEEP:-} ]]; then
        cp "$work/loop.txt" "$work/loop/game.log" "$work/loop/events.log" "$KORRIMO_BENCH_LOOP_KEEP/" || true
    fi
fi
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
