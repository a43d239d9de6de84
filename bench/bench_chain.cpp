// The whole game headless, as the driver runs it: the shipped settings and UI assets, the
// SQLite store and the file log in a fresh temporary folder, the scripted ads. Every frame is
// timed on its own.
//
// BM_ChainShot: a 2 lands under a 2, 4, 8 and 16 stacked from the top of its column, beside
//   a 32: five merges in a row. Reports the busiest frame of each shot (median, p99, worst),
//   frames and heap allocations per shot. Goal: busiest frame at most 0.1 ms at p99.
// BM_LongGame: 2,000 shots into random open columns, each lost game declined and replayed;
//   with envelopes:1 also the shipped reward loop, each envelope opened through its ad.
//   Reports the busiest frame of a shot (median, p99), the worst frame of the whole run and
//   the frames over 1 ms (goal: none), in wall time and in the thread's CPU time, the mean
//   CPU time of a frame and the resident memory after shot 500 and after shot 2,000.
// BM_Memory: resident memory after 2,000 and 10,000 shots (goal: flat), and the sizes of the
//   headless sound records at the end.
// BM_FreshGames: resident memory after 100 and after 500 short games, each on a fresh data
//   folder (goal: flat).
// BM_Game200: the CPU time of 200 shots of a game (goal: at most 0.02 s), the mean cost of
//   an idle frame beside it, and the CPU time of a start on a fresh data folder.
#include "CountingNew.h"
#include "app/ScriptDriver.h"
#include "audio/SoundMgr.h"
#include "engine/Input.h"
#include "engine/Tween.h"
#include "engine/headless/HeadlessDevice.h"
#include "gameplay/Block.h"
#include "gameplay/GamePanel.h"
#include "ui/UIManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace km;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double residentMiB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The heap and other private memory alone: file pages the game maps (the event log) count in
// the resident size but are the file's, not growth of the process.
double anonymousMiB() {
    double kib = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "RssAnon: %lf", &kib) == 1) break;
        std::fclose(f);
    }
    return kib / 1024.0;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
}

struct RealGame {
    std::string dir;
    std::ostringstream out;
    std::unique_ptr<ScriptDriver> driver;
    std::vector<double> frameMs; // every timed frame since the last clear
    // With `threadCpu` also the frame's CPU time on this thread, which a busy machine's other
    // processes do not inflate (a wait on the disk does not show in it either).
    bool threadCpu = false;
    std::vector<double> frameCpuMs;

    bool envelopes = false;

