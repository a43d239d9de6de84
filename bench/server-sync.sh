#!/usr/bin/env bash
# Logins and evidence-checked syncs side by side (bench/server-load.sh has the limits, the flood
# and the disk).
# Login load on korrimo-server over loopback with wrk: 8 keep-alive connections for 60 s,
# each request a sealed login of one of 1000 devices (so each is one durable write).
# Prints logins per second, latency percentiles, errors and the server's resident memory
# at start and end; then the same for syncs, each crediting one envelope step after its
# evidence check (a ledger row, a durable write too), and the server's CPU time per login
# and per sync (SYNC=0 leaves the syncs out).
# Usage: bench/server-sync.sh [sqlite|postgres]   (DURATION=60 CONNECTIONS=8 THREADS=4;
# BENCH_DIR: where the database and the results go, build/bench-load by default)
# Needs build/server/korrimo-server (scripts/build-tree.sh build) and wrk; bench/server-common.sh
# makes the login bodies.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KIND=${1:-sqlite}
DURATION=${DURATION:-60}
CONNECTIONS=${CONNECTIONS:-8}
THREADS=${THREADS:-4}
SERVER=${KORRIMO_SERVER_BIN:-$ROOT/build/server/korrimo-server}
command -v wrk >/dev/null || { echo "server-sync: wrk is missing (apt-get install wrk)" >&2; exit 1; }
[[ -x $SERVER ]] || { echo "server-sync: build $SERVER first" >&2; exit 1; }

if [[ $KIND == postgres && -z ${KORRIMO_PG_URL:-} ]]; then
    exec bash "$ROOT/server/scripts/with-postgres.sh" "$ROOT/build/pg-bench" "$0" postgres
fi

WORK=${BENCH_DIR:-$ROOT/build/bench-load}/$KIND
rm -rf "$WORK"
mkdir -p "$WORK"

# The cipher, the sealed login bodies and login.lua.
source "$ROOT/bench/server-common.sh"
write_login_bodies

# The game's cipher; an allowance that backs every step, so each sync is a credit that runs the
# whole evidence check without views made beforehand; caps out of the way.
SECRET=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
cat >"$WORK/settings.json" <<JSON
{"cipher": {"key": "$KEY", "iv": "$IV"}, "session": {"secret": "$SECRET"},
 "credit": {"allowance_steps": 1000000, "steps_per_hour": 100000000, "steps_per_day": 100000000},
 "limits": {"max_connections_per_address": 4096, "logins_per_minute": 10000000, "login_burst": 10000000,
            "new_accounts_per_minute": 10000000, "new_account_burst": 10000000}}
JSON

if [[ $KIND == postgres ]]; then DB=$KORRIMO_PG_URL; else DB=sqlite:$WORK/server.db; fi
"$SERVER" --listen 127.0.0.1:0 --db "$DB" --settings "$WORK/settings.json" --access-log "$WORK/access.log" \
    >"$WORK/stdout" 2>"$WORK/stderr" &
PID=$!
trap 'kill -TERM $PID 2>/dev/null || true; wait $PID 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
    grep -q '^listening on ' "$WORK/stdout" && break
    sleep 0.1
done
ADDR=$(sed -n 's/^listening on //p' "$WORK/stdout")
[[ -n $ADDR ]] || { echo "server-sync: the server did not start" >&2; cat "$WORK/stderr" >&2; exit 1; }
rss() { awk '/^VmRSS/ {print $2 " kB"}' "/proc/$PID/status"; }
# The server's user and system CPU so far, in clock ticks.
cpu() { awk '{print $14 + $15}' "/proc/$PID/stat"; }
TICK=$(getconf CLK_TCK)
# CPU milliseconds per request: ticks before, ticks after, the run's wrk output.
per_request() {
    awk -v a="$1" -v b="$2" -v t="$TICK" '/requests in/ {n = $1} END {if (n > 0) printf "%.3f", (b - a) * 1000 / t / n}' "$3"
}

# A first pass makes the 1000 players, so the measured run updates existing rows.
wrk -t1 -c1 -d2s -s "$WORK/login.lua" "http://$ADDR" >/dev/null
START_RSS=$(rss)
CPU0=$(cpu)
wrk -t"$THREADS" -c"$CONNECTIONS" -d"${DURATION}s" --latency -s "$WORK/login.lua" "http://$ADDR" | tee "$WORK/wrk.txt"
CPU1=$(cpu)
END_RSS=$(rss)

