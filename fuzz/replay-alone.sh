#!/usr/bin/env bash
# Checks that a fuzz target's outcome for each input depends on that input only: plays every
# input of the given folders alone (one process each), then all in one process in order and in
# reverse order, and compares the "script-digest INPUT OUTCOME" lines the target prints with
# KORRIMO_FUZZ_DIGEST set. State leaking from one input into the next shows as a difference,
# and would make a finding impossible to replay alone.
# Usage: fuzz/replay-alone.sh TARGET_BINARY DIR... (at most KORRIMO_REPLAY_MAX inputs, default 400)
set -euo pipefail

[[ $# -ge 2 ]] || { echo "usage: $0 TARGET_BINARY DIR..." >&2; exit 2; }
binary=$1
shift
max=${KORRIMO_REPLAY_MAX:-400}
mapfile -t inputs < <(find "$@" -maxdepth 1 -type f | sort | head -n "$max")
((${#inputs[@]} > 0)) || { echo "replay-alone: no inputs in $*" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KORRIMO_FUZZ_DIGEST=1

digests() { grep -E '^script-digest [0-9a-f]{16} [0-9a-f]{16}$' | sort -u; }

for f in "${inputs[@]}"; do
    "$binary" "$f" 2>&1 | digests
done | sort -u >"$work/alone"

"$binary" "${inputs[@]}" 2>&1 | digests >"$work/together"
mapfile -t reversed < <(printf '%s\n' "${inputs[@]}" | tac)
"$binary" "${reversed[@]}" 2>&1 | digests >"$work/reversed"

status=0
for run in together reversed; do
    if ! diff -q "$work/alone" "$work/$run" >/dev/null; then
        echo "replay-alone: inputs played $run differ from each played alone:" >&2
        diff "$work/alone" "$work/$run" | head -20 >&2
        status=1
    fi
done
echo "replay-alone: ${#inputs[@]} inputs, $(wc -l <"$work/alone") distinct, same outcome alone and together: $([[ $status == 0 ]] && echo yes || echo no)"
exit $status
