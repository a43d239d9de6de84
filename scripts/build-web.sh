#!/usr/bin/env bash
# The game as a web page: the core, src/engine/web/ and the page's entry in src/app/web/
# compiled with Debian's em++ (-Oz), plus the assets, the settings and the generated game font packed into one file the page
# hands to the module (scripts/pack-assets.py; no emscripten file system), and
# web/index.html and web/host.js, into build-web/site/. Reruns only
# recompile what changed. The font comes from the default tree (build/assets/Fonts), which
# this script asks CMake to cut when it is missing.
# With --play it also builds build-web/play-site/: the same page with play scripts in its
# module (tests/web/play.mjs), kept out of the shipped site.
# Usage: scripts/build-web.sh [--play]
set -euo pipefail

PLAY=
case "${1:-}" in
    "") ;;
    --play) PLAY=1 ;;
    *) echo "usage: scripts/build-web.sh [--play]" >&2; exit 2 ;;
esac

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OUT=${KORRIMO_WEB_DIR:-$ROOT/build-web}
NATIVE=${KORRIMO_NATIVE_DIR:-$ROOT/build}
cd "$ROOT"

command -v em++ >/dev/null || { echo "build-web: em++ not found; run scripts/setup-deps.sh" >&2; exit 1; }
command -v ninja >/dev/null || { echo "build-web: ninja not found (package ninja-build)" >&2; exit 1; }
case "$ROOT$OUT$NATIVE" in *[[:space:]\$:@]*)
    echo "build-web: paths with spaces, '\$', ':' or '@' are not supported" >&2; exit 1 ;;
esac

# Debian's emscripten: its JS helpers (acorn for -O1 and up) live here.
export NODE_PATH=/usr/share/nodejs
export EM_CACHE="$OUT/emcache"
export EM_FROZEN_CACHE=
# emscripten builds its system libraries with this many jobs (all cores otherwise).
export EMCC_CORES=${KORRIMO_JOBS:-$(nproc)}

FONT=$NATIVE/assets/Fonts/Game.otf
if [[ ! -f $FONT ]]; then
    if [[ ! -f $NATIVE/build.ninja ]]; then
        bash scripts/build-tree.sh "$(basename "$NATIVE")" >/dev/null
    fi
    cmake --build "$NATIVE" --target korrimo_font -j "${KORRIMO_JOBS:-4}"
fi
[[ -f $FONT ]] || { echo "build-web: $FONT was not made" >&2; exit 1; }

mkdir -p "$OUT/include" "$OUT/site-obj" "$OUT/site" "$OUT/pack/config"
for lib in nlohmann boost stb; do
    [[ -d /usr/include/$lib ]] || { echo "build-web: /usr/include/$lib missing" >&2; exit 1; }
    ln -sfn "/usr/include/$lib" "$OUT/include/$lib"
done

# What the page packs: the shipped assets, the settings, the font (not its character list).
rm -rf "$OUT/pack/assets.new"
cp -rp "$ROOT/assets" "$OUT/pack/assets.new"
rm -rf "$OUT/pack/assets.new/Fonts"
mkdir -p "$OUT/pack/assets.new/Fonts"
cp -p "$FONT" "$OUT/pack/assets.new/Fonts/Game.otf"
rm -rf "$OUT/pack/assets" && mv "$OUT/pack/assets.new" "$OUT/pack/assets"
cp -p "$ROOT/config/settings.json" "$OUT/pack/config/settings.json"

mapfile -t SOURCES < <(
    {
        find src/engine src/framework src/tables src/gameplay src/economy src/net src/ui src/ads \
            src/analytics src/audio -name '*.cpp' -type f | grep -Ev '^src/engine/(headless|sdl|native|web)/'
        printf '%s\n' src/app/GameHost.cpp src/app/AdOverlay.cpp src/app/KeyActions.cpp
        printf '%s\n' src/app/AdScreenOf.cpp src/sdk/StandInAdSdk.cpp src/sdk/HouseAdSdk.cpp
        printf '%s\n' src/sdk/AdNetwork.cpp src/app/StandInAds.cpp
        find src/engine/web -name '*.cpp' -type f
        printf '%s\n' src/app/web/WebMain.cpp src/app/web/WebAudio.cpp
    } | LC_ALL=C sort
)
# The play build adds the desktop's script driver with its ad and analytics stand-ins.
PLAY_SOURCES=(src/app/ScriptDriver.cpp src/app/ScriptLoop.cpp src/app/AppOptions.cpp
    src/sdk/ScriptedAdSdk.cpp src/sdk/StandInAnalyticsSdk.cpp
    src/sdk/StandInAttributionSdk.cpp src/sdk/JsonLine.cpp src/app/web/WebScript.cpp
    src/app/web/WebEventLog.cpp)

