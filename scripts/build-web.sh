#!/usr/bin/env bash
# The game as a web page: the core, src/engine/web/ and the page's entry in src/app/web/
# compiled with Debian's em++ (-Oz), plus the assets, the settings and the generated game font packed into one file the page
# hands to the module (scripts/pack-assets.py; no emscripten file system), and
# web/index.html and web/host.js, into build-web/site/. Reruns only
# recompile what changed. The font comes from the default tree (build/assets/Fonts), which
# this script asks CMake to cut when it is missing.
# The site also holds its manifest, icons (web/draw-icons.py), favicon, agreement pages and
# the service worker, and is sealed with its version (web/seal-site.py).
# The packed settings have the debug switch off and, as server addresses, the one given with
# --server (scheme, host and port, no path) or none: a page built without one calls no
# server and every call fails at once. ?server= still names a loopback backend while
# developing (scripts/serve-web.sh).
# With --play it also builds build-web/play-site/: the same page with play scripts in its
# module (tests/web/play.mjs), kept out of the shipped site.
# Usage: scripts/build-web.sh [--play] [--server URL]
set -euo pipefail

PLAY=
SERVER=
usage() { echo "usage: scripts/build-web.sh [--play] [--server URL]" >&2; exit 2; }
while [[ $# -gt 0 ]]; do
    case "$1" in
        --play) PLAY=1 ;;
        --server) [[ $# -ge 2 ]] || usage; SERVER=$2; shift ;;
        *) usage ;;
    esac
    shift
done
if [[ -n $SERVER && ! $SERVER =~ ^https?://[A-Za-z0-9.-]+(:[0-9]{1,5})?$ && ! $SERVER =~ ^https?://\[[0-9A-Fa-f:]+\](:[0-9]{1,5})?$ ]]; then
    echo "build-web: --server takes a base address such as https://api.example.com or http://127.0.0.1:8480" >&2
    exit 2
fi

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
# The server's word list for the players' names: the game only shows the names it is sent.
rm -rf "$OUT/pack/assets.new/Names"
mkdir -p "$OUT/pack/assets.new/Fonts"
# The font on a coarser grid (web/pack-font.py): a fifth smaller, the same glyphs. Debian's
# python3 carries fontTools, as for the cut.
FONT_PYTHON=/usr/bin/python3
[[ -x $FONT_PYTHON ]] || FONT_PYTHON=python3
"$FONT_PYTHON" web/pack-font.py "$FONT" "$OUT/pack/assets.new/Fonts/Game.otf"
rm -rf "$OUT/pack/assets" && mv "$OUT/pack/assets.new" "$OUT/pack/assets"
# The shipped settings, as the page packs them: no debug lines, the server given or none, and
# the agreement pages that ship with the site.
python3 - "$ROOT/config/settings.json" "$OUT/pack/config/settings.json" "$SERVER" <<'PY'
import json, sys
source, target, server = sys.argv[1:]
with open(source, encoding="utf-8") as f:
    settings = json.load(f)
settings["debug_log"] = False
settings.setdefault("server", {}).update(base_url_release=server, base_url_test=server)
settings["pages"] = {"privacy": "privacy.html", "user_agreement": "user-agreement.html"}
with open(target + ".new", "w", encoding="utf-8") as f:
    json.dump(settings, f, ensure_ascii=False, indent=1)
PY
if ! cmp -s "$OUT/pack/config/settings.json.new" "$OUT/pack/config/settings.json"; then
    mv "$OUT/pack/config/settings.json.new" "$OUT/pack/config/settings.json"
else
    rm "$OUT/pack/config/settings.json.new"
fi

mapfile -t SOURCES < <(
    {
        find src/engine src/framework src/tables src/gameplay src/economy src/net src/ui src/ads \
            src/analytics src/audio -name '*.cpp' -type f | grep -Ev '^src/engine/(headless|sdl|native|web)/'
        printf '%s\n' src/app/GameHost.cpp src/app/AdOverlay.cpp src/app/KeyActions.cpp
        printf '%s\n' src/app/AdScreenOf.cpp src/sdk/StandInAdSdk.cpp src/sdk/HouseAdSdk.cpp
        printf '%s\n' src/sdk/AdNetwork.cpp src/app/StandInAds.cpp
        find src/engine/web -name '*.cpp' -type f
        printf '%s\n' src/app/web/WebMain.cpp src/app/web/WebAudio.cpp src/app/web/WebNumbers.cpp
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
# Release asserts off, as in the native release build: the JSON and Boost headers' checks and
# their file names weigh about 4 KB compressed.
CFLAGS+=" -DNDEBUG"
# libc++'s std::function without a virtual table per callable kind (three small functions
# each instead of eight): about 8 KB less compressed. Only the module's own
# code holds std::function (none of libc++'s compiled parts does), so the layouts never meet.
CFLAGS+=" -D_LIBCPP_ABI_OPTIMIZED_FUNCTION"
# Boost's exceptions without the full names of the functions that throw them (nothing reads
# them back; their texts stay).
CFLAGS+=" -DBOOST_DISABLE_CURRENT_FUNCTION"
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
    # The glue as emcc writes it goes through scripts/minify-js.js (its inner names shortened,
    # about 1.6 KB less compressed); the module beside it is copied as it is.
    echo "rule minifyjs"
    echo "  command = node $ROOT/scripts/minify-js.js \$in \$out"
    echo "  description = minifying \$out"
    echo "rule copy"
    echo "  command = cp -p \$in \$out"
    echo "build link/korrimo.js | link/korrimo.wasm: link ${objs[*]}"
    echo "build play-link/korrimo.js | play-link/korrimo.wasm: linkplay ${objs[*]} ${playObjs[*]}"
    for dir in site play-site; do
        link=${dir/site/link}
        echo "build $dir/korrimo.js: minifyjs $link/korrimo.js | $ROOT/scripts/minify-js.js"
        echo "build $dir/korrimo.wasm: copy $link/korrimo.wasm"
    done
    echo "build play: phony play-site/korrimo.js play-site/korrimo.wasm"
    echo "default site/korrimo.js site/korrimo.wasm"
} >"$OUT/site.ninja.new"
mv "$OUT/site.ninja.new" "$OUT/site.ninja"

ninja -C "$OUT" -f site.ninja ${KORRIMO_JOBS:+-j "$KORRIMO_JOBS"}
python3 scripts/pack-assets.py "$OUT/site/korrimo.data" "$OUT/pack/assets@/assets" "$OUT/pack/config@/config"
# host.js without its comments and layout, its inner names shortened.
node scripts/minify-js.js "$ROOT/web/host.js" "$OUT/site/host.js"
OTHERS=(korrimo.webmanifest favicon.svg privacy.html user-agreement.html)
for f in "${OTHERS[@]}"; do cp -p "$ROOT/web/$f" "$OUT/site/"; done
python3 web/draw-icons.py "$OUT/site"
VERSION=$(python3 web/seal-site.py "$OUT/site" "$ROOT/web")
if [[ -n $PLAY ]]; then
    ninja -C "$OUT" -f site.ninja ${KORRIMO_JOBS:+-j "$KORRIMO_JOBS"} play
    (cd "$OUT/site" && cp -p index.html host.js korrimo.data "${OTHERS[@]}" icon-192.png icon-512.png "$OUT/play-site/")
    echo "build-web: the page with play scripts in $OUT/play-site"
fi

gz() { (cd "$OUT/site" && for f in "$@"; do gzip -9c "$f"; done | wc -c); }
game=$(gz index.html host.js korrimo.js korrimo.wasm korrimo.data)
rest=$(gz "${OTHERS[@]}" icon-192.png icon-512.png sw.js)
echo "build-web: site in $OUT/site, version $VERSION: the game's five files $(( (game + 1023) / 1024 )) KB" \
    "gzip-compressed (budget 300), the rest $(( (rest + 1023) / 1024 )) KB (budget 15)"
(( game <= 300 * 1024 )) || echo "build-web: WARNING: the game's files are over their 300 KB budget" >&2
(( rest <= 15 * 1024 )) || echo "build-web: WARNING: the site's other files are over their 15 KB budget" >&2
