// Game tickets, submissions and their verification: the calls in-process on the real storage
// with the server's clock injected and a recording board, the server's own verification
// threads, and `verify` processes sharing one PostgreSQL queue.
#include "Api.h"
#include "Boards.h"
#include "Games.h"
#include "Report.h"
#include "ServerHarness.h"
#include "Verifier.h"

#include "gameplay/GameRecord.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace km::server::test {
namespace {

using nlohmann::json;

class RecordingBoards : public Boards {
public:
    void rank(const RankedGame& game) override {
        std::lock_guard<std::mutex> g(mLock);
        if (failures > 0) {
            --failures;
            throw std::runtime_error("the boards are down");
        }
        mRanked.push_back(game);
    }
    int failures = 0; // under mLock once workers run: the next ranks that throw
    std::vector<BoardRow> top(Board, int, int64_t) override { return {}; }
    std::optional<Standing> me(int64_t, Board, int64_t) override { return std::nullopt; }
    std::string name(int64_t) override { return {}; }
    std::string rename(int64_t) override { return {}; }
    std::vector<RankedGame> ranked() {
        std::lock_guard<std::mutex> g(mLock);
        return mRanked;
    }

private:
    std::mutex mLock;
    std::vector<RankedGame> mRanked;
};

const BoardRules& shippedRules() {
    static const BoardRules rules = loadBoardRules(KORRIMO_ASSET_DIR);
    return rules;
}

struct Played {
    std::vector<GameMove> moves;
    int64_t score = 0;
};

// A whole game on the shipped tables as a player makes it: shots into the first open column
// from a turning start; on a full board each of `revivals` revives it, then `hammers` clear a
// cell, until nothing is left and the game is lost.
Played play(uint32_t seed, bool firstGame, std::vector<std::string> revivals = {}, int hammers = 0) {
    BoardModel m(shippedRules(), BoardDraws(seed));
    m.newGame(firstGame);
    bool first = firstGame;
    Played p;
    size_t revived = 0;
    for (int turn = 0;; ++turn) {
        EnvelopeInputs inputs;
        inputs.firstGame = first;
        MoveOutcome out;
        int c = (turn * 3 + int(m.ready())) % 5;
        for (int tries = 0; tries < 5 && m.landingRow(c) < 0; ++tries)
            c = (c + 1) % 5;
        if (m.landingRow(c) >= 0) {
            out = m.shoot(c, inputs);
            p.moves.push_back(GameMove::shot(c));
            first = false;
        } else if (revived < revivals.size()) {
            out = m.revive();
            p.moves.push_back(GameMove::revive(revivals[revived++]));
        } else if (hammers-- > 0) {
            out = m.hammer({0, 0}, inputs);
            p.moves.push_back(GameMove::hammer({0, 0}));
        } else {
            return p;
        }
        p.score += out.score;
    }
}

struct Call {
    int status = 0;
    json data;
};

class LeaderboardTest : public ::testing::TestWithParam<std::string> {
protected:
    LeaderboardTest() {
        settings.cipherKey = KEY;
        settings.cipherIv = IV;
        settings.sessionSecret = std::string(40, 's');
        settings.ticketSecret = std::string(40, 't');
        settings.maxItemUses = 2;
        settings.allowanceSteps = 0;
        settings.rewardList = std::string(KORRIMO_ASSET_DIR) + "/file/number.json";
        seal("");
        rules.board = shippedRules();
        rules.maxItemUses = settings.maxItemUses;
        db = databaseUrl(GetParam(), dir);
        storage = openStorage(db, 2);
        games = openGames(db, 4);
        api = std::make_unique<Api>(settings, *storage, RewardChain::load(settings.rewardList),
                                    [this] { return nowMs.load(); });
        api->attachGames(*games, {});
    }
    std::string login(const std::string& device) {
        ApiResponse r = api->handle({"POST", "/lw/auth2", {}, seal(json{{"device_id", device}}.dump()), ""});
        return r.setCookie.substr(0, r.setCookie.find(';'));
    }
    Call call(const std::string& path, const std::string& cookie, const json& body,
              const std::string& method = "POST") {
        ApiResponse r = api->handle({method, path, {{"Cookie", cookie}}, seal(body.dump()), ""});
        Call c{r.status, nullptr};
        if (r.status == 200) c.data = json::parse(unseal(r.body))["data"];
        return c;
    }
    // A ticket's text and seed.
    std::pair<std::string, uint32_t> ticket(const std::string& cookie) {
        Call c = call("/lb/ticket", cookie, json::object());
        EXPECT_EQ(c.status, 200);
        if (c.status != 200) return {};
        return {c.data["ticket"].get<std::string>(), uint32_t(std::stoul(c.data["seed"].get<std::string>()))};
    }
    int submit(const std::string& cookie, const std::string& t, int64_t score, const std::string& moves) {
        Call c = call("/lb/submit", cookie, {{"ticket", t}, {"score", score}, {"moves", moves}});
        if (c.status == 200) {
            EXPECT_EQ(c.data, json({{"status", "queued"}}));
        }
        return c.status;
    }
    // Every queued game decided by `threads` workers; the storage errors they met.
    int64_t drain(int threads = 2, int64_t expectedFailures = 0) {
        VerifyWorkers workers(*games, boards, rules, {threads, true, 10}, [this] { return nowMs.load(); });
        workers.join();
        EXPECT_EQ(workers.failures(), expectedFailures);
        return workers.failures();
    }
    SubmittedGame gameOf(const std::string& ticketText) {
        SubmittedGame out;
        games->forEachGame([&](const SubmittedGame& g) {
            if (g.ticket == ticketText.substr(0, 32)) out = g;
        });
        return out;
    }
    int sync(const std::string& cookie, const std::string& money) {
        return call("/lw/user/info", cookie,
                    {{"coin", "0"},
                     {"coin_today", "0"},
                     {"money", money},
                     {"money_today", "0"},
                     {"rv_count", 0}},
                    "PUT")
            .status;
    }
    // A rewarded view filled under the game's one rewarded placement, started once per entry of
    // `uses` (empty: a start that names none), completed `heldMs` after its fill.
    std::string watch(const std::string& cookie, std::initializer_list<const char*> uses,
                      int64_t heldMs = 5000) {
        Call f = call("/ad/fill", cookie, {{"placement", kRewardedPlacement}, {"format", "rewarded"}});
        std::string view = f.data["view"];
        for (const char* use : uses) {
            json start = {{"view", view}};
            if (*use) start["use"] = use;
            EXPECT_EQ(call("/ad/start", cookie, start).status, 200);
        }
        nowMs += heldMs;
        call("/ad/complete", cookie, {{"view", view}});
        return view;
    }
    std::string watchFor(const std::string& cookie, const char* use, int64_t heldMs = 5000) {
        return watch(cookie, {use}, heldMs);
    }
    // The view ids the player's credits used, in order.
    std::vector<std::string> creditedViews() {
        std::vector<std::string> out;
        storage->forEachLedgerRow([&](const LedgerRow& r) {
            std::stringstream ids(r.viewIds);
            for (std::string id; std::getline(ids, id, ',');)
                out.push_back(id);
        });
        return out;
    }
    static constexpr const char* kRewardedPlacement = "b5f3c9e1b7d212";

