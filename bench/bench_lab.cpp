// The balance lab's cost: games on the board model and the economy's rules, bot included, in
// this process. CPU per 200 shots for the greedy bot (goal: at most 0.001 s) and for the
// lookahead one trying one shot ahead (goal: 0.005 s) and two. The whole-process figures
// (games per second on every core, CPU per game at 1 job and at all, memory over many games)
// are in bench/lab.sh.
#include "app/lab/Simulator.h"

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

const km::lab::LabTables& tables() {
    static const km::lab::LabTables t = km::lab::loadTables("");
    return t;
}

// Games stopped after state.range(1) shots by bot state.range(0), state.range(2) plies ahead;
// games lost sooner count with their own shots, so the figure is per 200 shots played.
void BM_LabGame(benchmark::State& state) {
    uint64_t k = 0;
    double cpu = 0;
    long shots = 0;
    for (auto _ : state) {
        km::lab::GameSetup setup;
        setup.index = k;
        setup.seed = km::lab::gameSeed(1, k++);
        setup.bot = km::lab::Bot(state.range(0));
        setup.stopAfter = int(state.range(1));
        setup.lookaheadPlies = int(state.range(2));
        setup.tables = &tables();
        double t0 = cpuSeconds();
        km::lab::GameResult r = km::lab::playGame(setup);
        cpu += cpuSeconds() - t0;
        shots += r.shots;
        benchmark::DoNotOptimize(r.score);
    }
    state.counters["cpu_s_per_200_shots"] = shots ? cpu / double(shots) * 200 : 0;
    state.counters["shots_per_game"] = double(shots) / double(state.iterations());
}
BENCHMARK(BM_LabGame)
    ->ArgNames({"bot", "shots", "plies"})
    ->Args({int(km::lab::Bot::Random), 200, 1})
    ->Args({int(km::lab::Bot::Greedy), 200, 1})
    ->Args({int(km::lab::Bot::Lookahead), 200, 1})
    ->Args({int(km::lab::Bot::Lookahead), 200, 2})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