# Assets are read from the pack: /assets, its fonts, /config/settings.json.
# -flto: the whole program optimised at link time (about 13 KB less, compressed); the first
# link builds emscripten's LTO system libraries into the cache (a few minutes, once).
CFLAGS="-std=c++20 -Oz -flto -fwasm-exceptions -Wall -Wextra -I$ROOT/src -isystem $OUT/include"
# Number text in the C locale only (the page never sets another): Boost then leaves the
# locale machinery out of the module.
CFLAGS+=" -DBOOST_LEXICAL_CAST_ASSUME_C_LOCALE"
CFLAGS+=" '-DKORRIMO_ASSET_DIR=\"/assets\"' '-DKORRIMO_GENERATED_ASSET_DIR=\"/assets\"'"
EXPORTS='["_malloc","_free"]'
LDFLAGS="-Oz -flto -fwasm-exceptions -sENVIRONMENT=web -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=33554432"
# A smaller allocator, a second size pass of wasm-opt, no setjmp support (nothing uses it),
# TextDecoder taken as given (every browser with WebAssembly exceptions has it).
LDFLAGS+=" -sMALLOC=emmalloc -sBINARYEN_EXTRA_PASSES=-Oz -sSUPPORT_LONGJMP=0 -sTEXTDECODER=2"
# Only the settings host.js hands the module are read from it.
LDFLAGS+=" -sINCOMING_MODULE_JS_API=[print,printErr,instantiateWasm]"
LDFLAGS+=" -sMODULARIZE=1 -sEXPORT_NAME=KorrimoModule -sFILESYSTEM=0 -sMINIFY_HTML=0"
LDFLAGS+=" -sEXPORTED_FUNCTIONS='$EXPORTS' -sEXPORTED_RUNTIME_METHODS='[\"UTF8ToString\"]'"

{
    echo "# Generated by scripts/build-web.sh"
    echo "rule emxx"
    echo "  command = em++ $CFLAGS -MD -MF \$out.d -c \$in -o \$out"
    echo "  depfile = \$out.d"
    echo "  deps = gcc"
    echo "  description = em++ \$in"
    echo "rule link"
    echo "  command = em++ $LDFLAGS \$in -o \$out"
    echo "  description = linking \$out"
    # The play build keeps emscripten's in-memory file system: its event log is a file there.
    echo "rule linkplay"
    echo "  command = em++ ${LDFLAGS/-sFILESYSTEM=0/-sFILESYSTEM=1} \$in -o \$out"
    echo "  description = linking \$out"
    objs=()
    for src in "${SOURCES[@]}"; do
        echo "build site-obj/$src.o: emxx $ROOT/$src"
        objs+=("site-obj/$src.o")
    done
    playObjs=()
    for src in "${PLAY_SOURCES[@]}"; do
        echo "build site-obj/$src.o: emxx $ROOT/$src"
        playObjs+=("site-obj/$src.o")
    done
    echo "build site/korrimo.js | site/korrimo.wasm: link ${objs[*]}"
    echo "build play-site/korrimo.js | play-site/korrimo.wasm: linkplay ${objs[*]} ${playObjs[*]}"
    echo "default site/korrimo.js"
} >"$OUT/site.ninja.new"
mv "$OUT/site.ninja.new" "$OUT/site.ninja"

ninja -C "$OUT" -f site.ninja ${KORRIMO_JOBS:+-j "$KORRIMO_JOBS"}
python3 scripts/pack-assets.py "$OUT/site/korrimo.data" "$OUT/pack/assets@/assets" "$OUT/pack/config@/config"
cp -p "$ROOT/web/index.html" "$OUT/site/"
# host.js without its comments and layout (emscripten's own JS printer; names stay).
node /usr/share/emscripten/tools/acorn-optimizer.js "$ROOT/web/host.js" minifyWhitespace >"$OUT/site/host.js.new"
mv "$OUT/site/host.js.new" "$OUT/site/host.js"
if [[ -n $PLAY ]]; then
    ninja -C "$OUT" -f site.ninja ${KORRIMO_JOBS:+-j "$KORRIMO_JOBS"} play-site/korrimo.js
    cp -p "$OUT/site/index.html" "$OUT/site/host.js" "$OUT/site/korrimo.data" "$OUT/play-site/"
    echo "build-web: the page with play scripts in $OUT/play-site"
fi

bytes=$(cd "$OUT/site" && for f in index.html host.js korrimo.js korrimo.wasm korrimo.data; do gzip -9c "$f"; done | wc -c)
echo "build-web: site in $OUT/site, $(( (bytes + 1023) / 1024 )) KB gzip-compressed"