    TempDir dir;
    ServerSettings settings;
    VerifyRules rules;
    std::string db;
    std::unique_ptr<Storage> storage;
    std::unique_ptr<Games> games;
    std::unique_ptr<Api> api;
    RecordingBoards boards;
    std::atomic<int64_t> nowMs{1'700'000'000'000};
};

TEST_P(LeaderboardTest, AnHonestGameIsRankedWithItsScoreAndTamperedOnesAreRefused) {
    const std::string a = login("device-a");
    auto [honest, seed] = ticket(a);
    const Played game = play(seed, true);
    ASSERT_GT(game.score, 0);
    ASSERT_EQ(submit(a, honest, game.score, encodeMoves(game.moves)), 200);

    // Each changed game on a ticket of its own, so only the change can refuse it.
    struct Case {
        const char* what;
        std::function<Played(const Played&, uint32_t seed)> change;
        const char* reason; // empty: any
    };
    const std::vector<Case> cases = {
        {"score one more", [](Played p, uint32_t) { return ++p.score, p; }, "score differs"},
        {"score one less", [](Played p, uint32_t) { return --p.score, p; }, "score differs"},
        {"a move changed",
         [](Played p, uint32_t) {
             GameMove& m = p.moves[p.moves.size() / 2];
             m.cell.column = (m.cell.column + 1) % 5;
             return p;
         },
         ""},
        {"a move removed",
         [](Played p, uint32_t) {
             p.moves.erase(p.moves.begin() + long(p.moves.size() / 2));
             return p;
         },
         ""},
        {"a move added",
         [](Played p, uint32_t) {
             p.moves.push_back(GameMove::shot(0));
             return p;
         },
         "a move the board refuses"},
        {"moves of another seed", [](const Played&, uint32_t s) { return play(s + 1, false); }, ""},
        {"three hammers", [](const Played&, uint32_t s) { return play(s, false, {}, 3); }, "too many items"},
    };
    std::vector<std::string> tickets;
    for (const Case& c : cases) {
        auto [t, s] = ticket(a);
        const Played p = c.change(play(s, false), s);
        ASSERT_EQ(submit(a, t, p.score, encodeMoves(p.moves)), 200) << c.what;
        tickets.push_back(t);
    }
    // Two hammers are within the bound.
    auto [withItems, itemSeed] = ticket(a);
    const Played two = play(itemSeed, false, {}, 2);
    ASSERT_EQ(submit(a, withItems, two.score, encodeMoves(two.moves)), 200);
    drain();

    const SubmittedGame ranked = gameOf(honest);
    EXPECT_EQ(ranked.state, "ranked");
    const SubmittedGame items = gameOf(withItems);
    EXPECT_EQ(items.state, "ranked");
    std::vector<RankedGame> onBoards = boards.ranked();
    ASSERT_EQ(onBoards.size(), 2u);
    std::sort(onBoards.begin(), onBoards.end(), [](auto& x, auto& y) { return x.gameId < y.gameId; });
    EXPECT_EQ(onBoards[0].gameId, ranked.gameId);
    EXPECT_EQ(onBoards[0].userId, ranked.userId);
    EXPECT_EQ(onBoards[0].score, game.score);
    EXPECT_EQ(onBoards[0].endedMs, ranked.receivedMs);
    EXPECT_EQ(onBoards[1].score, two.score);
    for (size_t i = 0; i < cases.size(); ++i) {
        const SubmittedGame g = gameOf(tickets[i]);
        EXPECT_EQ(g.state, "refused") << cases[i].what;
        EXPECT_FALSE(g.reason.empty()) << cases[i].what;
        if (*cases[i].reason) {
            EXPECT_EQ(g.reason, cases[i].reason) << cases[i].what;
        }
    }
    Games::Counts counts = games->counts();
    EXPECT_EQ(counts.ranked, 2);
    EXPECT_EQ(counts.queued, 0);
    int64_t refused = 0;
    for (auto& [reason, n] : counts.refused)
        refused += n;
    EXPECT_EQ(refused, int64_t(cases.size()));
    // The operator's report counts them.
    ReportFigures figures = reportFigures(*storage);
    addGameFigures(*games, figures);
    const std::string html = reportHtml(figures);
    EXPECT_NE(html.find("<span id=\"games-refused\">" + std::to_string(cases.size()) + "</span>"),
              std::string::npos);
    EXPECT_NE(html.find("<span id=\"games-ranked\">2</span>"), std::string::npos);
    EXPECT_NE(html.find("<td>score differs</td><td>2</td>"), std::string::npos);
}

TEST_P(LeaderboardTest, ATicketIsUsedOnceAndOnlyByItsDevice) {
    const std::string a = login("device-a"), b = login("device-b");
    auto [t, seed] = ticket(a);
    const Played p = play(seed, true);
    const std::string moves = encodeMoves(p.moves);
    EXPECT_EQ(submit(b, t, p.score, moves), 403);
    // A new login ends the old session but not the device's tickets.
    nowMs += 1000;
    const std::string again = login("device-a");
    EXPECT_EQ(submit(a, t, p.score, moves), 401);
    EXPECT_EQ(submit(again, t, p.score, moves), 200);
    EXPECT_EQ(submit(again, t, p.score, moves), 409);

    // Never issued, or issued with another signature: unknown alike.
    std::string forged = t;
    forged.back() = forged.back() == '0' ? '1' : '0';
    std::string madeUp = t;
    madeUp[0] = madeUp[0] == '0' ? '1' : '0';
    for (const std::string& bad : {forged, madeUp, std::string("not a ticket"), std::string()})
        EXPECT_EQ(submit(again, bad, p.score, moves), 404) << bad;

    // Submitted at once from many threads, a ticket is used once.
    const auto [sharedTicket, sharedSeed] = ticket(again);
    const std::string shared = sharedTicket; // a lambda may not capture a structured binding
    const Played q = play(sharedSeed, false);
    std::vector<int> statuses(8);
    std::vector<std::thread> threads;
    for (int& s : statuses)
        threads.emplace_back([&, ptr = &s] { *ptr = submit(again, shared, q.score, encodeMoves(q.moves)); });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 7);

