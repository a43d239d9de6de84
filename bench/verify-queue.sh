#!/usr/bin/env bash
# Several `korrimo-server verify` processes draining one PostgreSQL queue of 800-shot games.
# Usage: bench/verify-queue.sh [GAMES] [WORKER_COUNTS]
#   GAMES: games queued for each run (default 2000)
#   WORKER_COUNTS: process counts to try, one run each on a fresh database (default "1 2 4")
#   THREADS: verification threads per process (default 1)
# Starts a throwaway PostgreSQL (server/scripts/with-postgres.sh) unless KORRIMO_PG_URL is set.
# Prints, per run: games per second from the first process's start to the last one's end, the
# processes' CPU per game, and whether every game was decided exactly once (each process's
# lines name the games it decided; a game named twice, or one left queued, fails the run).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
GAMES=${1:-2000}
COUNTS=${2:-"1 2 4"}
THREADS=${THREADS:-1}
BUILD=${BUILD_DIR:-$ROOT/build}
SERVER=$BUILD/server/korrimo-server
FILL=$BUILD/bench_verify

if [[ -z ${KORRIMO_PG_URL:-} ]]; then
    exec bash "$ROOT/server/scripts/with-postgres.sh" "$BUILD/pg-verify-bench" "$0" "$@"
fi
[[ -x $SERVER && -x $FILL ]] || { echo "verify-queue: build $SERVER and $FILL first" >&2; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
status=0
for workers in $COUNTS; do
    db="db$RANDOM$RANDOM"
    psql "$KORRIMO_PG_URL" -qc "CREATE DATABASE $db" >/dev/null
    url=${KORRIMO_PG_URL%/*}/$db
    "$FILL" --fill "$url" "$GAMES"
    start=$(date +%s.%N)
    pids=()
    for ((i = 0; i < workers; i++)); do
        "$SERVER" verify --db "$url" --threads "$THREADS" --until-empty \
            >"$WORK/out$i" 2>"$WORK/err$i" &
        pids+=($!)
    done
    for p in "${pids[@]}"; do wait "$p" || status=1; done
    end=$(date +%s.%N)
    decided=$(cat "$WORK"/out* | wc -l)
    distinct=$(cat "$WORK"/out* | awk '{print $2}' | sort -u | wc -l)
    ranked=$(cat "$WORK"/out* | grep -c ' ranked$' || true)
    left=$(psql "$url" -tAc "SELECT count(*) FROM games WHERE state = 'queued'")
    # Each process's last line: "... N games decided, X s CPU, stopped".
    cpu=$(cat "$WORK"/err* | awk '/s CPU, stopped/ {s += $(NF - 3)} END {print s + 0}')
    awk -v w="$workers" -v t="$THREADS" -v n="$GAMES" -v d="$decided" -v u="$distinct" -v r="$ranked" \
        -v l="$left" -v s="$start" -v e="$end" -v c="$cpu" 'BEGIN {
        printf "verify-queue: %d processes x %d threads, %d games: %.0f games/s, %.2f ms CPU per game, %d decided (%d distinct, %d ranked), %d left queued\n",
            w, t, n, n / (e - s), 1000 * c / n, d, u, r, l }'
    if [[ $decided -ne $GAMES || $distinct -ne $GAMES || $left -ne 0 ]]; then
        echo "verify-queue: FAILED: a game decided twice or not at all" >&2
        status=1
    fi
    rm -f "$WORK"/out* "$WORK"/err*
    psql "$KORRIMO_PG_URL" -qc "DROP DATABASE $db" >/dev/null
done
exit $status
