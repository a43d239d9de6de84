#!/usr/bin/env bash
# Checks every tracked C++ file against the committed .clang-format without changing any.
# Usage: scripts/check-format.sh [FILE...]   (no files: all of `git ls-files '*.cpp' '*.h'`)
# Exits non-zero, listing each file that differs, when any does.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed" >&2; exit 2; }

if [[ $# -gt 0 ]]; then
    files=("$@")
else
    mapfile -t files < <(git ls-files '*.cpp' '*.h')
fi

differ=()
for f in "${files[@]}"; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || differ+=("$f")
done
if [[ ${#differ[@]} -gt 0 ]]; then
    printf 'check-format: differs from .clang-format: %s\n' "${differ[@]}" >&2
    echo "check-format: ${#differ[@]} of ${#files[@]} files differ (clang-format -i FILE formats one)" >&2
    exit 1
fi
echo "check-format: all ${#files[@]} files follow .clang-format"
