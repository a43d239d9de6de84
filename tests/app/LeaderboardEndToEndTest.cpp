// The game against a real korrimo-server, as korrimo-cli plays it: a ticketed game played to its
// end is replayed by the server and ranked with its score; a restart in the middle keeps the
// ticket and the game still verifies; a game begun offline never reaches a board.
#include "LocalServer.h"
#include "app/ScriptDriver.h"
#include "engine/Components.h"
#include "engine/native/BeastHttp.h"
#include "net/LeaderboardClient.h"
#include "ui/LeaderboardPanel.h"
#include "ui/UIManager.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace km::test {
namespace {

using J = nlohmann::ordered_json;

// No envelope between shots and no interstitial on a give-up: the game is shots alone.
constexpr const char* REMOTE = R"("remote":{"red_dialog_show":"100000","close_dialog":"0"})";

// The status the server answers an unsealed request to that path with: 404 when it has no
// such route.
int statusOf(const std::string& url, const std::string& path) {
    BeastHttp http;
    HttpRequest r;
    r.method = "POST";
    r.url = url + path;
    r.body = "{}";
    auto ex = http.send(std::move(r));
    while (!ex->done) { // the exchange's own time-out ends this
        http.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ex->response.status;
}

class LeaderboardEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(server.url().empty()) << "the server did not start"; }
    // Games are ranked only by a server that hands out tickets.
    bool ticketsServed() { return statusOf(server.url(), LeaderboardClient::URL_TICKET) != 404; }
    void TearDown() override {
        driver.reset();
        ScriptDriver::forgetEarlierGames();
    }

    // A start of the game on the player's folder, online or not.
    void boot(bool online = true) {
        driver.reset();
        ScriptDriver::forgetEarlierGames();
        GameOptions o;
        o.dataDir = player.path();
        o.seed = 5;
        o.serverUrl = online ? server.url() : "http://127.0.0.1:9";
        driver = std::make_unique<ScriptDriver>(o, out);
    }
    void run(const std::string& script) {
        std::istringstream in(script);
        for (std::string line; std::getline(in, line);)
            driver->execute(line);
    }
    // Waits for every answer, twice: an answer may send the next request (a login the ticket).
    void netWait() { run("net-wait\nnet-wait\n"); }
    J state() { return driver->state(); }

