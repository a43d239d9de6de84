#!/usr/bin/env bash
# Whole-process figures of the balance lab: games per second and CPU per game with one job and
# with every core, and the simulate process's peak memory as the number of games grows (it
# keeps only figures, so it should stay flat).
# usage: [LAB_BOT=greedy] [LAB_JOBS=J] bench/lab.sh [BUILD_DIR] [GAMES...]   (default 10000 100000)
set -euo pipefail
build=${1:-build}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 100000)
cli="$build/korrimo-cli"
[ -x "$cli" ] || { echo "lab: $cli not built" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bot=${LAB_BOT:-greedy}
all=${LAB_JOBS:-$(nproc)}
echo "lab: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for n in "${counts[@]}"; do
    for jobs in 1 "$all"; do
        /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$cli" simulate --games "$n" --bot "$bot" \
            --jobs "$jobs" --out "$work/out" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
        read -r wall user sys rss <"$work/time"
        awk -v n="$n" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v j="$jobs" -v b="$bot" \
            'BEGIN { printf "lab: %d %s games on %d jobs in %.2f s: %.0f games/s, %.1f us CPU per game (%.0f%% kernel); peak RSS %.1f MB\n", n, b, j, w, n / w, (u + s) / n * 1e6, (u + s > 0 ? s / (u + s) * 100 : 0), r / 1024 }'
    done
done