    // With `envelopes` the shipped reward loop runs: an envelope opens every few merges and
    // the bot opens it (through the ad) and carries on; without, shots end in the save.
    explicit RealGame(uint32_t seed, bool withEnvelopes = false) : envelopes(withEnvelopes) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korrimo-bench-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        GameOptions o;
        o.dataDir = dir;
        o.seed = seed;
        driver = std::make_unique<ScriptDriver>(o, out);
        driver->execute("pref int FisrtTime 1");
        if (!envelopes)
            driver->execute(R"(pref str key_config {"red_dialog_show":"1000000","close_dialog":"0"})");
        driver->execute("start");
        driver->execute("seconds 2.5");
        driver->execute("settle");
    }
    ~RealGame() {
        driver.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    Engine& engine() { return driver->host().engine(); }

    double frame() {
        timespec c0{}, c1{};
        if (threadCpu) clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
        auto start = Clock::now();
        driver->host().frame();
        double t = ms(Clock::now() - start);
        frameMs.push_back(t);
        if (threadCpu) {
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
            frameCpuMs.push_back(double(c1.tv_sec - c0.tv_sec) * 1e3 +
                                 double(c1.tv_nsec - c0.tv_nsec) * 1e-6);
        }
        return t;
    }

    // As the driver's settle: the board takes shots, nothing on it moves or waits.
    bool settled() {
        GamePanel* panel = GamePanel::Existing();
        if (!panel) return false;
        if (!panel->canClick || panel->hasMoving()) return false;
        if (engine().tweens().anyTargeting(&panel->gameObject())) return false;
        return !engine().hasTaskUnder(panel->gameObject());
    }

    bool showing(const char* view) {
        for (const std::string& v : UIManager::Instance().viewNames())
            if (v == view) return true;
        return false;
    }
    bool lost() { return showing("LosePanel"); }

    bool tapped(const char* name) {
        try {
            driver->execute(std::string("tap ") + name);
            return true;
        } catch (const ScriptError&) {
            return false;
        }
    }

    // Opens the envelope on screen (an ad first, after the free one) and goes on playing.
    int envelopesOpened = 0;
    void openEnvelope() {
        ++envelopesOpened;
        for (int i = 0; i < 3600 && showing("RedBagPanel"); ++i) {
            if (i % 30 == 29 && !tapped("BtnContinue")) tapped("BtnOpen");
            frame();
        }
        for (int i = 0; i < 3600 && !settled(); ++i)
            frame();
    }

    // Press and release over column c, frames until the board rests; the busiest frame.
    double shoot(int column) {
        GamePanel* panel = GamePanel::Existing();
        Vec2 at = panel->gameObject().rect().localToWorld().apply({float(panel->initX[size_t(column)]), 0});
        engine().input().press(at);
        engine().input().release(at);
        double busiest = frame();
        for (int i = 0; i < 3600 && !settled(); ++i)
            busiest = std::max(busiest, frame());
        return busiest;
    }

    // Declines the revival and starts again, timing every frame it takes.
    void replay() {
        tapped("BtnNoThanks");
        for (int i = 0; i < 120; ++i)
            frame();
        tapped("BtnReplay");
        for (int i = 0; i < 3600 && (!settled() || lost()); ++i)
            frame();
    }

    void setUpChain() {
        GamePanel* board = GamePanel::Existing();
        GamePanel::mergeCount = 0;
        board->ReInit();
        board->createBlock(1, 6, 32);
        int row = 6;
        for (int num : {16, 8, 4, 2})
            board->createBlock(2, row--, num);
        frame();
        frame();
    }

    std::string picture() {
        std::string text;
        GameObject& b = GamePanel::Existing()->gameObject();
        for (size_t i = 0; i < b.childCount(); ++i)
            if (Block* block = b.child(i)->getComponent<Block>(); block && b.child(i)->activeSelf())
                text += std::to_string(block->mNum) + "@" + std::to_string(block->row) + "," +
                        std::to_string(block->column) + " ";
        return text;
    }

    // A random column that takes a shot, or -1 when none does.
    int openColumn(std::mt19937& rng) {
        GamePanel* panel = GamePanel::Existing();
        int open[5];
        int n = 0;
        for (int c = 0; c < 5; ++c)
            if (panel->landingRow(c) >= 0) open[n++] = c;
        return n == 0 ? -1 : open[rng() % unsigned(n)];
    }

    // Plays `shots` shots, replaying lost games; the busiest frame of every shot.
    std::vector<double> play(int shots, std::mt19937& rng) {
        std::vector<double> busiest;
        busiest.reserve(size_t(shots));
        while (int(busiest.size()) < shots) {
            int column = lost() ? -1 : openColumn(rng);
            if (column < 0) {
                replay();
                continue;
            }
            busiest.push_back(shoot(column));
            if (envelopes && showing("RedBagPanel")) openEnvelope();
        }
        return busiest;
    }
};

void BM_ChainShot(benchmark::State& state) {
    RealGame game(7);
    game.setUpChain();
    game.shoot(2); // grows the pool
    if (game.picture() != "64@6,2 ") {
        state.SkipWithError(("the chain did not end in one 64: " + game.picture()).c_str());
        return;
    }
    std::vector<double> busiest;
    long allocations = 0;
    size_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        game.setUpChain();
        game.frameMs.clear();
        state.ResumeTiming();
        long before = km::bench::allocations();
        busiest.push_back(game.shoot(2));
        allocations += km::bench::allocations() - before;
        frames += game.frameMs.size();
    }
    if (game.picture() != "64@6,2 ") state.SkipWithError("a timed chain ended differently");
    state.counters["busiest_frame_ms_p50"] = percentile(busiest, 0.5);
    state.counters["busiest_frame_ms_p99"] = percentile(busiest, 0.99);
    state.counters["busiest_frame_ms_max"] = percentile(busiest, 1.0);
    state.counters["frames_per_shot"] = double(frames) / double(busiest.size());
    state.counters["allocations_per_shot"] = double(allocations) / double(busiest.size());
}
BENCHMARK(BM_ChainShot)->Unit(benchmark::kMillisecond)->Iterations(2000);

