// Main-thread cost of analytics: 10,000 events sent from two threads at once, half from the
// main thread (game events, super properties refreshed from the store each time) and half
// from a second thread standing in for the ad SDK's (ad events and impression revenue).
// The manual time of an iteration is the main thread's wall time for its 5,000 sends; the
// counter main_cpu_ms is its CPU time. The log goes to $TMPDIR (or /tmp).
//
//   BM_TwoThreadsThroughStatistics/0   the store in memory
//   BM_TwoThreadsThroughStatistics/1   the store in SQLite, as the game runs
//   BM_TwoThreadsThroughStatistics/2   as /1, with the debug log written to a file (each
//                                      event logs a line; the development settings' default)
//   BM_TwoThreadsStandInOnly           the analytics stand-in alone (one line per event)
#include "analytics/StatisticManager.h"
#include "economy/DataManager.h"
#include "engine/Engine.h"
#include "engine/MemoryPrefs.h"
#include "engine/headless/HeadlessDevice.h"
#include "engine/native/FileLogSink.h"
#include "engine/native/SqlitePrefs.h"
#include "framework/GameConfig.h"
#include "framework/ThreadManager.h"
#include "sdk/EventLog.h"
#include "sdk/StandInAnalyticsSdk.h"
#include "sdk/StandInAttributionSdk.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sys/resource.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
constexpr int PER_THREAD = 5000;

// Context switches of this thread: voluntary ones are waits (locks, page-ins), involuntary ones
// are the machine's other work taking the core.
std::pair<long, long> switches() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return {u.ru_nvcsw, u.ru_nivcsw};
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct World {
    World() {
        std::string tmpl = (fs::temp_directory_path() / "km-bench-events-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        ThreadManager(); // records this thread as the main one
    }
    ~World() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    struct ThreadManager {
        ThreadManager() : engine(std::make_unique<km::HeadlessDevice>()) { km::ThreadManager::Instance(); }
        km::Engine engine;
    };
    std::string dir;
};

// One iteration: a fresh log, both SDK stand-ins on it, the two threads sending.
template <class MainSend, class OtherSend>
void runIteration(benchmark::State& state, const std::string& dir, MainSend mainSend, OtherSend otherSend,
                  double& cpuTotal, long& waits, long& preempted) {
    const std::string path = dir + "/events.log";
    fs::remove(path);
    km::EventLog log(path);
    km::StandInAnalyticsSdk analytics(log, "00112233445566778899aabbccddeeff");
    km::StandInAttributionSdk attribution(log, "00112233445566778899aabbccddeeff");
    km::AnalyticsSdk::install(&analytics);
    km::AttributionSdk::install(&attribution);
    // The game opens its log at start-up, long before events come: let the log's helper get
    // its space ready first, as it would have by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    std::thread other([&] {
        for (int i = 0; i < PER_THREAD; ++i)
            otherSend(i);
    });
    const auto switches0 = switches();
    const double cpu0 = threadCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    for (int i = 0; i < PER_THREAD; ++i)
        mainSend(i);
    const auto wall1 = std::chrono::steady_clock::now();
    cpuTotal += threadCpuSeconds() - cpu0;
    const auto switches1 = switches();
    waits += switches1.first - switches0.first;
    preempted += switches1.second - switches0.second;
    other.join();
    state.SetIterationTime(std::chrono::duration<double>(wall1 - wall0).count());

    km::AnalyticsSdk::install(nullptr);
    km::AttributionSdk::install(nullptr);
}

void report(benchmark::State& state, double cpu, long waits, long preempted) {
    const double n = double(state.iterations());
    state.counters["main_cpu_ms"] = benchmark::Counter(cpu * 1e3 / n);
    state.counters["main_waits"] = benchmark::Counter(double(waits) / n);
    state.counters["main_preempted"] = benchmark::Counter(double(preempted) / n);
}

void BM_TwoThreadsThroughStatistics(benchmark::State& state) {
    World world;
    std::unique_ptr<km::PreferencesStore> prefs;
    if (state.range(0) == 0)
        prefs = std::make_unique<km::MemoryPrefs>();
    else
        prefs = std::make_unique<km::SqlitePrefs>(world.dir + "/prefs.db");
    km::Prefs::install(prefs.get());
    std::unique_ptr<km::FileLogSink> debugLog;
    if (state.range(0) == 2) {
        debugLog = std::make_unique<km::FileLogSink>(world.dir + "/game.log");
        km::Log::setSink(debugLog.get());
    }
    km::GameConfig::setDefaultLogDebug(state.range(0) == 2);
    // As at any time after start-up: registration and login times stored.
    km::DataManager::setRegTime();
    km::DataManager::setLoginTime();
    km::AdImpressionInfo info;
    info.publisher_revenue = 0.0012;
    info.adunit_id = "b5f3c9e1b7d212";
    double cpu = 0;
    long waits = 0, preempted = 0;
    for (auto _ : state)
        runIteration(
            state, world.dir,
            [](int i) {
                km::StatisticManager::Instance().sendEvent("merge_up", km::StatisticEnum::ANALYTICS,
                                                           {{"merge_time", i}});
            },
            [&info](int i) {
                // The ad thread: an impression is a revenue report and a show event, each to both.
                if (i % 2 == 0)
                    km::StatisticManager::Instance().sendILRD(info);
                else
                    km::StatisticManager::Instance().sendEvent("ad_inter_show_b5f3c9e1b7d212",
                                                               km::StatisticEnum::NONE);
            },
            cpu, waits, preempted);
    report(state, cpu, waits, preempted);
    km::Log::setSink(nullptr);
    km::Prefs::install(nullptr);
}
BENCHMARK(BM_TwoThreadsThroughStatistics)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

void BM_TwoThreadsStandInOnly(benchmark::State& state) {
    World world;
    const km::AnalyticsProperties props{{"merge_time", 12}};
    double cpu = 0;
    long waits = 0, preempted = 0;
    for (auto _ : state)
        runIteration(
            state, world.dir, [&](int) { km::AnalyticsSdk::get().track("merge_up", &props, ""); },
            [&](int) { km::AttributionSdk::get().sendEvent("ad_inter_show_b5f3c9e1b7d212", {}); }, cpu, waits,
            preempted);
    report(state, cpu, waits, preempted);
}
BENCHMARK(BM_TwoThreadsStandInOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
