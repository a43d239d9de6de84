#!/usr/bin/env bash
# Installs the Debian packages Korrimo Merge needs to build, test and run.
# Idempotent: asks dpkg first and touches apt only when something is missing.
# Usage: scripts/setup-deps.sh        (root, or a user with sudo)
set -euo pipefail

PACKAGES=(
    # toolchain and build
    build-essential cmake ninja-build pkg-config clang-format
    # the sanitizer tree and the fuzzers: clang with its sanitizer and libFuzzer runtimes
    clang-14 libclang-rt-14-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    # core and native backends
    libsqlite3-dev nlohmann-json3-dev libboost-dev libssl-dev
    # desktop window backend; the font rasteriser and the font the game's cut is made from
    libsdl2-dev libstb-dev fonts-noto-cjk python3-fonttools
    # korrimo-server: PostgreSQL client library, a PostgreSQL server for its tests, load tools
    libpq-dev postgresql wrk python3-cryptography
    # the openssl command line: cipher and https tests check the game against it
    openssl
    # browser portability check; the page played headless in a real browser
    emscripten nodejs chromium
    # display tests under a virtual X server
    xvfb xauth
)

missing=()
for pkg in "${PACKAGES[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null || true)
    [[ "$status" == ii* ]] || missing+=("$pkg")
done

if [[ ${#missing[@]} -eq 0 ]]; then
    echo "setup-deps: all ${#PACKAGES[@]} packages present"
    exit 0
fi

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "setup-deps: not root and no sudo; install: ${missing[*]}" >&2; exit 1; }
    SUDO=(sudo)
fi

echo "setup-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q -o DPkg::Lock::Timeout=300
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=300 "${missing[@]}" </dev/null
echo "setup-deps: done"
