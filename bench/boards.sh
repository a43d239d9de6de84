#!/usr/bin/env bash
# The leaderboards with a million ranked players on PostgreSQL: starts a throwaway server
# (server/scripts/with-postgres.sh, data under build/pg-boards/) and runs build/bench_boards
# against it. Arguments go to the benchmark (e.g. --benchmark_filter=Me).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH=${KORRIMO_BENCH_BIN:-$ROOT/build/bench_boards}
[[ -x $BENCH ]] || { echo "boards: build $BENCH first (scripts/build-tree.sh build)" >&2; exit 1; }
if [[ -z ${KORRIMO_PG_URL:-} ]]; then
    exec bash "$ROOT/server/scripts/with-postgres.sh" "$ROOT/build/pg-boards" "$0" "$@"
fi
exec "$BENCH" "$@"
