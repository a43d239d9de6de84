// The server's verification of a submitted game, without the database: the moves' text
// decoded, the game replayed on the board model with the shipped tables, the checks.
//
// BM_VerifyGame800: an 800-shot game that ends lost (a look-ahead player for 800 shots, then
//   into the leftmost open column until the board is full), judged as a verification worker
//   judges it; the CPU time per game (goal: at most 2 ms), with its shots and moves' bytes.
//
// `bench_verify --fill URL N` queues N such games (20 distinct ones, each on tickets of its own, of
// one player) in the database at URL and exits: bench/verify-queue.sh drains them with `korrimo-server
// verify` processes.
#include "Games.h"
#include "ServerSettings.h"
#include "Storage.h"
#include "Verifier.h"

#include "gameplay/GameRecord.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace km;

const BoardRules& shippedRules() {
    static const BoardRules rules = server::loadBoardRules(KORRIMO_ASSET_DIR);
    return rules;
}

// A game of at least `shots` shots from `seed`: each shot into the open column that leaves the
// most free cells (the leftmost on a tie) until `shots`, then into the leftmost open column.
// Empty when the player loses before.
std::vector<GameMove> longGame(uint32_t seed, int shots, int64_t* score) {
    BoardModel m(shippedRules(), BoardDraws(seed));
    m.newGame(false);
    std::vector<GameMove> moves;
    *score = 0;
    for (int shot = 0;; ++shot) {
        int best = -1, bestFree = -1;
        for (int c = 0; c < BoardModel::COLUMNS; ++c) {
            if (m.landingRow(c) < 0) continue;
            if (shot >= shots) {
                best = c;
                break;
            }
            BoardModel copy = m;
            copy.shoot(c, {});
            int free = 0;
            for (int r = 0; r < BoardModel::ROWS; ++r)
                for (int k = 0; k < BoardModel::COLUMNS; ++k)
                    free += copy.at({r, k}).num == 0;
            if (free > bestFree) best = c, bestFree = free;
        }
        if (best < 0) return shot >= shots ? moves : std::vector<GameMove>{};
        MoveOutcome out = m.shoot(best, {});
        *score += out.score;
        moves.push_back(GameMove::shot(best));
    }
}

struct Game {
    uint32_t seed = 0;
    int64_t score = 0;
    std::string moves;
};

Game game800(uint32_t from = 1) {
    for (uint32_t seed = from;; ++seed) {
        Game g;
        g.seed = seed;
        std::vector<GameMove> moves = longGame(seed, 800, &g.score);
        if (moves.empty()) continue;
        g.moves = encodeMoves(moves);
        return g;
    }
}

void BM_VerifyGame800(benchmark::State& state) {
    const Game g = game800();
    server::VerifyRules rules;
    rules.board = shippedRules();
    server::SubmittedGame submitted;
    submitted.gameId = 1;
    submitted.userId = 1;
    submitted.seed = g.seed;
    submitted.score = g.score;
    submitted.moves = g.moves;
    const server::Games::Evidence none = [](const std::string&) { return std::nullopt; };
    for (auto _ : state) {
        server::GameVerdict v = server::judgeGame(rules, submitted, none);
        if (!v.ranked) state.SkipWithError(("the game did not verify: " + v.reason).c_str());
        benchmark::DoNotOptimize(v);
    }
    std::optional<std::vector<GameMove>> moves = decodeMoves(g.moves, 100000);
    state.counters["shots"] = double(moves ? moves->size() : 0);
    state.counters["moves_bytes"] = double(g.moves.size());
}
BENCHMARK(BM_VerifyGame800)->Unit(benchmark::kMillisecond);

int fill(const std::string& url, int n) {
    std::unique_ptr<server::Storage> storage = server::openStorage(url, 1);
    std::unique_ptr<server::Games> games = server::openGames(url, 1);
    const int64_t user = storage->login("bench-verify-queue", 1).userId;
    // Finding a long game costs more than replaying it: a few distinct ones, each on many tickets.
    std::vector<Game> distinct;
    for (uint32_t seed = 1; distinct.size() < 20; seed = distinct.back().seed + 1)
        distinct.push_back(game800(seed));
    for (int i = 0; i < n; ++i) {
        const Game& g = distinct[size_t(i) % distinct.size()];
        server::GameTicket t = games->issueTicket(user, server::randomHex(16), g.seed, 1);
        if (games->submit(t.id, user, g.score, g.moves, 2).outcome != server::Games::Submit::Queued) return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--fill") == 0) {
        try {
            return fill(argv[2], std::atoi(argv[3]));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_verify --fill: %s\n", e.what());
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