    // Bounded bodies: too many moves, or a score that is not a whole number.
    auto [big, bigSeed] = ticket(again);
    std::string many = "S0";
    for (int i = 1; i <= settings.maxMoves; ++i)
        many += ",S0";
    EXPECT_EQ(submit(again, big, 10, many), 413);
    EXPECT_EQ(call("/lb/submit", again, {{"ticket", big}, {"score", 1.5}, {"moves", "S0"}}).status, 400);
    EXPECT_EQ(call("/lb/submit", again, {{"ticket", big}, {"score", -1}, {"moves", "S0"}}).status, 400);
    EXPECT_EQ(call("/lb/ticket", "", json::object()).status, 401);
    // The refused bodies left the ticket unused.
    EXPECT_EQ(submit(again, big, play(bigSeed, false).score, encodeMoves(play(bigSeed, false).moves)), 200);
}

TEST_P(LeaderboardTest, ARevivalCountsOnlyWithAVerifiedViewOfItsOwn) {
    const std::string a = login("device-a"), b = login("device-b");
    // Every view is filled under the same placement: only its start tells what it pays for.
    const std::string revival = watchFor(a, AdNetwork::REVIVAL_USE);
    const std::string envelopeView = watchFor(a, "");
    const std::string tooShort = watchFor(a, AdNetwork::REVIVAL_USE, 1000);
    const std::string othersView = watchFor(b, AdNetwork::REVIVAL_USE);
    // A revival's view is no envelope's evidence, though it is the oldest unused: with no
    // allowance, only the envelope's view credits the first step and the second is refused.
    EXPECT_EQ(sync(a, "3.00"), 200);
    EXPECT_EQ(sync(a, "6.00"), 409);
    EXPECT_EQ(creditedViews(), std::vector<std::string>{envelopeView});
    const std::string unspentEnvelopeView = watchFor(a, AdNetwork::ENVELOPE_USE);
    // Its use is told once: a later start naming a revival changes nothing.
    const std::string startedAsEnvelope = watch(a, {"", AdNetwork::REVIVAL_USE});

    struct Case {
        const char* what;
        std::string view;
        const char* state;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"its own verified view", revival, "ranked", ""},
        {"the same view again", revival, "refused", "revival view used by another game"},
        {"an envelope's spent view", envelopeView, "refused", "revival without a verified view"},
        {"an envelope's unspent view", unspentEnvelopeView, "refused", "revival without a verified view"},
        {"a view started as an envelope's, then as a revival's", startedAsEnvelope, "refused",
         "revival without a verified view"},
        {"a view cut short", tooShort, "refused", "revival without a verified view"},
        {"another device's view", othersView, "refused", "revival without a verified view"},
        {"a view never filled", std::string(32, 'a'), "refused", "revival without a verified view"},
        {"no view", "", "refused", "revival without a verified view"},
    };
    std::vector<std::string> tickets;
    for (const Case& c : cases) {
        auto [t, s] = ticket(a);
        const Played p = play(s, false, {c.view});
        auto revived = std::find_if(p.moves.begin(), p.moves.end(),
                                    [](const GameMove& m) { return m.kind == GameMove::Kind::Revive; });
        ASSERT_LT(revived + 1, p.moves.end()) << "the game goes on after its revival";
        ASSERT_EQ(submit(a, t, p.score, encodeMoves(p.moves)), 200);
        tickets.push_back(t);
        drain(1); // in order: the second use comes after the first
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const SubmittedGame g = gameOf(tickets[i]);
        EXPECT_EQ(g.state, cases[i].state) << cases[i].what;
        EXPECT_EQ(g.reason, cases[i].reason) << cases[i].what;
    }
}

