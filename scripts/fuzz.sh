#!/usr/bin/env bash
# Fuzzes one libFuzzer target, or all of them, for a given time.
# Usage: scripts/fuzz.sh TARGET|all SECONDS
#   TARGET is a file name in fuzz/ without .cpp (tables, rewards, board, records, uiasset,
#   money, script). Builds the optimised sanitizer tree build-fuzz/ first (see
#   scripts/san-options.sh). New inputs go to build-fuzz/fuzz-work/TARGET/corpus/ (the
#   committed seeds in fuzz/corpus/TARGET/ are only read); a crash, leak or input slower
#   than 1 s is written to build-fuzz/fuzz-work/TARGET/artifacts/. Copy an input that found
#   a fault into fuzz/corpus/TARGET/ once it is fixed, so every test run replays it.
# Environment: KORRIMO_FUZZ_PROCS (targets fuzzed at once for "all", default 2, at most 4),
#   KORRIMO_FUZZ_WORKERS (processes per target sharing its corpus, default 1, at most 16),
#   KORRIMO_JOBS (build jobs, default 4), KORRIMO_FUZZ_ARGS (more libFuzzer options).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
[[ $# -eq 2 && $2 =~ ^[0-9]+$ ]] || { echo "usage: $0 TARGET|all SECONDS" >&2; exit 2; }
what=$1
seconds=$2
procs=${KORRIMO_FUZZ_PROCS:-2}
export KORRIMO_JOBS=${KORRIMO_JOBS:-4} # a shared machine: builds stay within 4 jobs unless told
((procs >= 1 && procs <= 4)) || { echo "fuzz.sh: KORRIMO_FUZZ_PROCS must be 1 to 4" >&2; exit 2; }
workers=${KORRIMO_FUZZ_WORKERS:-1}
((workers >= 1 && workers <= 16)) || { echo "fuzz.sh: KORRIMO_FUZZ_WORKERS must be 1 to 16" >&2; exit 2; }

all=()
for f in fuzz/*.cpp; do all+=("$(basename "$f" .cpp)"); done
if [[ $what == all ]]; then
    targets=("${all[@]}")
elif [[ -f fuzz/$what.cpp ]]; then
    targets=("$what")
else
    echo "fuzz.sh: no target '$what' (have: ${all[*]})" >&2
    exit 2
fi

source scripts/san-options.sh
bash scripts/build-tree.sh build-fuzz "${FUZZ_OPTIONS[@]}" -- "${targets[@]/#/fuzz_}"

# The test command's checks, less the costly use-after-return detection. The allocation and
# free stacks of a report keep 8 frames rather than 30 (recording them is a tenth of an input's
# time); every fault is caught as before, and replaying the artifact shows the full stacks.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:malloc_context_size=8}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# fuzz_one NAME: runs one target for the given time in KORRIMO_FUZZ_WORKERS processes that
# share its corpus folder (libFuzzer reloads it, so each sees what the others found); prints
# the figures of all of them together.
fuzz_one() {
    local name=$1 work=build-fuzz/fuzz-work/$1
    mkdir -p "$work/corpus" "$work/artifacts"
    local rc=0 pids=() w
    for ((w = 1; w <= workers; w++)); do
        # -timeout=1: an input slower than a second counts as a finding.
        build-fuzz/fuzz/fuzz_"$name" "$work/corpus" "fuzz/corpus/$name" -dict="fuzz/dict/$name.dict" \
            -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="$work/artifacts/" ${KORRIMO_FUZZ_ARGS:-} >"$work/log.$w" 2>&1 &
        pids+=($!)
    done
    for w in "${pids[@]}"; do wait "$w" || rc=$?; done
    local logs=("$work"/log.[0-9]*) execs slowest rss
    logs=("${logs[@]:0:workers}")
    execs=$(grep -hoE 'stat::number_of_executed_units: *[0-9]+' "${logs[@]}" | awk '{s += $2} END {print s}')
    slowest=$(grep -hoE 'stat::slowest_unit_time_sec: *[0-9]+' "${logs[@]}" | awk '$2 > m {m = $2} END {print m + 0}')
    rss=$(grep -hoE 'stat::peak_rss_mb: *[0-9]+' "${logs[@]}" | awk '$2 > m {m = $2} END {print m + 0}')
    echo "fuzz $name: exit $rc, ${execs:-?} executions in ${seconds} s by $workers process(es)," \
        "slowest input ${slowest:-?} s (whole seconds), peak ${rss:-?} MB (the largest process), logs $work/log.N"
    return $rc
}

failed=0
running=0
for name in "${targets[@]}"; do
    fuzz_one "$name" &
    running=$((running + 1))
    if ((running >= procs)); then
        wait -n || failed=1
        running=$((running - 1))
    fi
done
while ((running > 0)); do
    wait -n || failed=1
    running=$((running - 1))
done
exit $failed
