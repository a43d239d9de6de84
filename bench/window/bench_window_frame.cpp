// The window's frame: the game's update, the ad overlay, drawing through the window's
// renderer and presenting, at 540 x 960. Needs a display (bench/window.sh runs it under a
// virtual X server with SDL's software renderer). Reports the CPU time of a frame (median
// and 99th percentile, thread CPU clock) and the heap allocations (operator new) a frame
// makes, for a still screen, for play with shots and merges running (after a minute of it)
// and for a full board with a merge chain running; and the frames of
// page changes and fades (the pause page, an item panel, a toast, the lose panel), phase by
// phase, split into the game's update, drawing and presenting.
#include "../CountingNew.h"

#include "app/KeyActions.h"
#include "app/NativeServices.h"
#include "app/ScriptDriver.h"
#include "app/window/GameWindow.h"
#include "engine/Input.h"
#include "engine/sdl/SdlRenderer.h"
#include "gameplay/GameManager.h"
#include "gameplay/GamePanel.h"
#include "sdk/ScriptedAdSdk.h"

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

using namespace km;

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Twenty blocks of 2 and 4 in a checkerboard: shots land next to equal numbers and merge.
std::string busyBoard() {
    nlohmann::json list = nlohmann::json::array();
    for (int r = 6; r >= 3; --r)
        for (int c = 0; c < 5; ++c)
            list.push_back({{"Num", (r + c) % 2 ? 2 : 4}, {"Row", r}, {"Column", c}, {"HaveCoin", false}});
    return list.dump();
}

struct Game {
    std::string dir;
    std::ostringstream out;
    std::unique_ptr<GameWindow> window;
    std::unique_ptr<ScriptDriver> driver;

    explicit Game(const std::string& board = busyBoard(), bool envelopes = true) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korrimo-bench-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) throw std::runtime_error(SDL_GetError());
        window = std::make_unique<GameWindow>(GameWindow::DEFAULT_WIDTH, GameWindow::DEFAULT_HEIGHT);
        GameOptions o;
        o.dataDir = dir;
        o.seed = 5;
        o.adOverlay = true;
        driver = std::make_unique<ScriptDriver>(o, out);
        for (const char* line : {"ads none", "pref int FisrtTime 1"})
            driver->execute(line);
        if (!envelopes)
            driver->execute(R"(pref str key_config {"red_dialog_show":"1000000","close_dialog":"0"})");
        driver->execute("pref str MapData " + board);
        driver->execute("start");
        driver->execute("seconds 3");
    }
    ~Game() {
        driver.reset();
        window.reset();
        SDL_Quit();
        std::filesystem::remove_all(dir);
    }
    // The CPU seconds of the last frame's parts, and whether it drew anything.
    double lastUpdate = 0, lastDraw = 0, lastPresent = 0;
    long lastUpdateAllocs = 0, lastDrawAllocs = 0;
    bool lastFresh = false;
    void frame() {
        GameWindow::Hooks none;
        long a0 = bench::allocations();
        double t0 = threadCpuSeconds();
        window->pollEvents(driver->host(), none, false);
        driver->host().frame();
        long before = bench::allocations();
        double t1 = threadCpuSeconds();
        bool fresh = window->draw(driver->host().engine());
        double t2 = threadCpuSeconds();
        lastDrawAllocs = bench::allocations() - before;
        if (recording) {
            drawCpu.push_back(t2 - t1); // reserved by the caller, so not counted as the game's
            drawAllocations += lastDrawAllocs;
        }
        lastUpdateAllocs = before - a0;
        if (fresh) window->present(); // as the window's loop: nothing new, nothing shown
        double t3 = threadCpuSeconds();
        lastUpdate = t1 - t0, lastDraw = t2 - t1, lastPresent = t3 - t2, lastFresh = fresh;
    }
    long drawAllocations = 0;
    std::vector<double> drawCpu; // of each frame's draw alone
    bool recording = true;       // whether frame() adds to the two above
    // Keeps shots and merges going: a shot whenever the board takes one, a new game when
    // this one is lost.
    void play(int& column) {
        Engine& e = driver->host().engine();
        if (GameObject* replay = frontMostNamed(e, "BtnReplay")) {
            Input::click(*replay);
            ++replays;
        }
        // A red envelope that opens on the way is given up; it would take the next shot. A
        // shot the board refused (its column was full) is followed by one into the next.
        if (++sinceShot > 120) {
            for (const char* name : {"BtnContinue", "BtnClose"})
                if (GameObject* b = frontMostNamed(e, name)) {
                    Input::click(*b);
                    break;
                }
            shotPending = false;
            sinceShot = 0;
        }
        GamePanel* board = GamePanel::Existing();
        if (!board) return;
        if (!board->canClick) shotPending = false; // the board took the last shot
        if (board->canClick && !shotPending) {
            performKey(e, KeyAction::Shoot, column++ % 5);
            shotPending = true;
            sinceShot = 0;
        }
    }
    bool shotPending = false;
    int sinceShot = 0;
    int replays = 0;
};