// The game's own order: the revival's view is watched first, envelopes opened through ads come
// after and are credited before the game is verified. The revival's view is still its own.
TEST_P(LeaderboardTest, ARevivalsViewStaysItsOwnThroughLaterEnvelopeCredits) {
    const std::string a = login("device-a");
    auto [t, seed] = ticket(a);
    const std::string revival = watchFor(a, AdNetwork::REVIVAL_USE);
    const std::string first = watchFor(a, AdNetwork::ENVELOPE_USE), second = watchFor(a, "");
    EXPECT_EQ(sync(a, "3.00"), 200);
    EXPECT_EQ(sync(a, "6.00"), 200);
    EXPECT_EQ(sync(a, "9.00"), 409) << "the revival's view backs no envelope";
    EXPECT_EQ(creditedViews(), (std::vector<std::string>{first, second}));

    const Played p = play(seed, false, {revival});
    ASSERT_EQ(submit(a, t, p.score, encodeMoves(p.moves)), 200);
    drain(1);
    const SubmittedGame g = gameOf(t);
    EXPECT_EQ(std::make_pair(g.state, g.reason), std::make_pair(std::string("ranked"), std::string()));
    ASSERT_EQ(boards.ranked().size(), 1u);
    EXPECT_EQ(boards.ranked()[0].score, p.score);
}

