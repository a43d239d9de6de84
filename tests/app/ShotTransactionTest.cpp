// On the real store, every shot of a game, with its merges, coins and board save, is stored by
// exactly one transaction.
#include "app/ScriptDriver.h"
#include "engine/Input.h"
#include "engine/native/SqlitePrefs.h"
#include "gameplay/GamePanel.h"
#include "gameplay/SaveManager.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace km::test {
namespace {

TEST(ShotTransactionTest, EachShotIsStoredInOneTransaction) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korrimo-shot-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    std::ostringstream out;
    {
        GameOptions o;
        o.dataDir = tmpl;
        o.seed = 3;
        ScriptDriver driver(o, out);
        auto* store = dynamic_cast<SqlitePrefs*>(&driver.host().prefs());
        ASSERT_NE(store, nullptr);
        // No envelope and no ads: nothing but the shots writes.
        for (
            const char* line :
            {"ads none", "pref int FisrtTime 1", "pref str key_money 1000",
             R"(pref str MapData [{"Num":2,"Row":6,"Column":1,"HaveCoin":true},{"Num":4,"Row":6,"Column":3,"HaveCoin":true}])",
             "start", "seconds 2.5"})
            driver.execute(line);
        int merged = 0, paid = 0;
        for (int shot = 0; shot < 30; ++shot) {
            const long before = store->transactions();
            const int score = driver.state()["score"], coins = driver.state()["coin"];
            driver.execute("shoot " + std::to_string(shot * 3 % 5));
            EXPECT_EQ(store->transactions() - before, 1) << "shot " << shot;
            merged += driver.state()["score"] != score;
            paid += driver.state()["coin"] != coins;
        }
        EXPECT_GT(merged, 0);
        EXPECT_GT(paid, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
}

// A move that never ends (here its coin never lands: a hold that is never let go) holds the
// store back only for its own time; then it is ended as it stands with one error line, the
// writes after it are stored again, and the next shot is a move of its own.
TEST(ShotTransactionTest, AStuckMoveCostsOnlyItself) {
    ScriptDriver::forgetEarlierGames(); // this process has played other games before
    std::string tmpl = (std::filesystem::temp_directory_path() / "korrimo-stuck-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::filesystem::path dir = tmpl;
    std::ostringstream out;
    {
        GameOptions o;
        o.dataDir = dir.string();
        o.seed = 3;
        ScriptDriver driver(o, out);
        auto* store = dynamic_cast<SqlitePrefs*>(&driver.host().prefs());
        ASSERT_NE(store, nullptr);
        for (const char* line : {"ads none", "pref int FisrtTime 1", "start", "seconds 2.5"})
            driver.execute(line);
        GamePanel* panel = GamePanel::Existing();
        ASSERT_NE(panel, nullptr);
        const Vec2 at = panel->gameObject().rect().localToWorld().apply({float(panel->initX[2]), 0});
        driver.host().engine().input().press(at);
        driver.host().engine().input().release(at);
        driver.host().frame();
        ASSERT_TRUE(SaveManager::Instance().moveOpen());
        std::shared_ptr<void> stuck = SaveManager::Instance().holdMove();
        const double began = driver.host().engine().clock().time;

        auto waitUntil = [&](double seconds) {
            while (driver.host().engine().clock().time - began < seconds)
                driver.host().frame();
        };
        // A slow move is not cut short: until its time is up nothing of it, nor anything
        // written after it, is stored.
        waitUntil(SaveManager::STUCK_MOVE_SECONDS - 1);
        driver.execute("pref int key_probe 5");
        EXPECT_TRUE(SaveManager::Instance().moveOpen());
        EXPECT_EQ(store->groupDepth(), 1);
        EXPECT_GT(store->pendingCount(), 0u);

        waitUntil(SaveManager::STUCK_MOVE_SECONDS + 1);
        EXPECT_FALSE(SaveManager::Instance().moveOpen());
        EXPECT_EQ(store->groupDepth(), 0);
        EXPECT_EQ(store->pendingCount(), 0u);
        // The board as the player sees it is what was stored.
        const nlohmann::ordered_json shown = driver.state();
        ASSERT_TRUE(shown["map_data"].is_string());
        const nlohmann::json saved = nlohmann::json::parse(shown["map_data"].get<std::string>());
        size_t cells = 0;
        for (const auto& row : shown["board"])
            for (const auto& n : row)
                cells += n != 0;
        EXPECT_EQ(saved.size(), cells);
        EXPECT_GT(cells, 0u);
        for (const auto& e : saved)
            EXPECT_EQ(shown["board"][e["Row"].get<size_t>()][e["Column"].get<size_t>()].get<int>(),
                      e["Num"].get<int>());

        // The stale hold going later ends nothing; the next shot is stored by its own commit.
        stuck.reset();
        const long before = store->transactions();
        driver.execute("shoot 0");
        EXPECT_EQ(store->transactions() - before, 1);
        EXPECT_FALSE(SaveManager::Instance().moveOpen());
    }
    std::ifstream log(dir / "game.log");
    std::string line;
    std::vector<std::string> stuckLines;
    while (std::getline(log, line))
        if (line.find("did not end") != std::string::npos) stuckLines.push_back(line);
    ASSERT_EQ(stuckLines.size(), 1u);
    EXPECT_NE(stuckLines[0].find("a shot into column 2"), std::string::npos) << stuckLines[0];
    EXPECT_EQ(SqlitePrefs(dir / "prefs.db").getInt("key_probe"), 5);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace
} // namespace km::test