// `allocating`: the frames that made any heap allocation.
void report(benchmark::State& state, std::vector<double>& cpu, long allocs, int frames, long drawAllocs,
            std::vector<double>& drawCpu, int allocating) {
    std::sort(cpu.begin(), cpu.end());
    std::sort(drawCpu.begin(), drawCpu.end());
    state.counters["draw_cpu_ms_median"] = drawCpu[drawCpu.size() / 2] * 1e3;
    state.counters["draw_allocs_per_frame"] = double(drawAllocs) / double(frames);
    state.counters["cpu_ms_median"] = cpu[cpu.size() / 2] * 1e3;
    state.counters["cpu_ms_p99"] = cpu[std::min(cpu.size() - 1, cpu.size() * 99 / 100)] * 1e3;
    state.counters["allocs_per_frame"] = double(allocs) / double(frames);
    state.counters["frames_allocating"] = allocating;
    state.counters["frames"] = frames;
}

void BM_WindowFrameStill(benchmark::State& state) {
    Game game;
    for (int i = 0; i < 30; ++i)
        game.frame(); // caches warm
    std::vector<double> cpu;
    // Room for every frame first: the benchmark's own records must not count as allocations.
    cpu.reserve(size_t(state.max_iterations));
    game.drawCpu.reserve(size_t(state.max_iterations) + game.drawCpu.size());
    game.drawAllocations = 0;
    game.drawCpu.clear();
    long before = bench::allocations();
    int frames = 0, allocating = 0;
    for (auto _ : state) {
        long a = bench::allocations();
        double t = threadCpuSeconds();
        game.frame();
        cpu.push_back(threadCpuSeconds() - t);
        allocating += bench::allocations() != a;
        ++frames;
    }
    report(state, cpu, bench::allocations() - before, frames, game.drawAllocations, game.drawCpu, allocating);
    state.counters["shots"] = 0; // the same counters in every run, as the CSV output needs
    state.counters["replays"] = 0;
    state.counters["allocs_per_shot"] = 0;
}
BENCHMARK(BM_WindowFrameStill)->Iterations(600)->Unit(benchmark::kMillisecond);

void BM_WindowFramePlaying(benchmark::State& state) {
    Game game;
    int column = 0;
    // A minute of play first: the engine's pools, the glyph atlas and the game's kept buffers
    // grow to what play needs once per session, and that growth is not a frame's.
    for (int i = 0; i < 3600; ++i) {
        game.play(column);
        game.frame();
    }
    std::vector<double> cpu;
    // Room for every frame first: the benchmark's own records must not count as allocations.
    cpu.reserve(size_t(state.max_iterations));
    game.drawCpu.reserve(size_t(state.max_iterations) + game.drawCpu.size());
    game.drawAllocations = 0;
    game.drawCpu.clear();
    long before = bench::allocations();
    int frames = 0, allocating = 0;
    const int firstColumn = column, firstReplays = game.replays;
    bench::traceOn();
    for (auto _ : state) {
        long a = bench::allocations();
        double t = threadCpuSeconds();
        game.play(column);
        game.frame();
        cpu.push_back(threadCpuSeconds() - t);
        allocating += bench::allocations() != a;
        ++frames;
    }
    bench::traceOff();
    const long allocations = bench::allocations() - before;
    const int shots = column - firstColumn;
    bench::traceReport("BM_WindowFramePlaying", shots, "shot");
    report(state, cpu, allocations, frames, game.drawAllocations, game.drawCpu, allocating);
    state.counters["shots"] = shots;
    state.counters["replays"] = game.replays - firstReplays;
    state.counters["allocs_per_shot"] = shots ? double(allocations) / double(shots) : 0;
}
BENCHMARK(BM_WindowFramePlaying)->Iterations(1200)->Unit(benchmark::kMillisecond);

