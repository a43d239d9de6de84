#!/usr/bin/env bash
# korrimo-server under wrk over loopback. For each connection count: the server's own config
# GET, then sealed logins of 1000 known devices (one durable write each), each for DURATION
# seconds, with the server's CPU per request (user + system, from /proc) and the ratio of a
# login's CPU to a GET's. Then logins from 127.0.0.1 quiet and beside a flood of first logins
# from 127.0.0.2-9 (bench/server-flood.py), with the p99 of each. Last, logins with the database
# on DISK_DIR (a real disk) beside that disk's fdatasync time.
# The per-address login limits are raised for the bench (wrk is one address); the new-account
# limits keep their defaults, which is what stands between the flood and the logins.
# Usage: bench/server-load.sh [sqlite|postgres]
#   DURATION=20 CONNECTION_COUNTS="8 64" THREADS=4 FLOOD=1 DISK=1
#   BENCH_DIR: where the database goes (/dev/shm/korrimo-bench-$USER by default)
#   DISK_DIR: the real disk's folder (build/bench-load by default)
# Needs build/server/korrimo-server (scripts/build-tree.sh build), wrk and python3-cryptography;
# bench/server-common.sh makes the login bodies.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KIND=${1:-sqlite}
DURATION=${DURATION:-20}
CONNECTION_COUNTS=${CONNECTION_COUNTS:-8 64}
THREADS=${THREADS:-4}
FLOOD=${FLOOD:-1}
DISK=${DISK:-1}
SERVER=${KORRIMO_SERVER_BIN:-$ROOT/build/server/korrimo-server}
command -v wrk >/dev/null || { echo "server-load: wrk is missing (apt-get install wrk)" >&2; exit 1; }
[[ -x $SERVER ]] || { echo "server-load: build $SERVER first" >&2; exit 1; }

if [[ $KIND == postgres && -z ${KORRIMO_PG_URL:-} ]]; then
    exec bash "$ROOT/server/scripts/with-postgres.sh" "$ROOT/build/pg-bench" "$0" postgres
fi

WORK=${BENCH_DIR:-/dev/shm/korrimo-bench-$(id -un)}/$KIND
DISK_WORK=${DISK_DIR:-$ROOT/build/bench-load}/$KIND
rm -rf "$WORK"
mkdir -p "$WORK"

# The cipher, the sealed login bodies and login.lua.
source "$ROOT/bench/server-common.sh"
write_login_bodies
SECRET=$(od -An -tx1 -N32 /dev/urandom | tr -d ' \n')
LIMITS='"max_connections_per_address":4096,"logins_per_minute":10000000,"login_burst":10000000'
cat >"$WORK/settings.json" <<JSON
{"cipher":{"key":"$KEY","iv":"$IV"},"session":{"secret":"$SECRET"},"limits":{$LIMITS}}
JSON
# Only to make the 1000 players before the measured runs.
cat >"$WORK/settings-make.json" <<JSON
{"cipher":{"key":"$KEY","iv":"$IV"},"session":{"secret":"$SECRET"},
 "limits":{$LIMITS,"new_accounts_per_minute":10000000,"new_account_burst":10000000}}
JSON

PID=
ADDR=
start_server() { # DIR DB [SETTINGS]
    "$SERVER" --listen 127.0.0.1:0 --db "$2" --settings "${3:-$WORK/settings.json}" --access-log /dev/null \
        >"$1/stdout" 2>"$1/stderr" &
    PID=$!
    for _ in $(seq 1 100); do
        grep -q '^listening on ' "$1/stdout" && break
        sleep 0.1
    done
    ADDR=$(sed -n 's/^listening on //p' "$1/stdout")
    [[ -n $ADDR ]] || { echo "server-load: the server did not start" >&2; cat "$1/stderr" >&2; exit 1; }
}
# The 1000 players made first, so the measured runs update existing rows.
make_players() { # DIR DB
    start_server "$1" "$2" "$WORK/settings-make.json"
    wrk -t2 -c4 -d5s -s "$WORK/login.lua" "http://$ADDR" >/dev/null
    stop_server
    start_server "$1" "$2"
}
stop_server() {
    kill -TERM "$PID" 2>/dev/null || true
    wait "$PID" 2>/dev/null || true
    PID=
}
trap 'stop_server; [[ -n ${FLOOD_PID:-} ]] && kill -- -"$FLOOD_PID" 2>/dev/null; true' EXIT
ticks() { awk '{print $14 + $15}' "/proc/$PID/stat"; }
TICK=$(getconf CLK_TCK)

