// What the store costs the main thread. A set only updates memory; the frame pays at its end,
// when commit() stores the frame's writes in one transaction. Checkpoints run on the store's
// own thread unless the Arg says 0 (SQLite's automatic checkpoints, inside a commit).
// Reports p50/p99/p99.9/max per timed call, in ms. The file goes to $TMPDIR (or /tmp); point
// it at the disk the player's data would use.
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

km::SqlitePrefs::Options optionsFor(const benchmark::State& state) {
    km::SqlitePrefs::Options options;
    options.checkpointPages = static_cast<int>(state.range(0));
    return options;
}

// A set alone, as most frames see it.
void BM_SetInt(benchmark::State& state) {
    TempDir dir;
    km::SqlitePrefs prefs(dir.path() / "prefs.db");
    Latencies latencies(state);
    int value = 0;
    for (auto _ : state) {
        ++value;
        latencies.time([&] { prefs.setInt(KEYS[static_cast<size_t>(value) % KEY_COUNT], value); });
        if (value % 64 == 0) prefs.commit();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetInt)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// One write and its commit every frame: the most commits a game can ask for.
void BM_SetAndCommit(benchmark::State& state) {
    TempDir dir;
    km::SqlitePrefs prefs(dir.path() / "prefs.db", optionsFor(state));
    Latencies latencies(state);
    int value = 0;
    for (auto _ : state) {
        ++value;
        latencies.time([&] {
            prefs.setInt(KEYS[static_cast<size_t>(value) % KEY_COUNT], value);
            prefs.commit();
        });
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetAndCommit)->Arg(256)->Arg(0)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The end of a shot: score, counters, coins and a 1 KiB board committed together.
void BM_ShotCommit(benchmark::State& state) {
    TempDir dir;
    km::SqlitePrefs prefs(dir.path() / "prefs.db", optionsFor(state));
    Latencies latencies(state);
    std::string board(1024, '7');
    int value = 0;
    for (auto _ : state) {
        ++value;
        board[static_cast<size_t>(value) % board.size()] = static_cast<char>('0' + value % 10);
        latencies.time([&] {
            prefs.beginGroup();
            prefs.setInt("key_current_score", value);
            prefs.setInt("key_merge_num", value);
            prefs.setInt("key_current_coin", value);
            prefs.setInt("key_coin", value);
            prefs.setString("MapData", board);
            prefs.endGroup();
            prefs.commit();
        });
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShotCommit)->Arg(256)->Arg(0)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// 16 bytes is a money text; 4 KiB is about a saved board. Committed each time, as before
// the store batched its writes.
void BM_SetStringAndCommit(benchmark::State& state) {
    TempDir dir;
    km::SqlitePrefs prefs(dir.path() / "prefs.db");
    Latencies latencies(state);
    std::string value(static_cast<size_t>(state.range(0)), '7');
    size_t n = 0;
    for (auto _ : state) {
        value[n % value.size()] = static_cast<char>('0' + n % 10);
        latencies.time([&] {
            prefs.setString(n % 2 ? "key_money" : "MapData", value);
            prefs.commit();
        });
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetStringAndCommit)->Arg(16)->Arg(4096)->Iterations(20000)->Unit(benchmark::kMicrosecond);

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