// A full board with a merge chain running: 34 blocks, and the ready number X shot into the one
// free cell, under X, 2X, 4X, 8X, 16X and 32X (32X at the top of column 0): six merges in a
// row, the block rising a row after each. The other columns hold numbers far above the
// chain's, no two equal side by side. Every frame from the shot until the board has settled
// and its save has stored is measured; the board is then laid out again, unmeasured.
struct ChainBoard {
    Game& game;
    bool layOut() {
        GamePanel* board = GamePanel::Existing();
        const auto& ready = GameManager::Instance()->ReadyBlock();
        if (!board || !ready) return false;
        board->ReInit();
        const int x = ready->Content;
        for (int r = 6; r >= 1; --r)
            board->createBlock(0, r, x << (r - 1));
        for (int c = 1; c < 5; ++c)
            for (int r = 6; r >= 0; --r)
                board->createBlock(c, r, 1 << (13 + (r + 2 * c) % 5));
        for (int i = 0; i < 2; ++i)
            game.frame();
        return true;
    }
    bool settled() { return game.driver->settled(); }
};

void BM_WindowFrameChain(benchmark::State& state) {
    Game game(busyBoard(), false);
    ChainBoard chain{game};
    Engine& e = game.driver->host().engine();
    auto runChain = [&](auto&& eachFrame) {
        if (!chain.layOut()) return false;
        performKey(e, KeyAction::Shoot, 0);
        for (int i = 0; i < 3600; ++i) {
            eachFrame();
            if (i > 0 && chain.settled()) return true;
        }
        return false;
    };
    for (int i = 0; i < 5; ++i) // the pools grow to a chain's needs
        if (!runChain([&] { game.frame(); })) {
            state.SkipWithError("the chain did not settle");
            return;
        }
    std::vector<double> cpu;
    cpu.reserve(size_t(state.max_iterations) * 400);
    game.drawCpu.reserve(cpu.capacity() + game.drawCpu.size());
    game.drawAllocations = 0;
    game.drawCpu.clear();
    long allocations = 0;
    int frames = 0, allocating = 0, chains = 0;
    game.recording = false;
    for (auto _ : state) {
        bool done = runChain([&] {
            if (cpu.size() == cpu.capacity()) return game.frame(); // past the room kept: not timed
            bench::traceOn();
            game.recording = true;
            long a = bench::allocations();
            double t = threadCpuSeconds();
            game.frame();
            cpu.push_back(threadCpuSeconds() - t);
            long made = bench::allocations() - a;
            game.recording = false;
            bench::traceOff();
            allocations += made;
            allocating += made != 0;
            ++frames;
        });
        if (!done) {
            state.SkipWithError("the chain did not settle");
            return;
        }
        ++chains;
    }
    bench::traceReport("BM_WindowFrameChain", chains, "chain");
    report(state, cpu, allocations, frames, game.drawAllocations, game.drawCpu, allocating);
    state.counters["shots"] = chains;
    state.counters["replays"] = 0;
    state.counters["allocs_per_shot"] = double(allocations) / double(chains);
}
BENCHMARK(BM_WindowFrameChain)->Iterations(20)->Unit(benchmark::kMillisecond);

// A board one cell short of full, no two equal neighbours: the next shot into column 0 loses.
std::string nearlyFullBoard() {
    nlohmann::json list = nlohmann::json::array();
    for (int r = 6; r >= 0; --r)
        for (int c = 0; c < 5; ++c)
            if (r != 0 || c != 0)
                list.push_back(
                    {{"Num", 1 << (8 + (r + 2 * c) % 5)}, {"Row", r}, {"Column", c}, {"HaveCoin", false}});
    return list.dump();
}

// Frames of one phase of the page script.
struct Phase {
    Phase(const char* n) : name(n) {}
    const char* name;
    std::vector<double> cpu, update, draw, present;
    int drawn = 0, over1ms = 0;
    long updateAllocs = 0, drawAllocs = 0;
    void add(const Game& g) {
        updateAllocs += g.lastUpdateAllocs;
        drawAllocs += g.lastDrawAllocs;
        double total = g.lastUpdate + g.lastDraw + g.lastPresent;
        cpu.push_back(total);
        update.push_back(g.lastUpdate);
        draw.push_back(g.lastDraw);
        present.push_back(g.lastPresent);
        drawn += g.lastFresh;
        over1ms += total > 1e-3;
    }
    static double at(std::vector<double> v, double q) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(double(v.size()) * q))] * 1e3;
    }
};

