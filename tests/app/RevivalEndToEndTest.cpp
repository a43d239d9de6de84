// A ticketed game against a real korrimo-server, as korrimo-cli plays it: a revival paid by a
// rewarded view, then envelopes opened through rewarded views of the same placement, credited
// before the game is verified. The revival's view stays the revival's and the game is ranked.
#include "LocalServer.h"
#include "app/ScriptDriver.h"
#include "engine/native/BeastHttp.h"
#include "net/LeaderboardClient.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sstream>
#include <thread>

namespace km::test {
namespace {

using J = nlohmann::ordered_json;

// Every settled shot opens an envelope; a give-up shows no interstitial.
constexpr const char* REMOTE = R"("remote":{"red_dialog_show":"0","close_dialog":"0"})";
constexpr const char* SHORT_CREATIVES =
    R"("ad_creatives":[{"id":"short-rv","title":"Short","format":"rewarded","seconds":0.2},)"
    R"({"id":"short-inter","title":"Short","format":"interstitial","seconds":0.2},)"
    R"({"id":"short-banner","title":"Strip","format":"banner","seconds":0.2}])";

// The rows of one query on the server's database, each row's columns joined by '|'.
std::vector<std::string> rows(const std::string& dbPath, const char* sql) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK)
            while (sqlite3_step(s) == SQLITE_ROW) {
                std::string row;
                for (int c = 0; c < sqlite3_column_count(s); ++c) {
                    const unsigned char* t = sqlite3_column_text(s, c);
                    row += (c ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "");
                }
                out.push_back(row);
            }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
}

class RevivalEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(server.url().empty()) << "the server did not start"; }
    void TearDown() override {
        driver.reset();
        ScriptDriver::forgetEarlierGames();
    }
    void boot() {
        driver.reset();
        ScriptDriver::forgetEarlierGames();
        GameOptions o;
        o.dataDir = player.path();
        o.seed = 5;
        o.serverUrl = server.url();
        driver = std::make_unique<ScriptDriver>(o, out);
    }
    void run(const std::string& script) {
        std::istringstream in(script);
        for (std::string line; std::getline(in, line);)
            driver->execute(line);
    }
    void netWait() { run("net-wait\nnet-wait\n"); }
    J state() { return driver->state(); }
    std::string top() { return state()["views"].back(); }

    // Plays on until the lose panel is up, `limit` steps at most: shots into the first column
    // with room from a turning start; an envelope that opens is opened through its ad while
    // `toOpen` is above 0 (counting it down), else given up. True when the game is lost.
    bool playUntilLost(int limit, int& toOpen) {
        for (int step = 0; step < limit; ++step) {
            const std::string view = top();
            if (view == "LosePanel") return true;
            if (view == "RedBagPanel") {
                if (toOpen > 0) {
                    run("tap BtnOpen\nseconds 3");
                    netWait();
                    if (top() != "RedBagPanel") continue;
                    run("tap BtnContinue\nframes 2");
                    netWait();
                    if (top() != "RedBagPanel") --toOpen;
                } else {
                    run("seconds 2.1\ntap BtnClose\nseconds 2.5"); // its close shows after 2 s
                }
                continue;
            }
            const J s = state();
            const J& last = s["board"][0]; // the cell nearest the launcher fills last
            int column = -1;
            for (int k = 0; k < 5 && column < 0; ++k)
                if (last[(step + k) % 5] == 0) column = (step + k) % 5;
            run(column < 0 ? std::string("frames 10") : "shoot " + std::to_string(column));
        }
        return top() == "LosePanel";
    }
    // Opens the all-time board until the server's workers have ranked the game (or 10 s passed);
    // the rank the driver's state line shows.
    J rankShown() {
        J rank;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            run("tap BtnLeaderboard\nframes 1\ntap BtnAll\nframes 1");
            netWait();
            rank = state()["rank"];
            run("tap BtnClose\nframes 2");
            if (!rank.is_null()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        return rank;
    }

    TempDir dir, player;
    LocalServer server{dir, REMOTE, SHORT_CREATIVES};
    std::ostringstream out;
    std::unique_ptr<ScriptDriver> driver;
};

TEST_F(RevivalEndToEndTest, ARevivalPaidByAnAdThenEnvelopesOpenedThroughAdsEndsRanked) {
    boot();
    run("pref int FisrtTime 1\nstart\nframes 1\n"); // the login and the ticket
    netWait();
    run("quit");
    boot();
    // The login answered before the ads start loading, or their first fill has no session.
    run("start\nframes 1");
    netWait();
    run("seconds 4\nad hold 0.3");
    netWait();

    int none = 0;
    ASSERT_TRUE(playUntilLost(3000, none)) << state().dump();
    run("tap BtnReborn\nseconds 2");
    netWait();
    run("frames 3");
    ASSERT_EQ(top(), "GameScenes") << "revived: " << state().dump();

    // The first envelope is the device's free one; the second is credited on a view, which the
    // revival's, older, must not be.
    const std::string moneyBefore = state()["money"];
    int toOpen = 2;
    ASSERT_TRUE(playUntilLost(3000, toOpen)) << state().dump();
    EXPECT_EQ(toOpen, 0) << "two envelopes opened after the revival";
    EXPECT_NE(state()["money"], moneyBefore);

    const int64_t score = state()["score"];
    run("tap BtnNoThanks\nframes 2");
    netWait();
    EXPECT_EQ(rankShown(), 1);
    EXPECT_TRUE(LeaderboardClient::Instance().queued().empty()) << "the server has the game";

    const std::string db = dir.path() + "/server.db";
    const std::vector<std::string> games = rows(db.c_str(), "SELECT state, score FROM games");
    EXPECT_EQ(games, std::vector<std::string>{"ranked|" + std::to_string(score)});
    EXPECT_EQ(rows(db.c_str(), "SELECT v.use FROM revivals r JOIN ad_views v USING (view_id)"),
              std::vector<std::string>{"revival"});
    EXPECT_EQ(rows(db.c_str(), "SELECT count(*) FROM ledger WHERE views > 0"), std::vector<std::string>{"1"})
        << "an envelope credited on a view after the revival's";
    EXPECT_EQ(
        rows(db.c_str(), "SELECT count(*) FROM ledger l, revivals r WHERE instr(l.view_ids, r.view_id)"),
        std::vector<std::string>{"0"});
}

} // namespace
} // namespace km::test
