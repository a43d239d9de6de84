// Frame cost of the real game screen drawn by the core renderer through SDL's software
// renderer at 540 x 960: a nearly full board on which one shot sets off a chain of five
// merges, frame after frame, and a settled screen where nothing changes. A frame is the
// game's update, building the draw list and drawing it (then flushing SDL's queue, so the
// pixels are really written). Reports the median and 99th percentile frame in ms, and heap
// allocations per frame: of the renderer alone (goal 0) and of the whole frame. Also the
// renderer's share of start-up: the font read, the glyphs rasterised, the first frame drawn.
#include "CountingNew.h"
#include "app/ScriptDriver.h"
#include "engine/Engine.h"
#include "engine/Tween.h"
#include "engine/sdl/SdlRenderer.h"
#include "gameplay/Block.h"
#include "gameplay/GameManager.h"
#include "gameplay/GamePanel.h"
#include "net/HttpDataManager.h"
#include "platform/random.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

using namespace km;
using Clock = std::chrono::steady_clock;

class LowestRandom : public RandomSource {
public:
    int range(int lo, int) override { return lo; }
};

struct Game {
    std::string dataDir;
    std::ostringstream out;
    std::unique_ptr<ScriptDriver> driver;
    LowestRandom lowest;
    SDL_Surface* surface = nullptr;
    SDL_Renderer* sdl = nullptr;
    std::unique_ptr<SdlRenderer> renderer;
    GamePanel* board = nullptr;

    Game() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korrimo-bench-XXXXXX").string();
        dataDir = mkdtemp(tmpl.data());
        GameOptions o;
        o.dataDir = dataDir;
        o.seed = 1;
        driver = std::make_unique<ScriptDriver>(o, out);
        ConfigInfo config;
        config.red_dialog_show = "1000"; // no red envelope between the shots
        HttpDataManager::saveConfig(config);
        for (const char* line : {"pref int FisrtTime 1", "start", "seconds 2.5", "shoot 4", "seconds 2"})
            driver->execute(line);
        Random::install(&lowest); // the lowest draw: the shot below always starts the chain
        board = engine().findObjectOfType<GamePanel>();
        if (!board) throw std::runtime_error("no board");
        surface = SDL_CreateRGBSurfaceWithFormat(0, 540, 960, 32, SDL_PIXELFORMAT_ARGB8888);
        sdl = SDL_CreateSoftwareRenderer(surface);
        renderer = std::make_unique<SdlRenderer>(sdl);
    }
    ~Game() {
        renderer.reset();
        SDL_DestroyRenderer(sdl);
        SDL_FreeSurface(surface);
        driver.reset();
        Random::install(nullptr);
        std::filesystem::remove_all(dataDir);
    }
    Engine& engine() { return driver->host().engine(); }

    // 29 big numbers that never merge, a 32 at the top of column 1 and, in column 2 from the
    // top, 16, 8, 4 and 2: a 2 shot into column 2 merges five times.
    void setUpBoard() {
        GamePanel::mergeCount = 0; // no red envelope between the shots
        board->ReInit();
        for (int c = 0; c < 5; ++c)
            for (int r = 6; r >= 1; --r) {
                if (c == 2 || (c == 1 && r == 6)) continue;
                board->createBlock(c, r, 1 << (8 + (r + 2 * c) % 5));
            }
        board->createBlock(1, 6, 32);
        int row = 6;
        for (int num : {16, 8, 4, 2})
            board->createBlock(2, row--, num);
        GameManager::Instance()->ReInit(); // the lowest draw of the row for 16: a 2 is ready
        driver->execute("frames 2");
    }
    bool resting() {
        if (!board->canClick || board->hasMoving()) return false;
        for (size_t i = 0; i < board->gameObject().childCount(); ++i)
            if (Block* b = board->gameObject().child(i)->getComponent<Block>();
                b && engine().taskCount(b) > 0)
                return false;
        return engine().taskCount(board) == 0;
    }
    void shoot() {
        driver->execute("press 540 700");
        driver->execute("release 540 700");
    }
    void draw(bool partial) {
        if (partial) {
            renderer->drawChanged(engine());
        } else {
            SDL_SetRenderDrawColor(sdl, 0, 0, 0, 255);
            SDL_RenderClear(sdl);
            renderer->draw(engine());
        }
        SDL_RenderFlush(sdl);
    }
};

