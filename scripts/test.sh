#!/usr/bin/env bash
# The project's test command (CI runs exactly this through .ci/run):
#   1. installs missing Debian packages (scripts/setup-deps.sh), then checks that every
#      tracked C++ file follows the committed .clang-format (scripts/check-format.sh) and
#      that no include of src/ runs up the layers README.md orders (scripts/check-layers.py)
#   2. build/       default tree: builds everything, runs all tests; the window's display
#                   tests (label "display") under a virtual X server (xvfb-run)
#   3. build-san/   clang with AddressSanitizer + UndefinedBehaviorSanitizer (and its
#                   float-cast-overflow check): runs all tests, and replays every fuzz
#                   corpus (the ctest tests labelled "fuzz")
#   4. build-tsan/  ThreadSanitizer: runs the tests labelled "thread" (see README.md)
#   5. build-web/   browser portability check (scripts/check-web.sh)
#   6. build-web/site/  the page (scripts/build-web.sh) played in headless Chromium
#                   (tests/web/page-smoke.mjs, page-server.mjs against a local
#                   korrimo-server, page-services.mjs: sound and house ads,
#                   page-canvas.mjs: the Canvas 2D fallback against WebGL, page-life.mjs:
#                   hidden, shown and closed tabs, page-save.mjs: one tab owns the save,
#                   page-load.mjs: load failures, page-phone.mjs: a phone's screen,
#                   page-offline.mjs: offline and upgrades, page-size.mjs: the files the
#                   page loads within their download budget); driver scripts
#                   in its play build against korrimo-cli play and the window
#                   (tests/web/page-play.mjs), and a game of its played against a local
#                   korrimo-server and ranked (tests/web/page-leaderboard.mjs)
# Reruns redo nothing already done: packages are checked first, each tree is configured
# once, and Ninja rebuilds only what changed.
# Environment: KORRIMO_JOBS (parallel jobs, default nproc), KORRIMO_TEST_TIMEOUT
# (seconds per test, default 300), KORRIMO_SKIP="san tsan web page" to skip stages
# ("web" skips the page too).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

JOBS=${KORRIMO_JOBS:-$(nproc)}
export KORRIMO_JOBS=$JOBS
TIMEOUT=${KORRIMO_TEST_TIMEOUT:-300}
SKIP=" ${KORRIMO_SKIP:-} "

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

start=$SECONDS
failed=()
summary=()
closing_failed=

stage() { echo; echo "==== test.sh: $* ($((SECONDS - start)) s)"; }

# run_ctest NAME DIR [ctest args...]: runs ctest, keeps its closing line for the summary.
run_ctest() {
    local name=$1 dir=$2
    shift 2
    local log=$dir/ctest-last.log rc=0
    set +e
    "${CTEST_PREFIX[@]}" ctest --test-dir "$dir" --output-on-failure -j "$JOBS" --timeout "$TIMEOUT" "$@" 2>&1 |
        tee "$log"
    rc=${PIPESTATUS[0]}
    set -e
    local line
    line=$(grep -E 'tests passed|No tests were found' "$log" | tail -1 || true)
    summary+=("$name: ${line:-ctest printed no summary (exit $rc)}")
    if [[ $rc -ne 0 ]]; then
        failed+=("$name")
        # The first failing tree's closing line closes the output.
        [[ -n $closing_failed ]] || closing_failed=${line:-"$name: ctest failed (exit $rc)"}
    fi
}

# Some tests run processes as other users (PostgreSQL, which refuses root; a game in a
# read-only data folder): they must be able to pass through the folders above the build
# trees, and a clone made in `mktemp -d` is closed to others. Only passage (o+x) is opened.
if [[ $(id -u) -eq 0 ]]; then
    d=$ROOT
    while [[ $d != / ]]; do
        [[ $(( 0$(stat -c %a "$d") & 1 )) -eq 1 ]] || chmod o+x "$d"
        d=$(dirname "$d")
    done
fi

stage "dependencies"
bash scripts/setup-deps.sh

# The five trees take about 7 GB. A full disk shows up much later as a compiler or linker
# that cannot write, so say it first.
free_gb=$(df -Pk "$ROOT" | awk 'NR == 2 { print int($4 / 1048576) }')
if ((free_gb < 8)); then
    echo "test.sh: WARNING: only ${free_gb} GB free on the disk of $ROOT; the build trees need about 7 GB"
else
    echo "test.sh: ${free_gb} GB free on the disk of $ROOT"
fi

stage "format (clang-format --dry-run over the tracked C++ files)"
if bash scripts/check-format.sh; then
    summary+=("format: every C++ file follows .clang-format")
else
    summary+=("format: FAILED (scripts/check-format.sh lists the files)")
    failed+=("format")
fi

stage "layers (scripts/check-layers.py over the includes of src/)"
if python3 scripts/check-layers.py; then
    summary+=("layers: no include runs up the layers but those README.md names")
else
    summary+=("layers: FAILED (scripts/check-layers.py names the includes)")
    failed+=("layers")
fi