void BM_LongGame(benchmark::State& state) {
    const bool envelopes = state.range(0) != 0;
    auto over1ms = [](const std::vector<double>& v) {
        return double(std::count_if(v.begin(), v.end(), [](double t) { return t > 1.0; }));
    };
    for (auto _ : state) {
        RealGame game(11, envelopes);
        game.threadCpu = true;
        // Touched now, so the record of frame times is no growth.
        game.frameMs.assign(400000, 0.0);
        game.frameMs.clear();
        game.frameCpuMs.assign(400000, 0.0);
        game.frameCpuMs.clear();
        std::mt19937 rng(11);
        std::vector<double> busiest = game.play(500, rng);
        double rssBefore = residentMiB();
        double anonBefore = anonymousMiB();
        size_t framesBefore = game.frameMs.size();
        std::vector<double> rest = game.play(1500, rng);
        double rssAfter = residentMiB();
        double anonAfter = anonymousMiB();
        size_t frames = game.frameMs.size() - framesBefore;
        busiest.insert(busiest.end(), rest.begin(), rest.end());
        state.counters["busiest_frame_ms_p50"] = percentile(busiest, 0.5);
        state.counters["busiest_frame_ms_p99"] = percentile(busiest, 0.99);
        state.counters["worst_frame_ms"] = percentile(game.frameMs, 1.0);
        state.counters["frames_over_1ms"] = over1ms(game.frameMs);
        state.counters["worst_frame_cpu_ms"] = percentile(game.frameCpuMs, 1.0);
        state.counters["frames_over_1ms_cpu"] = over1ms(game.frameCpuMs);
        double cpuMs = 0;
        for (size_t i = framesBefore; i < game.frameCpuMs.size(); ++i)
            cpuMs += game.frameCpuMs[i];
        state.counters["us_per_frame_cpu_mean"] = cpuMs * 1e3 / double(frames);
        state.counters["frames_per_shot"] = double(frames) / 1500.0;
        state.counters["rss_mib_at_500"] = rssBefore;
        state.counters["rss_mib_at_2000"] = rssAfter;
        state.counters["anon_mib_at_500"] = anonBefore;
        state.counters["anon_mib_at_2000"] = anonAfter;
        state.counters["envelopes"] = game.envelopesOpened;
    }
}
BENCHMARK(BM_LongGame)->ArgName("envelopes")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// Memory over a long session: resident size after 2,000 and after 10,000 shots, and what the
// headless records hold at the end.
void BM_Memory(benchmark::State& state) {
    for (auto _ : state) {
        RealGame game(5);
        game.frameMs.assign(1200000, 0.0); // touched now: the frame record is no growth
        game.frameMs.clear();
        std::mt19937 rng(5);
        game.play(2000, rng);
        double at2000 = residentMiB();
        double anonAt2000 = anonymousMiB();
        game.play(8000, rng);
        state.counters["rss_mib_at_2000"] = at2000;
        state.counters["rss_mib_at_10000"] = residentMiB();
        state.counters["anon_mib_at_2000"] = anonAt2000;
        state.counters["anon_mib_at_10000"] = anonymousMiB();
        state.counters["device_clips_kept"] =
            double(static_cast<HeadlessDevice&>(game.driver->device()).played.size());
        state.counters["sounds_record_kept"] = double(SoundMgr::takePlayedSounds().size());
    }
}
BENCHMARK(BM_Memory)->Unit(benchmark::kMillisecond)->Iterations(1);

// Many short games, each on a fresh data folder, as a simulation runs them: resident memory
// after 100 and after 500 games.
void BM_FreshGames(benchmark::State& state) {
    for (auto _ : state) {
        double at100 = 0;
        for (uint32_t g = 1; g <= 500; ++g) {
            RealGame game(g);
            std::mt19937 rng(g);
            game.play(20, rng);
            if (g == 100) at100 = residentMiB();
        }
        state.counters["rss_mib_after_100_games"] = at100;
        state.counters["rss_mib_after_500_games"] = residentMiB();
        state.counters["anon_mib_after_500_games"] = anonymousMiB();
    }
}
BENCHMARK(BM_FreshGames)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Game200(benchmark::State& state) {
    std::vector<double> cpu, boot;
    double idle = 0;
    for (auto _ : state) {
        state.PauseTiming();
        double bootStart = cpuSeconds();
        auto game = std::make_unique<RealGame>(uint32_t(cpu.size() + 1));
        boot.push_back(cpuSeconds() - bootStart);
        std::mt19937 rng(uint32_t(cpu.size() + 1));
        state.ResumeTiming();
        double start = cpuSeconds();
        game->play(200, rng);
        cpu.push_back(cpuSeconds() - start);
        state.PauseTiming();
        double idleStart = cpuSeconds();
        for (int i = 0; i < 600; ++i)
            game->frame();
        idle = (cpuSeconds() - idleStart) * 1e6 / 600.0;
        game.reset();
        state.ResumeTiming();
    }
    state.counters["cpu_s_per_200_shots_p50"] = percentile(cpu, 0.5);
    state.counters["cpu_s_per_200_shots_max"] = percentile(cpu, 1.0);
    state.counters["us_per_idle_frame"] = idle;
    // A fresh data folder, the start, the loading screen and the first settle.
    state.counters["cpu_s_boot_p50"] = percentile(boot, 0.5);
}
BENCHMARK(BM_Game200)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