struct FrameStats {
    std::vector<double> ms, drawMs; // whole frame; the renderer's part (build and draw)
    long renderAllocs = 0, frameAllocs = 0;
    explicit FrameStats(size_t capacity) {
        ms.reserve(capacity);
        drawMs.reserve(capacity);
    }
    static double at(std::vector<double>& v, double q) {
        return v[std::min(v.size() - 1, size_t(double(v.size()) * q))];
    }
    void report(benchmark::State& state) {
        if (ms.empty() || drawMs.empty()) return;
        std::sort(ms.begin(), ms.end());
        std::sort(drawMs.begin(), drawMs.end());
        state.counters["frame_ms_p50"] = at(ms, 0.5);
        state.counters["frame_ms_p99"] = at(ms, 0.99);
        state.counters["frame_ms_max"] = ms.back();
        state.counters["draw_ms_p50"] = at(drawMs, 0.5);
        state.counters["draw_ms_p99"] = at(drawMs, 0.99);
        state.counters["render_allocs_per_frame"] = double(renderAllocs) / double(ms.size());
        state.counters["frame_allocs_per_frame"] = double(frameAllocs) / double(ms.size());
    }
};

// One frame, timed: the game's update, then the draw.
void timedFrame(Game& game, bool partial, FrameStats& stats) {
    long a0 = bench::allocations();
    auto t0 = Clock::now();
    game.driver->host().frame();
    long a1 = bench::allocations();
    auto tDraw = Clock::now();
    game.draw(partial);
    auto t1 = Clock::now();
    long a2 = bench::allocations();
    if (stats.ms.size() < stats.ms.capacity()) {
        stats.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        stats.drawMs.push_back(std::chrono::duration<double, std::milli>(t1 - tDraw).count());
    }
    stats.renderAllocs += a2 - a1;
    stats.frameAllocs += a2 - a0;
}

void chainFrames(benchmark::State& state, bool partial) {
    Game game;
    // Untimed shots first: the pool, the atlas and every buffer reach their size.
    for (int shot = 0; shot < 3; ++shot) {
        game.setUpBoard();
        game.draw(false);
        game.shoot();
        for (int i = 0; i < 300 && !game.resting(); ++i) {
            game.driver->host().frame();
            game.draw(partial);
        }
    }
    FrameStats stats(1 << 20);
    bool shotRunning = false;
    int shots = 0, shotFrames = 0;
    for (auto _ : state) {
        if (!shotRunning) {
            state.PauseTiming();
            game.setUpBoard();
            game.draw(false);
            game.shoot();
            shotRunning = true;
            ++shots;
            state.ResumeTiming();
        }
        timedFrame(game, partial, stats);
        ++shotFrames;
        if (game.resting()) {
            if (game.driver->state()["board"][6][2] != 64) {
                state.SkipWithError(
                    ("the chain did not end in a 64: " + game.driver->state().dump()).c_str());
                break;
            }
            shotRunning = false;
        }
    }
    stats.report(state);
    state.counters["shots"] = shots;
    state.counters["frames_per_shot"] = double(shotFrames) / std::max(shots, 1);
}

void BM_ChainFrame_ChangedRegion(benchmark::State& state) {
    chainFrames(state, true);
}
void BM_ChainFrame_FullRedraw(benchmark::State& state) {
    chainFrames(state, false);
}

// A settled screen: the game steps, the renderer finds nothing changed and draws nothing.
void BM_IdleFrame(benchmark::State& state) {
    Game game;
    game.setUpBoard();
    for (int i = 0; i < 120; ++i) {
        game.driver->host().frame();
        game.draw(true);
    }
    FrameStats stats(1 << 20);
    long changed = 0;
    for (auto _ : state) {
        timedFrame(game, true, stats);
        changed += game.renderer->scene().changed();
    }
    stats.report(state);
    state.counters["changed_frames"] = double(changed);
}

// The renderer's part of start-up: reading the font, rasterising every glyph of the screen
// and drawing the first frame whole, with a new renderer each time.
void BM_FirstFrame(benchmark::State& state) {
    Game game;
    game.setUpBoard();
    for (auto _ : state) {
        auto renderer = std::make_unique<SdlRenderer>(game.sdl, int(state.range(0)));
        SDL_SetRenderDrawColor(game.sdl, 0, 0, 0, 255);
        SDL_RenderClear(game.sdl);
        renderer->draw(game.engine());
        SDL_RenderFlush(game.sdl);
        state.counters["glyphs"] = double(renderer->scene().atlas().cachedGlyphs());
    }
}

BENCHMARK(BM_FirstFrame)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainFrame_ChangedRegion)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_ChainFrame_FullRedraw)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_IdleFrame)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