if [[ ${SYNC:-1} != 0 ]]; then
    # The balances envelope by envelope from zero, along the shipped reward list, as sealed syncs.
    awk 'match($0, /"reward": *[0-9.]+/) { r = substr($0, RSTART, RLENGTH); sub(/.*: */, "", r)
                                           match($0, /"money": *[0-9.]+/); m = substr($0, RSTART, RLENGTH)
                                           sub(/.*: */, "", m); n++; rw[n] = int(r * 100 + 0.5); th[n] = int(m * 100 + 0.5) }
         END { b = 0; for (;;) { t = 0; for (i = 1; i <= n; i++) if (th[i] > b) { t = i; break }
                                 if (!t || !rw[t]) break; b += rw[t]; printf "%d.%02d\n", b / 100, b % 100 } }' \
        "$ROOT/assets/file/number.json" | while read -r money; do
        printf '{"coin":"0","coin_today":"0","money":"%s","money_today":"0","rv_count":0}' "$money" | seal
        echo
    done >"$WORK/syncs.txt"
    # SYNC_DEVICES fresh devices, each with its session, spread over wrk's threads: 4000 by
    # default, so that in 60 s each credits about as many envelopes as a fast player in an
    # hour or two (fewer devices give each a longer ledger, which a credit reads part of).
    session() {
        printf '{"device_id":"sync-%05d"}' "$1" | seal |
            curl -s -D - -o /dev/null -X POST --data-binary @- -H 'Content-Type: application/json;charset=utf-8' \
                "http://$ADDR/lw/auth2" | sed -n 's/^[Ss]et-[Cc]ookie: \(km_session=[^;]*\).*/\1/p'
    }
    export -f session seal
    export KEYHEX IVHEX ADDR
    seq 1 "${SYNC_DEVICES:-4000}" | xargs -P 8 -I{} bash -c 'session {}' >"$WORK/cookies.txt"
    cat >"$WORK/sync.lua" <<LUA
local cookies, bodies, mine, step, k = {}, {}, {}, {}, 0
local made = 0
setup = function(thread) thread:set("tid", made); made = made + 1 end
init = function(args)
  for line in io.lines("$WORK/cookies.txt") do cookies[#cookies + 1] = line end
  for line in io.lines("$WORK/syncs.txt") do bodies[#bodies + 1] = line end
  for d = tid + 1, #cookies, $THREADS do mine[#mine + 1] = d; step[d] = 0 end
end
request = function()
  k = k % #mine + 1
  local d = mine[k]
  step[d] = math.min(step[d] + 1, #bodies)
  return wrk.format("PUT", "/lw/user/info", {
    ["lang"] = "cn", ["iv"] = "$IV", ["Pkg-Name"] = "com.korrimo.merge.number.game",
    ["Content-Type"] = "application/json;charset=utf-8", ["Cookie"] = cookies[d]}, bodies[step[d]])
end
LUA
    CPU2=$(cpu)
    wrk -t"$THREADS" -c"$CONNECTIONS" -d"${DURATION}s" --latency -s "$WORK/sync.lua" "http://$ADDR" | tee "$WORK/wrk-sync.txt"
    CPU3=$(cpu)
fi
kill -TERM $PID
wait $PID || true
trap - EXIT

echo "server-sync $KIND: $CONNECTIONS connections, ${DURATION}s"
echo "  logins/s:   $(awk '/Requests\/sec/ {print $2}' "$WORK/wrk.txt")"
echo "  p50/p99:    $(awk '$1=="50%" {a=$2} $1=="99%" {b=$2} END {print a " / " b}' "$WORK/wrk.txt")"
echo "  non-2xx:    $(awk '/Non-2xx/ {print $5}' "$WORK/wrk.txt" | grep . || echo 0)"
echo "  socket err: $(awk '/Socket errors/ {print}' "$WORK/wrk.txt" | grep . || echo none)"
echo "  server RSS: $START_RSS at start, $END_RSS at end"
echo "  statuses:   $(awk '{print $4}' "$WORK/access.log" | sort | uniq -c | tr '\n' ' ')"
LOGIN_CPU=$(per_request "$CPU0" "$CPU1" "$WORK/wrk.txt")
echo "  CPU/login:  $LOGIN_CPU ms"
if [[ ${SYNC:-1} != 0 ]]; then
    SYNC_CPU=$(per_request "$CPU2" "$CPU3" "$WORK/wrk-sync.txt")
    echo "  syncs/s:    $(awk '/Requests\/sec/ {print $2}' "$WORK/wrk-sync.txt")"
    echo "  sync p50/p99: $(awk '$1=="50%" {a=$2} $1=="99%" {b=$2} END {print a " / " b}' "$WORK/wrk-sync.txt")"
    echo "  sync non-2xx: $(awk '/Non-2xx/ {print $5}' "$WORK/wrk-sync.txt" | grep . || echo 0)"
    echo "  CPU/sync:   $SYNC_CPU ms ($(awk -v s="$SYNC_CPU" -v l="$LOGIN_CPU" 'BEGIN {if (l > 0) printf "%.2f", s / l}')x a login's)"
fi
