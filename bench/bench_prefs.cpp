// Cost of a preferences write on the main thread: every set commits to the SQLite journal
// before it returns, so this is the price the frame pays. Reports p50/p99/max per set.
// The file goes to $TMPDIR (or /tmp); point it at the disk the player's data would use.
#include "engine/native/SqlitePrefs.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "km-bench-prefs-XXXXXX").string();
        if (mkdtemp(tmpl.data())) mPath = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!mPath.empty()) fs::remove_all(mPath, ec);
    }
    const fs::path& path() const { return mPath; }

private:
    fs::path mPath;
};

// Per-set latencies, timed one by one because the tail (checkpoints) is what a frame feels.
class Latencies {
public:
    explicit Latencies(benchmark::State& state) : mState(state) {}
    template <class F> void time(F&& f) {
        auto start = std::chrono::steady_clock::now();
        f();
        mSamples.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    ~Latencies() {
        if (mSamples.empty()) return;
        std::sort(mSamples.begin(), mSamples.end());
        auto at = [&](double q) {
            return mSamples[static_cast<size_t>(q * static_cast<double>(mSamples.size() - 1))];
        };
        mState.counters["p50_ms"] = at(0.50);
        mState.counters["p99_ms"] = at(0.99);
        mState.counters["p99.9_ms"] = at(0.999);
        mState.counters["max_ms"] = mSamples.back();
    }

private:
    benchmark::State& mState;
    std::vector<double> mSamples;
};

const char* const KEYS[] = {"key_coin",        "key_current_coin", "key_current_score", "key_high_score",
                            "key_merge_num",   "key_hammer",       "key_hand",          "key_rv_count",
                            "key_inter_count", "key_login_num",    "key_two_open",      "key_red_bag_close"};
constexpr size_t KEY_COUNT = sizeof(KEYS) / sizeof(KEYS[0]);

void BM_SetInt(benchmark::State& state) {
    TempDir dir;
    km::SqlitePrefs prefs(dir.path() / "prefs.db");
    Latencies latencies(state);
    int value = 0;
    for (auto _ : state) {
        ++value;
        latencies.time([&] { prefs.setInt(KEYS[static_cast<size_t>(value) % KEY_COUNT], value); });
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetInt)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// 16 bytes is a money text; 4 KiB is about a saved board.
void BM_SetString(benchmark::State& state) {
    TempDir dir;
    km::SqlitePrefs prefs(dir.path() / "prefs.db");
    Latencies latencies(state);
    std::string value(static_cast<size_t>(state.range(0)), '7');
    size_t n = 0;
    for (auto _ : state) {
        value[n % value.size()] = static_cast<char>('0' + n % 10);
        latencies.time([&] { prefs.setString(n % 2 ? "key_money" : "MapData", value); });
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetString)->Arg(16)->Arg(4096)->Iterations(20000)->Unit(benchmark::kMicrosecond);

void BM_GetInt(benchmark::State& state) {
    TempDir dir;
    km::SqlitePrefs prefs(dir.path() / "prefs.db");
    for (size_t i = 0; i < KEY_COUNT; ++i)
        prefs.setInt(KEYS[i], static_cast<int>(i));
    size_t n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(prefs.getInt(KEYS[n++ % KEY_COUNT]));
}
BENCHMARK(BM_GetInt);

} // namespace

BENCHMARK_MAIN();