TEST_P(LeaderboardTest, SeveralWorkersRankEveryGameOnceAndTakeBackWhatWasLeft) {
    const std::string a = login("device-a");
    constexpr int kGames = 40;
    for (int i = 0; i < kGames; ++i) {
        auto [t, s] = ticket(a);
        const Played p = play(s, false);
        ASSERT_EQ(submit(a, t, p.score, encodeMoves(p.moves)), 200);
    }
    // A worker that dies with a game in hand (here: its judge throws) leaves it to the next,
    // once the process that starts the workers again has taken back what was left claimed.
    const Games::Judge dies = [](const SubmittedGame&, const Games::Evidence&) -> GameVerdict {
        throw std::runtime_error("worker gone");
    };
    EXPECT_THROW(games->verifyNext(nowMs, dies, [](const SubmittedGame&) {}), std::runtime_error);
    games->requeueAbandoned();
    // A board that fails to take a game leaves it queued, to be proven again.
    boards.failures = 1;
    drain(4, 1);
    std::vector<RankedGame> ranked = boards.ranked();
    std::map<int64_t, int> times;
    for (const RankedGame& g : ranked)
        ++times[g.gameId];
    EXPECT_EQ(ranked.size(), size_t(kGames));
    EXPECT_EQ(times.size(), size_t(kGames));
    EXPECT_EQ(games->counts().ranked, kGames);
}

INSTANTIATE_TEST_SUITE_P(Sqlite, LeaderboardTest, ::testing::Values("Sqlite"));
INSTANTIATE_TEST_SUITE_P(Postgres, LeaderboardTest, ::testing::Values("Postgres"));

// A sealed call to a running server under the cookie: status and data.
Call wireCall(const std::string& url, const std::string& path, const std::string& cookie, const json& body) {
    auto headers = gameHeaders();
    headers.emplace_back("Set-Cookie", cookie);
    Reply r = request("POST", url + path, seal(body.dump()), headers);
    Call c{r.status, nullptr};
    if (r.status == 200) c.data = json::parse(unseal(r.body))["data"];
    return c;
}

