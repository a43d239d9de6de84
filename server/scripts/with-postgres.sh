#!/usr/bin/env bash
# Runs a command against a throwaway PostgreSQL server listening on 127.0.0.1 only.
# Usage: server/scripts/with-postgres.sh DIR COMMAND [ARGS...]
# DIR (under the build tree) holds the data folder, the socket folder, the log and the
# password. Every run starts from a fresh data folder and stops the server on exit, also
# one left over by an earlier run that was killed. As root the server runs as the system
# user korrimo-pg (PostgreSQL refuses to run as root), made on first use. The command sees
# KORRIMO_PG_URL, a connection string with a password. Exits non-zero when PostgreSQL
# cannot start: nothing is skipped.
set -euo pipefail

[[ $# -ge 2 ]] || { echo "usage: $0 DIR COMMAND [ARGS...]" >&2; exit 2; }
DIR=$1
shift
mkdir -p "$DIR"
DIR=$(cd "$DIR" && pwd)

BIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
if [[ -z $BIN || ! -x $BIN/initdb || ! -x $BIN/pg_ctl ]]; then
    echo "with-postgres: no PostgreSQL server found under /usr/lib/postgresql (package postgresql)" >&2
    exit 1
fi

RUNAS=()
if [[ $(id -u) -eq 0 ]]; then
    if ! id korrimo-pg >/dev/null 2>&1; then
        useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin korrimo-pg
    fi
    RUNAS=(runuser -u korrimo-pg --)
fi

DATA=$DIR/data
SOCK=$DIR/run
LOG=$DIR/postgres.log

stop() {
    if [[ -f $DATA/postmaster.pid ]]; then
        "${RUNAS[@]}" "$BIN/pg_ctl" -D "$DATA" -m fast -w -t 30 stop >/dev/null 2>&1 ||
            "${RUNAS[@]}" "$BIN/pg_ctl" -D "$DATA" -m immediate -w -t 30 stop >/dev/null 2>&1 || true
    fi
}

stop # a server an earlier, interrupted run left behind
rm -rf "$DATA" "$SOCK"
mkdir -p "$DATA" "$SOCK"
chmod 700 "$DATA"
PASSWORD=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
PWFILE=$DIR/password
(umask 077 && printf '%s\n' "$PASSWORD" >"$PWFILE")
if [[ ${#RUNAS[@]} -gt 0 ]]; then
    chown korrimo-pg "$DIR" "$DATA" "$SOCK" "$PWFILE"
    if ! "${RUNAS[@]}" test -w "$DATA"; then
        echo "with-postgres: the user korrimo-pg cannot reach $DATA (a parent folder is closed to others)" >&2
        exit 1
    fi
fi

"${RUNAS[@]}" "$BIN/initdb" -D "$DATA" -U korrimo --pwfile="$PWFILE" --auth-host=scram-sha-256 \
    --auth-local=scram-sha-256 -E UTF8 --no-instructions >"$DIR/initdb.log" 2>&1 ||
    { echo "with-postgres: initdb failed, see $DIR/initdb.log" >&2; cat "$DIR/initdb.log" >&2; exit 1; }

trap stop EXIT
started=
for attempt in 1 2 3 4 5 6 7 8; do
    PORT=$((20000 + RANDOM % 40000))
    if "${RUNAS[@]}" "$BIN/pg_ctl" -D "$DATA" -l "$LOG" -w -t 60 \
        -o "-c listen_addresses=127.0.0.1 -p $PORT -k $SOCK -c max_connections=60" start >/dev/null 2>&1; then
        started=1
        break
    fi
done
if [[ -z $started ]]; then
    echo "with-postgres: PostgreSQL did not start, see $LOG" >&2
    tail -n 20 "$LOG" >&2 || true
    exit 1
fi

export KORRIMO_PG_URL="postgresql://korrimo:$PASSWORD@127.0.0.1:$PORT/postgres"
echo "with-postgres: PostgreSQL on 127.0.0.1:$PORT"
set +e
"$@"
status=$?
set -e
exit $status
