// The leaderboards on PostgreSQL with a million ranked players on the all-time board and a
// million on this week's: a player's standing (rank and neighbours), the top 100 and ranking
// a game, each call timed alone (p50/p99/max in ms); beside them, for scale, the rank counted
// row by row. Needs KORRIMO_PG_URL (bench/boards.sh starts a throwaway server); the boards go
// into a database of their own there, korrimo_boards_bench, made afresh.
//
// The million rows are written by SQL on the server, not game by game: names, best scores from
// a log-normal spread like a game's (median about 3,000, a long tail), then the counts grouped
// from them. Before timing, the counted ranks of sampled players are checked against counting.
#include "BoardMath.h"
#include "Boards.h"
#include "ServerSettings.h"
#include "TimeZone.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace km::server;

constexpr int64_t PLAYERS = 1000000;
// 2027-01-06, a Wednesday: every call asks about the same week.
constexpr int64_t NOW = 1799208000000;

void exec(PGconn* c, const std::string& sql) {
    PGresult* r = PQexec(c, sql.c_str());
    ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        std::cerr << "bench_boards: " << PQresultErrorMessage(r);
        std::exit(1);
    }
    PQclear(r);
}

int64_t scalar(PGconn* c, const std::string& sql) {
    PGresult* r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) {
        std::cerr << "bench_boards: " << PQresultErrorMessage(r);
        std::exit(1);
    }
    int64_t v = std::stoll(PQgetvalue(r, 0, 0));
    PQclear(r);
    return v;
}

PGconn* connect(const std::string& url) {
    PGconn* c = PQconnectdb(url.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        std::cerr << "bench_boards: cannot connect: " << PQerrorMessage(c);
        std::exit(1);
    }
    return c;
}

struct Loaded {
    std::unique_ptr<Boards> boards;
    PGconn* conn = nullptr;
    int64_t week = 0;
};

Loaded& loaded() {
    static Loaded l = [] {
        const char* base = std::getenv("KORRIMO_PG_URL");
        if (!base || !*base) {
            std::cerr << "bench_boards: set KORRIMO_PG_URL (bench/boards.sh does)\n";
            std::exit(2);
        }
        PGconn* admin = connect(base);
        exec(admin, "DROP DATABASE IF EXISTS korrimo_boards_bench");
        exec(admin, "CREATE DATABASE korrimo_boards_bench");
        PQfinish(admin);
        std::string url = base;
        url = url.substr(0, url.rfind('/') + 1) + "korrimo_boards_bench";

        ServerSettings settings;
        settings.dbConnections = 1;
        settings.nameWords = std::string(KORRIMO_ASSET_DIR) + "/Names/words";
        Loaded out;
        out.boards = openBoards(url, settings); // makes the tables
        out.conn = connect(url);
        out.week = TimeZone::load(settings.timeZone).weekOf(NOW);
        auto start = std::chrono::steady_clock::now();
        PGconn* c = out.conn;
        std::string n = std::to_string(PLAYERS);
        exec(c, "SELECT setseed(0.25)");
        exec(c, "INSERT INTO lb_names SELECT g, 'player ' || g FROM generate_series(1, " + n + ") g");
        // Box-Muller: exp(8 + 0.9 z), in steps of 4 as merges score, capped at 400,000.
        std::string spread = "least(400000, 4 * floor(exp(8 + 0.9 * sqrt(-2 * ln(1 - random())) *"
                             " cos(2 * pi() * random())) / 4))::bigint";
        for (int64_t board : {ALL_TIME, out.week})
            exec(c, "INSERT INTO lb_best (board, user_id, score, tie) SELECT " + std::to_string(board) +
                        ", g, " + spread + ", -(g + " + std::to_string(board == ALL_TIME ? 0 : PLAYERS) +
                        ") FROM generate_series(1, " + n + ") g");
        exec(c,
             "INSERT INTO lb_score_counts SELECT board, score, count(*) FROM lb_best GROUP BY board, score");
        exec(c, "INSERT INTO lb_bucket_counts SELECT board, score / " + std::to_string(BUCKET_WIDTH) +
                    ", count(*) FROM lb_best GROUP BY 1, 2");
        exec(c, "VACUUM ANALYZE");
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::cerr << "bench_boards: loaded " << PLAYERS << " players on two boards in " << seconds << " s ("
                  << scalar(c, "SELECT count(*) FROM lb_score_counts") << " score counts, "
                  << scalar(c, "SELECT count(*) FROM lb_bucket_counts") << " bucket counts, top score "
                  << scalar(c, "SELECT max(score) FROM lb_best") << ")\n";
        // The counted ranks against counting, at the top, the bottom and in between.
        std::mt19937_64 rng(11);
        for (int i = 0; i < 200; ++i) {
            int64_t user =
                i == 0   ? scalar(c, "SELECT user_id FROM lb_best WHERE board = 0 ORDER BY score DESC, tie"
                                       " DESC LIMIT 1")
                : i == 1 ? scalar(c, "SELECT user_id FROM lb_best WHERE board = 0 ORDER BY score, tie"
                                     " LIMIT 1")
                         : 1 + int64_t(rng() % PLAYERS);
            std::optional<Standing> me = out.boards->me(user, Board::All, NOW);
            int64_t counted =
                1 + scalar(c, "SELECT count(*) FROM lb_best WHERE board = 0 AND score > (SELECT score FROM"
                              " lb_best WHERE board = 0 AND user_id = " +
                                  std::to_string(user) + ")");
            if (!me || me->rank != counted || me->around.empty()) {
                std::cerr << "bench_boards: player " << user << " ranked " << (me ? me->rank : -1)
                          << ", counted " << counted << "\n";
                std::exit(1);
            }
        }
        return out;
    }();
    return l;
}

