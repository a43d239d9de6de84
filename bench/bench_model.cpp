// The board model alone, on the shipped tables: no scene, no frames.
//
// BM_ModelGame200: 200 shots of a game into random open columns, a lost game revived once and
//   then started afresh; the CPU time of the 200 shots (goal: at most 0.0005 s), with the
//   merges and the games per run beside it.
// BM_ModelCopy: the copy a bot makes to try a move.
#include "gameplay/BlockDataManager.h"
#include "gameplay/BoardModel.h"
#include "platform/resources.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

using namespace km;

const BoardRules& shippedRules() {
    static const BoardRules rules = [] {
        Resources::setRoots({KORRIMO_ASSET_DIR});
        return BlockDataManager::boardRules();
    }();
    return rules;
}

// The column picker: xorshift, so the bot costs next to nothing beside the model.
struct Picker {
    uint32_t state = 2463534242u;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

void BM_ModelGame200(benchmark::State& state) {
    BoardModel model(shippedRules(), BoardDraws(1));
    model.newGame(false);
    Picker pick;
    bool revived = false;
    int64_t merges = 0, games = 1, shots = 0;
    const EnvelopeInputs inputs{true, 5, false};
    for (auto _ : state) {
        for (int shot = 0; shot < 200; ++shot) {
            int open[5], n = 0;
            for (int c = 0; c < 5; ++c)
                if (model.landingRow(c) >= 0) open[n++] = c;
            MoveOutcome out = model.shoot(open[pick.next() % uint32_t(n)], inputs);
            merges += out.merged;
            ++shots;
            if (out.envelopeDue) model.envelopeShown();
            if (out.lost) {
                if (!revived) {
                    model.revive();
                    revived = true;
                } else {
                    model.newGame(false);
                    revived = false;
                    ++games;
                }
            }
            benchmark::DoNotOptimize(out);
        }
    }
    state.counters["merges_per_shot"] = double(merges) / double(shots);
    state.counters["games"] = double(games);
    state.counters["highest"] = double(model.highest());
}
BENCHMARK(BM_ModelGame200)->Unit(benchmark::kMicrosecond);

void BM_ModelCopy(benchmark::State& state) {
    BoardModel model(shippedRules(), BoardDraws(1));
    model.newGame(false);
    for (int shot = 0; shot < 20; ++shot)
        model.shoot(shot % 5, {});
    for (auto _ : state) {
        BoardModel copy = model;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_ModelCopy);

} // namespace

BENCHMARK_MAIN();
