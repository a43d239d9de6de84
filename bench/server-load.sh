#!/usr/bin/env bash
# Login load on korrimo-server over loopback with wrk: 8 keep-alive connections for 60 s,
# each request a sealed login of one of 1000 devices (so each is one durable write).
# Prints logins per second, latency percentiles, errors and the server's resident memory
# at start and end.
# Usage: bench/server-load.sh [sqlite|postgres]   (DURATION=60 CONNECTIONS=8 THREADS=4;
# BENCH_DIR: where the database and the results go, build/bench-load by default)
# Needs build/server/korrimo-server (scripts/build-tree.sh build) and wrk.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KIND=${1:-sqlite}
DURATION=${DURATION:-60}
CONNECTIONS=${CONNECTIONS:-8}
THREADS=${THREADS:-4}
SERVER=${KORRIMO_SERVER_BIN:-$ROOT/build/server/korrimo-server}
command -v wrk >/dev/null || { echo "server-load: wrk is missing (apt-get install wrk)" >&2; exit 1; }
[[ -x $SERVER ]] || { echo "server-load: build $SERVER first" >&2; exit 1; }

if [[ $KIND == postgres && -z ${KORRIMO_PG_URL:-} ]]; then
    exec bash "$ROOT/server/scripts/with-postgres.sh" "$ROOT/build/pg-bench" "$0" postgres
fi

WORK=${BENCH_DIR:-$ROOT/build/bench-load}/$KIND
rm -rf "$WORK"
mkdir -p "$WORK"

# Sealed login bodies, made with the openssl command line and the development cipher.
KEY=$(sed -n 's/.*"key": *"\([^"]*\)".*/\1/p' "$ROOT/config/settings.json")
IV=$(sed -n 's/.*"iv": *"\([^"]*\)".*/\1/p' "$ROOT/config/settings.json")
hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
KEYHEX=$(hex "$KEY")
IVHEX=$(hex "$IV")
for i in $(seq 1 1000); do
    printf '{"platform":0,"openid":"load-%04d","device_id":"load-%04d","token":"","pl_name":"","pl_avatar_url":"","adid":"","country":"CN","token_for_business":"","master_pk_name":"","is_new":false}' "$i" "$i" |
        openssl enc -aes-128-cbc -K "$KEYHEX" -iv "$IVHEX" -base64 -A
    echo
done >"$WORK/bodies.txt"

cat >"$WORK/login.lua" <<LUA
local bodies = {}
local n = 0
init = function(args)
  for line in io.lines("$WORK/bodies.txt") do bodies[#bodies + 1] = line end
  n = math.random(#bodies)
end
request = function()
  n = n % #bodies + 1
  return wrk.format("POST", "/lw/auth2", {
    ["lang"] = "cn", ["iv"] = "$IV", ["Pkg-Name"] = "com.korrimo.merge.number.game",
    ["Content-Type"] = "application/json;charset=utf-8"}, bodies[n])
end
LUA

if [[ $KIND == postgres ]]; then DB=$KORRIMO_PG_URL; else DB=sqlite:$WORK/server.db; fi
"$SERVER" --listen 127.0.0.1:0 --db "$DB" --access-log "$WORK/access.log" >"$WORK/stdout" 2>"$WORK/stderr" &
PID=$!
trap 'kill -TERM $PID 2>/dev/null || true; wait $PID 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
    grep -q '^listening on ' "$WORK/stdout" && break
    sleep 0.1
done
ADDR=$(sed -n 's/^listening on //p' "$WORK/stdout")
[[ -n $ADDR ]] || { echo "server-load: the server did not start" >&2; cat "$WORK/stderr" >&2; exit 1; }
rss() { awk '/^VmRSS/ {print $2 " kB"}' "/proc/$PID/status"; }

# A first pass makes the 1000 players, so the measured run updates existing rows.
wrk -t1 -c1 -d2s -s "$WORK/login.lua" "http://$ADDR" >/dev/null
START_RSS=$(rss)
wrk -t"$THREADS" -c"$CONNECTIONS" -d"${DURATION}s" --latency -s "$WORK/login.lua" "http://$ADDR" | tee "$WORK/wrk.txt"
END_RSS=$(rss)
kill -TERM $PID
wait $PID || true
trap - EXIT

echo "server-load $KIND: $CONNECTIONS connections, ${DURATION}s"
echo "  logins/s:   $(awk '/Requests\/sec/ {print $2}' "$WORK/wrk.txt")"
echo "  p50/p99:    $(awk '$1=="50%" {a=$2} $1=="99%" {b=$2} END {print a " / " b}' "$WORK/wrk.txt")"
echo "  non-2xx:    $(awk '/Non-2xx/ {print $5}' "$WORK/wrk.txt" | grep . || echo 0)"
echo "  socket err: $(awk '/Socket errors/ {print}' "$WORK/wrk.txt" | grep . || echo none)"
echo "  server RSS: $START_RSS at start, $END_RSS at end"
echo "  statuses:   $(awk '{print $4}' "$WORK/access.log" | sort | uniq -c | tr '\n' ' ')"
