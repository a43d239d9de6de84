// The window's frame: the game's update, the ad overlay, drawing through the window's
// renderer and presenting, at 540 x 960. Needs a display (bench/window.sh runs it under a
// virtual X server with SDL's software renderer). Reports the CPU time of a frame (median
// and 99th percentile, thread CPU clock) and the heap allocations (operator new) a frame
// makes, for a still screen and for play with shots and merges running.
#include "../CountingNew.h"

#include "app/AdOverlay.h"
#include "app/KeyActions.h"
#include "app/NativeServices.h"
#include "app/ScriptDriver.h"
#include "app/window/GameWindow.h"
#include "engine/Input.h"
#include "gameplay/GamePanel.h"
#include "sdk/ScriptedAdSdk.h"

#include <SDL.h>
#include <benchmark/benchmark.h>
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
    std::unique_ptr<AdOverlay> overlay;

    Game() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korrimo-bench-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) throw std::runtime_error(SDL_GetError());
        window = std::make_unique<GameWindow>(GameWindow::DEFAULT_WIDTH, GameWindow::DEFAULT_HEIGHT);
        GameOptions o;
        o.dataDir = dir;
        o.seed = 5;
        driver = std::make_unique<ScriptDriver>(o, out);
        for (const char* line : {"ads none", "pref int FisrtTime 1"})
            driver->execute(line);
        driver->execute("pref str MapData " + busyBoard());
        driver->execute("start");
        driver->execute("seconds 3");
        overlay = std::make_unique<AdOverlay>(driver->host().engine());
    }
    ~Game() {
        overlay.reset();
        driver.reset();
        window.reset();
        SDL_Quit();
        std::filesystem::remove_all(dir);
    }
    void frame() {
        GameWindow::Hooks none;
        window->pollEvents(driver->host().engine(), none, false);
        driver->host().frame();
        overlay->update(adScreenOf(driver->ads()));
        long before = bench::allocations();
        double t = threadCpuSeconds();
        bool fresh = window->draw(driver->host().engine());
        drawCpu.push_back(threadCpuSeconds() - t);
        drawAllocations += bench::allocations() - before;
        if (fresh) window->present(); // as the window's loop: nothing new, nothing shown
    }
    long drawAllocations = 0;
    std::vector<double> drawCpu; // of each frame's draw alone
    // Keeps shots and merges going: a shot whenever the board takes one, a new game when
    // this one is lost.
    void play(int& column) {
        Engine& e = driver->host().engine();
        if (GameObject* replay = frontMostNamed(e, "BtnReplay")) {
            Input::click(*replay);
            ++replays;
        }
        // A red envelope that opens on the way is given up; it would take the next shot.
        if (++sinceShot > 120)
            for (const char* name : {"BtnContinue", "BtnClose"})
                if (GameObject* b = frontMostNamed(e, name)) {
                    Input::click(*b);
                    shotPending = false;
                    sinceShot = 0;
                    break;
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

void report(benchmark::State& state, std::vector<double>& cpu, long allocs, int frames, long drawAllocs,
            std::vector<double>& drawCpu) {
    std::sort(cpu.begin(), cpu.end());
    std::sort(drawCpu.begin(), drawCpu.end());
    state.counters["draw_cpu_ms_median"] = drawCpu[drawCpu.size() / 2] * 1e3;
    state.counters["draw_allocs_per_frame"] = double(drawAllocs) / double(frames);
    state.counters["cpu_ms_median"] = cpu[cpu.size() / 2] * 1e3;
    state.counters["cpu_ms_p99"] = cpu[std::min(cpu.size() - 1, cpu.size() * 99 / 100)] * 1e3;
    state.counters["allocs_per_frame"] = double(allocs) / double(frames);
}

void BM_WindowFrameStill(benchmark::State& state) {
    Game game;
    for (int i = 0; i < 30; ++i)
        game.frame(); // caches warm
    std::vector<double> cpu;
    game.drawAllocations = 0;
    game.drawCpu.clear();
    long before = bench::allocations();
    int frames = 0;
    for (auto _ : state) {
        double t = threadCpuSeconds();
        game.frame();
        cpu.push_back(threadCpuSeconds() - t);
        ++frames;
    }
    report(state, cpu, bench::allocations() - before, frames, game.drawAllocations, game.drawCpu);
    state.counters["shots"] = 0; // the same counters in every run, as the CSV output needs
    state.counters["replays"] = 0;
}
BENCHMARK(BM_WindowFrameStill)->Iterations(600)->Unit(benchmark::kMillisecond);

void BM_WindowFramePlaying(benchmark::State& state) {
    Game game;
    int column = 0;
    for (int i = 0; i < 30; ++i)
        game.frame();
    std::vector<double> cpu;
    game.drawAllocations = 0;
    game.drawCpu.clear();
    long before = bench::allocations();
    int frames = 0;
    for (auto _ : state) {
        double t = threadCpuSeconds();
        game.play(column);
        game.frame();
        cpu.push_back(threadCpuSeconds() - t);
        ++frames;
    }
    report(state, cpu, bench::allocations() - before, frames, game.drawAllocations, game.drawCpu);
    state.counters["shots"] = column;
    state.counters["replays"] = game.replays;
}
BENCHMARK(BM_WindowFramePlaying)->Iterations(1200)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
