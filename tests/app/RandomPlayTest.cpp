// Many games of random input on the real app: whatever the player does, the game keeps its
// invariants and never fails.
#include "app/ScriptDriver.h"

#include "gameplay/Block.h"
#include "gameplay/GamePanel.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace km::test {
namespace {

using J = nlohmann::ordered_json;

// Every button a player can reach, plus shots, block taps and the app losing focus.
const char* const kButtons[] = {"BtnPause",       "BtnReturn",    "BtnSound",        "BtnShake",
                                "BtnHammer",      "BtnHand",      "BtnBuyHammer",    "BtnBuyHand",
                                "BtnCloseHammer", "BtnCloseHand", "BtnOpen",         "BtnClose",
                                "BtnContinue",    "BtnWithDraw",  "BtnWithDrawList", "BtnReborn",
                                "BtnNoThanks",    "BtnReplay",    "MainMoney"};

class RandomPlayTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RandomPlayTest, InvariantsHoldUnderRandomInput) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korrimo-random-XXXXXX").string();
    std::string dir = mkdtemp(tmpl.data());
    std::ostringstream out;
    std::mt19937 rng(GetParam());
    {
        GameOptions o;
        o.dataDir = dir;
        o.seed = GetParam();
        ScriptDriver driver(o, out);
        driver.execute("pref int key_coin 400");
        driver.execute("start");
        driver.execute("seconds 2.5");
        for (int step = 0; step < 250; ++step) {
            int pick = int(rng() % 10);
            try {
                if (pick < 5) {
                    driver.execute("shoot " + std::to_string(rng() % 5));
                } else if (pick < 8) {
                    driver.execute(std::string("tap ") + kButtons[rng() % std::size(kButtons)]);
                    driver.execute("frames " + std::to_string(1 + rng() % 40));
                } else if (pick == 8) {
                    driver.execute("tap-block " + std::to_string(rng() % 7) + " " +
                                   std::to_string(rng() % 5));
                    driver.execute("frames 30");
                } else {
                    driver.execute(rng() % 4 == 0 ? "focus-lost" : "seconds 1");
                }
            } catch (const ScriptError& e) {
                // A button that is not on screen or an empty cell: the player could not do that.
                // A board that never settles again is a stuck game and fails here.
                std::string what = e.what();
                ASSERT_TRUE(what.find("no active element") != std::string::npos ||
                            what.find("no block in that cell") != std::string::npos)
                    << "step " << step << ": " << what;
            }
            J s = driver.state();
            int count = 0;
            J board = s["board"];
            for (const J& row : board)
                for (const J& cell : row) {
                    int n = cell.get<int>();
                    if (n == 0) continue;
                    ++count;
                    ASSERT_TRUE(n >= 2 && (n & (n - 1)) == 0) << "not a power of two: " << n;
                }
            ASSERT_LE(count, 35);
            if (GamePanel* panel = GamePanel::Existing()) {
                std::vector<Block*> blocks;
                panel->gameObject().getComponentsInChildren(blocks, false);
                ASSERT_EQ(size_t(count), blocks.size()) << "two blocks share a cell";
            }
            ASSERT_GE(s["hammer"].get<int>(), 0);
            ASSERT_GE(s["hand"].get<int>(), 0);
            ASSERT_GE(s["coin"].get<int>(), 0);
        }
        driver.execute("quit");
    }
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomPlayTest, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

} // namespace
} // namespace km::test