CTEST_PREFIX=()
stage "build/ (default tree)"
bash scripts/build-tree.sh build -DKORRIMO_SDL=ON
run_ctest "build" build -LE display
main_line=${summary[-1]#build: }

# The window's tests open real windows: a virtual X server, SDL's software renderer, no
# sound card. Their pictures stay in build/display-pictures/.
stage "build/ display tests (Xvfb)"
CTEST_PREFIX=(env SDL_RENDER_DRIVER=software SDL_AUDIODRIVER=dummy
    xvfb-run -a -s "-screen 0 1280x1280x24 -nolisten tcp")
run_ctest "build display" build -L display
CTEST_PREFIX=()

if [[ $SKIP != *" san "* ]]; then
    stage "build-san/ (clang: address;undefined;float-cast-overflow, fuzz corpora)"
    source scripts/san-options.sh
    bash scripts/build-tree.sh build-san "${SAN_OPTIONS[@]}"
    run_ctest "build-san" build-san
fi

if [[ $SKIP != *" tsan "* ]]; then
    stage "build-tsan/ (thread), tests labelled thread"
    bash scripts/build-tree.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DKORRIMO_SANITIZE=thread \
        -DKORRIMO_BENCH=OFF
    # g++ 12's ThreadSanitizer rejects the memory layout of kernels with high ASLR
    # entropy; without address randomisation it always works.
    if setarch "$(uname -m)" -R true 2>/dev/null; then CTEST_PREFIX=(setarch "$(uname -m)" -R); fi
    run_ctest "build-tsan" build-tsan -L thread
    CTEST_PREFIX=()
fi

if [[ $SKIP != *" web "* ]]; then
    stage "build-web/ (browser portability)"
    if bash scripts/check-web.sh; then
        summary+=("build-web: core sources compile with em++")
    else
        summary+=("build-web: FAILED")
        failed+=("build-web")
    fi
fi

if [[ $SKIP != *" web "* && $SKIP != *" page "* ]]; then
    stage "build-web/site/ (the page in headless Chromium)"
    mkdir -p build-web/smoke-pictures
    if bash scripts/build-web.sh && KORRIMO_SMOKE_OUT=build-web/smoke-pictures timeout 180 \
        node --experimental-websocket tests/web/page-smoke.mjs build-web/site assets &&
        KORRIMO_SMOKE_OUT=build-web/smoke-pictures timeout 90 node --experimental-websocket \
            tests/web/page-server.mjs build-web/site build/server/korrimo-server config/settings.json &&
        KORRIMO_SMOKE_OUT=build-web/smoke-pictures timeout 90 node --experimental-websocket \
            tests/web/page-ads.mjs build-web/site build/server/korrimo-server config/settings.json &&
        KORRIMO_SMOKE_OUT=build-web/smoke-pictures timeout 120 node --experimental-websocket \
            tests/web/page-services.mjs build-web/site &&
        KORRIMO_SMOKE_OUT=build-web/smoke-pictures timeout 60 node --experimental-websocket \
            tests/web/page-life.mjs build-web/site &&
        KORRIMO_SMOKE_OUT=build-web/smoke-pictures timeout 120 node --experimental-websocket \
            tests/web/page-canvas.mjs build-web/site assets &&
        KORRIMO_SMOKE_OUT=build-web/smoke-pictures timeout 150 node --experimental-websocket \
            tests/web/page-save.mjs build-web/site &&
        KORRIMO_SMOKE_OUT=build-web/smoke-pictures timeout 90 node --experimental-websocket \
            tests/web/page-load.mjs build-web/site &&
        KORRIMO_SMOKE_OUT=build-web/smoke-pictures timeout 90 node --experimental-websocket \
            tests/web/page-phone.mjs build-web/site &&
        KORRIMO_SMOKE_OUT=build-web/smoke-pictures timeout 120 node --experimental-websocket \
            tests/web/page-offline.mjs build-web/site web &&
        KORRIMO_SMOKE_OUT=build-web/smoke-pictures timeout 90 node --experimental-websocket \
            tests/web/page-size.mjs build-web/site; then
        summary+=("build-web/site: the page plays in headless Chromium")
    else
        summary+=("build-web/site: FAILED (pictures in build-web/smoke-pictures/)")
        failed+=("build-web/site")
    fi
    # The window's side runs build/'s korrimo under xvfb-run; pictures of both in
    # build-web/play-pictures/.
    if bash scripts/build-web.sh --play && timeout 150 node --experimental-websocket tests/web/page-play.mjs \
        build build-web/play-site build-web/play-pictures &&
        KORRIMO_SMOKE_OUT=build-web/play-pictures timeout 120 node --experimental-websocket \
            tests/web/page-leaderboard.mjs build-web/play-site build/server/korrimo-server config/settings.json; then
        summary+=("build-web/play-site: scripts play in the page as in korrimo-cli and the window; a game in the page is ranked")
    else
        summary+=("build-web/play-site: FAILED (pictures in build-web/play-pictures/)")
        failed+=("build-web/play-site")
    fi
fi

echo
echo "==== test.sh: summary after $((SECONDS - start)) s"
for line in "${summary[@]}"; do echo "  $line"; done
if [[ ${#failed[@]} -gt 0 ]]; then
    echo "test.sh: FAILED: ${failed[*]}"
fi
# A ctest closing line ends the output: the default tree's, or the first failing tree's.
echo "${closing_failed:-$main_line}"
[[ ${#failed[@]} -eq 0 ]]