// The state of the game submitted with the ticket, read past the server.
std::string stateOnDisk(const std::string& dbPath, const std::string& ticketText) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT state FROM games WHERE ticket = ?1", -1, &s, nullptr);
    std::string id = ticketText.substr(0, 32);
    sqlite3_bind_text(s, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    std::string out;
    if (sqlite3_step(s) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

TEST(LeaderboardServerTest, TheServerVerifiesOnItsOwnThreadsAndStopsCleanly) {
    TempDir dir;
    const std::string settings = writeSettings(dir, std::string(40, 's'), "",
                                               R"("leaderboard":{"ticket_secret":")" + std::string(40, 't') +
                                                   R"(","verify_threads":2})");
    ServerProcess server;
    ASSERT_TRUE(server.start(
        {"--listen", "127.0.0.1:0", "--db", "sqlite:" + dir.path() + "/s.db", "--settings", settings}))
        << server.error();
    const std::string cookie = loginCookie(server.url(), "device-wire");
    std::vector<std::pair<std::string, std::string>> expected; // ticket, state
    for (int i = 0; i < 3; ++i) {
        Call t = wireCall(server.url(), "/lb/ticket", cookie, json::object());
        ASSERT_EQ(t.status, 200);
        const std::string ticketText = t.data["ticket"];
        Played p = play(*parseSeed(t.data["seed"].get<std::string>()), i == 0);
        if (i == 2) ++p.score;
        Call s = wireCall(server.url(), "/lb/submit", cookie,
                          {{"ticket", ticketText}, {"score", p.score}, {"moves", encodeMoves(p.moves)}});
        ASSERT_EQ(s.status, 200);
        EXPECT_EQ(s.data["status"], "queued");
        expected.emplace_back(ticketText, i == 2 ? "refused" : "ranked");
    }
    for (auto& [t, state] : expected) {
        std::string now;
        for (int wait = 0; wait < 200 && (now = stateOnDisk(dir.path() + "/s.db", t)) != state; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        EXPECT_EQ(now, state);
    }
    EXPECT_EQ(server.terminate(), 0);
    // The ticket secret never reaches the log.
    EXPECT_EQ(server.errText().find(std::string(40, 't')), std::string::npos);
}

// A child `korrimo-server verify` whose standard output goes to a file.
struct VerifyProcess {
    pid_t pid = -1;
    std::string outPath;
    void start(const std::string& db, const std::string& out, int threads, bool untilEmpty = true) {
        outPath = out;
        pid = fork();
        if (pid == 0) {
            int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 2);
            std::string t = std::to_string(threads);
            execl(KORRIMO_SERVER, KORRIMO_SERVER, "verify", "--db", db.c_str(), "--threads", t.c_str(),
                  untilEmpty ? "--until-empty" : static_cast<char*>(nullptr), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    int wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::vector<std::string> lines() const {
        std::ifstream in(outPath);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
};

TEST(LeaderboardPostgresTest, VerifyProcessesShareTheQueueAndDecideEachGameOnce) {
    TempDir dir;
    const std::string db = databaseUrl("Postgres", dir);
    std::unique_ptr<Storage> storage = openStorage(db, 1);
    std::unique_ptr<Games> games = openGames(db, 1);
    const int64_t user = storage->login("device-queue", 1).userId;
    constexpr int kGames = 150;
    std::map<int64_t, std::string> expected;
    for (int i = 0; i < kGames; ++i) {
        const uint32_t seed = 1000u + uint32_t(i);
        GameTicket t = games->issueTicket(user, randomHex(16), seed, 1);
        Played p = play(seed, false);
        if (i % 10 == 0) ++p.score;
        Games::Submitted s = games->submit(t.id, user, p.score, encodeMoves(p.moves), 2);
        ASSERT_EQ(s.outcome, Games::Submit::Queued);
        expected[s.gameId] = i % 10 == 0 ? "refused: score differs" : "ranked";
    }
    // One worker killed in the middle; the queue is finished by the others and one started later.
    std::vector<VerifyProcess> workers(4);
    for (size_t i = 0; i < 3; ++i)
        workers[i].start(db, dir.path() + "/out" + std::to_string(i), 2);
    // Killed once it has decided a few games, while it holds more.
    for (int wait = 0; wait < 2000 && workers[0].lines().size() < 5; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(workers[0].pid, SIGKILL);
    workers[0].wait();
    workers[3].start(db, dir.path() + "/out3", 1);
    for (size_t i = 1; i < workers.size(); ++i)
        EXPECT_EQ(workers[i].wait(), 0);

    std::map<int64_t, int> times;
    for (const VerifyProcess& w : workers)
        for (const std::string& line : w.lines()) {
            std::istringstream in(line);
            std::string word;
            int64_t id = 0;
            in >> word >> id;
            std::string rest;
            std::getline(in, rest);
            ++times[id];
            EXPECT_EQ(rest.substr(1), expected[id]) << line;
        }
    // No game is decided twice. The killed worker may have committed a game or two (one per
    // thread) without living to print them; what it held uncommitted another decided.
    EXPECT_GE(times.size(), size_t(kGames - 2));
    for (auto& [id, n] : times)
        EXPECT_EQ(n, 1) << "game " << id;
    Games::Counts counts = games->counts();
    EXPECT_EQ(counts.queued, 0);
    EXPECT_EQ(counts.ranked, kGames - kGames / 10);

    // A worker waiting on an empty queue stops at SIGTERM, with status 0.
    VerifyProcess idle;
    idle.start(db, dir.path() + "/idle", 2, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(idle.pid, SIGTERM);
    EXPECT_EQ(idle.wait(), 0);
}

} // namespace
} // namespace km::server::test