    // Shots into the first column with room from a turning start, `limit` at most, until the
    // board is lost (the lose panel up); true when it is.
    bool shootUntilLost(int limit) {
        for (int shot = 0; shot < limit; ++shot) {
            J s = state();
            if (s["views"].back() == "LosePanel") return true;
            const J& last = s["board"][0]; // the cell nearest the launcher fills last
            int column = -1;
            for (int k = 0; k < 5 && column < 0; ++k)
                if (last[(shot + k) % 5] == 0) column = (shot + k) % 5;
            if (column < 0) {
                run("frames 10");
                continue;
            }
            run("shoot " + std::to_string(column));
        }
        return state()["views"].back() == "LosePanel";
    }
    // The game ended by the lose panel's button; its submission answered.
    int64_t endGame() {
        int64_t score = state()["score"];
        run("tap BtnNoThanks\nframes 2");
        netWait();
        return score;
    }
    // Opens the leaderboard until the server's workers have ranked the game (or 10 s passed),
    // on the all-time board; the rank the driver's state line shows.
    J rankShown() {
        J rank;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            run("tap BtnLeaderboard\nframes 1");
            run("tap BtnAll\nframes 1");
            netWait();
            rank = state()["rank"];
            run("tap BtnClose\nframes 2");
            if (!rank.is_null()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        return rank;
    }
    // The score of the first row of the board on screen (the panel open).
    std::string topScoreShown() {
        run("tap BtnLeaderboard\nframes 1\ntap BtnAll\nframes 1");
        netWait();
        std::string score;
        if (auto* panel = dynamic_cast<LeaderboardPanel*>(UIManager::Instance().topView()))
            if (GameObject* row = panel->gameObject().findChild("Row0Score"))
                score = row->getComponent<Text>()->text;
        run("tap BtnClose\nframes 2");
        return score;
    }

    TempDir dir, player;
    LocalServer server{dir, REMOTE, ""};
    std::ostringstream out;
    std::unique_ptr<ScriptDriver> driver;
};

// The remote settings as an earlier answer left them, for a player who never reached the server.
constexpr const char* OFFLINE_CONFIG =
    R"(pref str key_config {"red_dialog_show":"100000","close_dialog":"0"})"
    "\n";

// The first start only logs in and fetches the ticket; the game after the restart takes it.
constexpr const char* FETCH_TICKET = "pref int FisrtTime 1\nstart\nframes 1\n";

TEST_F(LeaderboardEndToEndTest, AGamePlayedToItsEndIsRankedWithItsScore) {
    if (!ticketsServed()) GTEST_SKIP() << "this server hands out no tickets";
    boot();
    run(FETCH_TICKET);
    netWait();
    EXPECT_TRUE(state()["rank"].is_null()) << "null before any answer";
    run("quit");
    boot();
    run("start\nframes 1\nseconds 3");
    netWait();
    ASSERT_TRUE(shootUntilLost(2000)) << state().dump();
    int64_t score = endGame();
    ASSERT_GT(score, 0);
    EXPECT_EQ(rankShown(), 1);
    EXPECT_EQ(topScoreShown(), std::to_string(score));
    EXPECT_TRUE(LeaderboardClient::Instance().queued().empty()) << "the server has the game";
}

TEST_F(LeaderboardEndToEndTest, ARestartInTheMiddleKeepsTheTicketAndTheGameStillVerifies) {
    if (!ticketsServed()) GTEST_SKIP() << "this server hands out no tickets";
    boot();
    run(FETCH_TICKET);
    netWait();
    run("quit");
    boot();
    run("start\nframes 1\nseconds 3");
    netWait();
    ASSERT_FALSE(shootUntilLost(12));
    run("quit");
    boot();
    run("start\nframes 1\nseconds 3");
    netWait();
    ASSERT_TRUE(shootUntilLost(2000)) << state().dump();
    int64_t score = endGame();
    EXPECT_EQ(rankShown(), 1);
    EXPECT_EQ(topScoreShown(), std::to_string(score));
}

TEST_F(LeaderboardEndToEndTest, AGameBegunOfflineNeverReachesABoard) {
    if (!ticketsServed()) GTEST_SKIP() << "this server hands out no tickets";
    boot(false);
    run(std::string(OFFLINE_CONFIG) + "pref int FisrtTime 1\nstart\nframes 1\nseconds 3");
    netWait();
    ASSERT_TRUE(shootUntilLost(2000)) << state().dump();
    endGame();
    run("quit");
    boot();
    run("start\nframes 1\nseconds 3");
    netWait();
    EXPECT_TRUE(LeaderboardClient::Instance().queued().empty());
    run("tap BtnLeaderboard\nframes 1\ntap BtnAll\nframes 1");
    netWait();
    EXPECT_TRUE(state()["rank"].is_null());
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // what a worker might still do
    run("tap BtnClose\nframes 2\ntap BtnLeaderboard\nframes 1\ntap BtnAll\nframes 1");
    netWait();
    EXPECT_TRUE(state()["rank"].is_null());
    auto* panel = dynamic_cast<LeaderboardPanel*>(UIManager::Instance().topView());
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->gameObject().findChild("Row0")->activeSelf()) << "the board is empty";
}

TEST_F(LeaderboardEndToEndTest, ThePanelShowsTheServersBoardsAndAsksForAnotherName) {
    boot();
    run(std::string(OFFLINE_CONFIG) + "pref int FisrtTime 1\nstart\nframes 1\nseconds 3");
    netWait();
    run("tap BtnLeaderboard\nframes 1");
    netWait();
    auto* panel = dynamic_cast<LeaderboardPanel*>(UIManager::Instance().topView());
    ASSERT_NE(panel, nullptr);
    auto text = [&](const char* name) {
        return panel->gameObject().findChild(name)->getComponent<Text>()->text;
    };
    EXPECT_EQ(text("Status"), LeaderboardPanel::TEXT_EMPTY) << "an empty board, not offline";
    EXPECT_EQ(text("MyRank"), LeaderboardPanel::TEXT_EMPTY);
    EXPECT_TRUE(state()["rank"].is_null());

    run("tap BtnRename\nframes 1");
    netWait();
    std::string first = text("MyName");
    EXPECT_GE(first.size(), 4u) << "two words";
    EXPECT_NE(first, LeaderboardPanel::TEXT_NONE);
    run("tap BtnRename\nframes 1");
    netWait();
    EXPECT_NE(text("MyName"), first) << "another pair of words";
    EXPECT_EQ(text("Status"), LeaderboardPanel::TEXT_EMPTY);
}

} // namespace
} // namespace km::test