// The pages and panels a player opens, each followed by frames where it stays or fades:
// the pause page in and out, the hammer's panel in and out, a toast, the lose panel and the
// new game after it. Every frame is drawn as the window's loop draws it.
void BM_WindowFramePages(benchmark::State& state) {
    const int cycles = int(state.range(0));
    std::vector<Phase> phases;
    for (auto _ : state) {
        Game game(nearlyFullBoard(), false);
        Engine& e = game.driver->host().engine();
        for (int i = 0; i < 30; ++i)
            game.frame();
        phases = {{"idle"},      {"pause in"},        {"pause shown"},
                  {"pause out"}, {"hammer panel in"}, {"hammer panel out"},
                  {"toast"},     {"lose panel"},      {"new game"}};
        // KORRIMO_BENCH_TRACE=1: a line a drawn frame, with the share of the picture redrawn.
        const bool trace = std::getenv("KORRIMO_BENCH_TRACE") != nullptr;
        auto run = [&](size_t phase, int frames) {
            for (int i = 0; i < frames; ++i) {
                game.frame();
                phases[phase].add(game);
                if (!trace || (!game.lastFresh && !game.lastUpdateAllocs && !game.lastDrawAllocs)) continue;
                const Renderer& r = const_cast<SdlRenderer&>(game.window->scene()).scene();
                double area = 0;
                for (ClipRect d : r.damageRects())
                    area += double(d.x1 - d.x0) * double(d.y1 - d.y0);
                std::printf("trace: %-17s update %.2f draw %.2f present %.2f ms, redrawn %3.0f%%, items %zu, "
                            "unchanged %zu, layer %zu, allocations %ld + %ld\n",
                            phases[phase].name, game.lastUpdate * 1e3, game.lastDraw * 1e3,
                            game.lastPresent * 1e3, 100 * area / (540.0 * 960.0), r.itemCount(),
                            r.unchangedItems(), game.window->scene().layerItems(), game.lastUpdateAllocs,
                            game.lastDrawAllocs);
            }
        };
        for (int c = 0; c < cycles; ++c) {
            run(0, 30);
            performKey(e, KeyAction::Back);
            run(1, 12);
            run(2, 30);
            performKey(e, KeyAction::Back);
            run(3, 30);
            game.driver->execute("pref int key_hammer 9");
            performKey(e, KeyAction::Hammer);
            run(4, 30);
            performKey(e, KeyAction::Back);
            run(5, 30);
            game.driver->execute("pref int key_hammer 0");
            performKey(e, KeyAction::Hammer); // none left: the toast says so
            run(6, 100);
        }
        performKey(e, KeyAction::Shoot, 0);
        run(7, 150);
        if (GameObject* replay = frontMostNamed(e, "BtnReplay")) Input::click(*replay);
        run(8, 60);
    }
    for (Phase& p : phases) {
        std::string n = p.name;
        for (char& ch : n)
            if (ch == ' ') ch = '_';
        state.counters[n + "_ms_p50"] = Phase::at(p.cpu, 0.5);
        state.counters[n + "_ms_p99"] = Phase::at(p.cpu, 0.99);
        state.counters[n + "_ms_max"] = Phase::at(p.cpu, 1.0);
        state.counters[n + "_over_1ms"] = p.over1ms;
        std::printf("window: %-17s frames %4zu drawn %4d over-1ms %3d | frame p50 %.2f p99 %.2f max %.2f | "
                    "update p99 %.2f draw p99 %.2f present p99 %.2f ms | allocations update %ld draw %ld\n",
                    p.name, p.cpu.size(), p.drawn, p.over1ms, Phase::at(p.cpu, 0.5), Phase::at(p.cpu, 0.99),
                    Phase::at(p.cpu, 1.0), Phase::at(p.update, 0.99), Phase::at(p.draw, 0.99),
                    Phase::at(p.present, 0.99), p.updateAllocs, p.drawAllocs);
    }
}
BENCHMARK(BM_WindowFramePages)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
