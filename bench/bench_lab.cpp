// The balance lab's cost: one simulated game of 200 shots (greedy bot, scripted ads, the
// in-memory store, start-up and loading screen included), played in this process. Reports CPU
// time per game (goal: at most 0.02 s) and frames per game. The whole-process figures (games
// per second on every core, memory over many games) are in bench/lab.sh.
#include "app/lab/Simulator.h"

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Games of state.range(0) shots: 0 is start-up and loading screen alone.
void BM_Game(benchmark::State& state) {
    uint64_t k = 0;
    double cpu = 0;
    long shots = 0;
    for (auto _ : state) {
        km::lab::GameSetup setup;
        setup.index = k;
        setup.seed = km::lab::gameSeed(1, k++);
        setup.bot = km::lab::Bot::Greedy;
        setup.stopAfter = int(state.range(0));
        double t0 = cpuSeconds();
        km::lab::GameResult r = km::lab::playGame(setup);
        cpu += cpuSeconds() - t0;
        shots += r.shots;
        benchmark::DoNotOptimize(r.score);
    }
    state.counters["cpu_s_per_game"] = cpu / double(state.iterations());
    state.counters["shots_per_game"] = double(shots) / double(state.iterations());
}
BENCHMARK(BM_Game)->Arg(1)->Arg(200)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