// Calls timed one by one: the tail is what a player waiting for the panel feels.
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
        auto at = [&](double q) { return mSamples[size_t(q * double(mSamples.size() - 1))]; };
        mState.counters["p50_ms"] = at(0.50);
        mState.counters["p99_ms"] = at(0.99);
        mState.counters["max_ms"] = mSamples.back();
    }

private:
    benchmark::State& mState;
    std::vector<double> mSamples;
};

Board boardOf(const benchmark::State& state) {
    return state.range(0) == 0 ? Board::All : Board::Week;
}

// A random player's rank, score and the five above and below.
void BM_Me(benchmark::State& state) {
    Loaded& l = loaded();
    std::mt19937_64 rng(3);
    Latencies lat(state);
    for (auto _ : state) {
        int64_t user = 1 + int64_t(rng() % PLAYERS);
        lat.time([&] { benchmark::DoNotOptimize(l.boards->me(user, boardOf(state), NOW)); });
    }
}
BENCHMARK(BM_Me)->Arg(0)->Arg(1)->ArgName("week")->Iterations(5000)->Unit(benchmark::kMillisecond);

void BM_Top100(benchmark::State& state) {
    Loaded& l = loaded();
    Latencies lat(state);
    for (auto _ : state)
        lat.time([&] { benchmark::DoNotOptimize(l.boards->top(boardOf(state), 100, NOW)); });
}
BENCHMARK(BM_Top100)->Arg(0)->Arg(1)->ArgName("week")->Iterations(5000)->Unit(benchmark::kMillisecond);

// A verified game of a random player: its best on both boards and the counts, one transaction.
void BM_Rank(benchmark::State& state) {
    Loaded& l = loaded();
    std::mt19937_64 rng(5);
    std::lognormal_distribution<double> score(8, 0.9);
    static int64_t game = 10 * PLAYERS;
    Latencies lat(state);
    for (auto _ : state) {
        RankedGame g{++game, 1 + int64_t(rng() % PLAYERS), 4 * int64_t(score(rng) / 4), NOW};
        lat.time([&] { l.boards->rank(g); });
    }
}
BENCHMARK(BM_Rank)->Iterations(2000)->Unit(benchmark::kMillisecond);

// For scale: the rank counted over every row above the player, what the counts replace.
void BM_RankCountingRows(benchmark::State& state) {
    Loaded& l = loaded();
    std::mt19937_64 rng(9);
    Latencies lat(state);
    for (auto _ : state) {
        std::string user = std::to_string(1 + int64_t(rng() % PLAYERS));
        lat.time([&] {
            benchmark::DoNotOptimize(
                scalar(l.conn, "SELECT count(*) FROM lb_best WHERE board = 0 AND score > (SELECT score FROM"
                               " lb_best WHERE board = 0 AND user_id = " +
                                   user + ")"));
        });
    }
}
BENCHMARK(BM_RankCountingRows)->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