# One wrk run: prints "rate p50 p99 cpu_us_per_request non2xx".
measure() { # NAME CONNECTIONS [LUA]
    local out=$WORK/$1.txt before after
    local script=()
    [[ -n ${3:-} ]] && script=(-s "$3")
    before=$(ticks)
    wrk -t"$THREADS" -c"$2" -d"${DURATION}s" --latency "${script[@]}" "http://$ADDR${4:-/}" >"$out"
    after=$(ticks)
    awk -v cpu=$((after - before)) -v tick="$TICK" -v d="$DURATION" '
        /requests in/ {n = $1}
        /Requests\/sec/ {rate = $2}
        $1 == "50%" {p50 = $2}
        $1 == "99%" {p99 = $2}
        /Non-2xx/ {bad = $5}
        END {printf "%s %s %s %.1f %d\n", rate, p50, p99, cpu / tick * 1e6 / n, bad}' "$out"
}

if [[ $KIND == postgres ]]; then DB=$KORRIMO_PG_URL; else DB=sqlite:$WORK/server.db; fi
make_players "$WORK" "$DB"
START_RSS=$(awk '/^VmRSS/ {print $2 " kB"}' "/proc/$PID/status")
echo "server-load $KIND: ${DURATION}s a run, wrk -t$THREADS, database in $WORK, $(nproc) CPUs, load $(cut -d' ' -f1 /proc/loadavg)"
printf '  %-22s %10s %9s %9s %12s %8s\n' run req/s p50 p99 "CPU us/req" non-2xx
for C in $CONNECTION_COUNTS; do
    read -r grate gp50 gp99 gcpu gbad < <(measure "config-$C" "$C" "" /api/block/config)
    printf '  %-22s %10s %9s %9s %12s %8s\n' "config GET, $C conns" "$grate" "$gp50" "$gp99" "$gcpu" "$gbad"
    read -r lrate lp50 lp99 lcpu lbad < <(measure "login-$C" "$C" "$WORK/login.lua")
    printf '  %-22s %10s %9s %9s %12s %8s\n' "login, $C conns" "$lrate" "$lp50" "$lp99" "$lcpu" "$lbad"
    awk -v l="$lcpu" -v g="$gcpu" -v lr="$lrate" -v gr="$grate" \
        'BEGIN {printf "  %-22s CPU per login %.2fx a GET'"'"'s; login rate %.2fx the GET'"'"'s\n", "", l / g, lr / gr}'
done

if [[ $FLOOD == 1 ]]; then
    read -r _ _ qp99 _ _ < <(measure "quiet" 8 "$WORK/login.lua")
    setsid python3 "$ROOT/bench/server-flood.py" "$ADDR" "$KEY" "$IV" 8 \
        127.0.0.2 127.0.0.3 127.0.0.4 127.0.0.5 127.0.0.6 127.0.0.7 127.0.0.8 127.0.0.9 &
    FLOOD_PID=$!
    sleep 2
    read -r frate _ fp99 _ fbad < <(measure "flooded" 8 "$WORK/login.lua")
    kill -- -"$FLOOD_PID" 2>/dev/null || true
    wait "$FLOOD_PID" 2>/dev/null || true
    FLOOD_PID=
    echo "  logins from 127.0.0.1, 8 conns: p99 $qp99 quiet, $fp99 beside the flood from 127.0.0.2-9 ($frate/s, $fbad non-2xx)"
fi
END_RSS=$(awk '/^VmRSS/ {print $2 " kB"}' "/proc/$PID/status")
stop_server
echo "  server RSS: $START_RSS at start, $END_RSS at end"

if [[ $DISK == 1 && $KIND == sqlite ]]; then
    rm -rf "$DISK_WORK"
    mkdir -p "$DISK_WORK"
    SYNC=$(python3 - "$DISK_WORK/sync-probe" <<'PY'
import os, sys, time
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
times = []
for i in range(200):
    os.pwrite(fd, os.urandom(4096), (i % 16) * 4096)
    t = time.perf_counter()
    os.fdatasync(fd)
    times.append(time.perf_counter() - t)
os.close(fd)
os.unlink(sys.argv[1])
times.sort()
print("%.2fms median, %.2fms p99" % (times[100] * 1e3, times[197] * 1e3))
PY
)
    make_players "$DISK_WORK" "sqlite:$DISK_WORK/server.db"
    read -r drate dp50 dp99 _ dbad < <(measure "disk" 8 "$WORK/login.lua")
    stop_server
    echo "  on the disk ($DISK_WORK): fdatasync $SYNC; logins, 8 conns: $drate/s, p50 $dp50, p99 $dp99, $dbad non-2xx"
fi
