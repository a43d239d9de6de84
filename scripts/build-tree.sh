#!/usr/bin/env bash
# Configures and builds one CMake/Ninja tree of the project.
# Usage: scripts/build-tree.sh DIR [cmake -D options...] [-- ninja targets...]
# Configures DIR only when it has no build.ninja yet or was configured with other
# options; afterwards Ninja rebuilds only what changed (and reruns CMake itself when a
# CMakeLists.txt or a globbed folder changes).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[[ $# -ge 1 ]] || { echo "usage: $0 DIR [cmake options...] [-- targets...]" >&2; exit 2; }
DIR=$1
shift
[[ $DIR == /* ]] || DIR=$ROOT/$DIR

options=()
targets=()
while [[ $# -gt 0 ]]; do
    if [[ $1 == -- ]]; then
        shift
        targets=("$@")
        break
    fi
    options+=("$1")
    shift
done

stamp=$DIR/.korrimo-configure
wanted=$(printf '%s\n' "-G Ninja" "${options[@]}")
if [[ -f $DIR/build.ninja && -f $stamp && "$(cat "$stamp")" == "$wanted" ]]; then
    echo "build-tree: $DIR already configured"
else
    # A tree made by another generator cannot be switched to Ninja in place.
    if [[ -f $DIR/CMakeCache.txt ]] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$DIR/CMakeCache.txt"; then
        rm -rf "$DIR/CMakeCache.txt" "$DIR/CMakeFiles"
    fi
    # Nor can a tree change its compiler (build-san/ moved from g++ to clang).
    for o in "${options[@]}"; do
        if [[ $o == -DCMAKE_CXX_COMPILER=* && -f $DIR/CMakeCache.txt ]] &&
            ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=.*${o#-DCMAKE_CXX_COMPILER=}\$" "$DIR/CMakeCache.txt"; then
            rm -rf "$DIR/CMakeCache.txt" "$DIR/CMakeFiles"
        fi
    done
    rm -f "$stamp"
    cmake -S "$ROOT" -B "$DIR" -G Ninja "${options[@]}"
    printf '%s\n' "$wanted" >"$stamp"
fi

jobs=()
[[ -n ${KORRIMO_JOBS:-} ]] && jobs=(-j "$KORRIMO_JOBS")
cmake --build "$DIR" "${jobs[@]}" ${targets[@]:+--target "${targets[@]}"}
