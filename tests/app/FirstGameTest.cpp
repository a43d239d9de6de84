// A whole first game on the real app, headless, through the same commands scripts use.
#include "GameFixture.h"

#include "engine/Components.h"
#include "engine/headless/HeadlessDevice.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace km::test {
namespace {

using J = nlohmann::ordered_json;

class FirstGameTest : public GameTest {
protected:
    static bool has(const J& list, const std::string& what) {
        for (const J& v : list)
            if (v == what) return true;
        return false;
    }
    std::string top() {
        J views = state()["views"];
        return views.empty() ? "" : views.back().get<std::string>();
    }
    int blocks() {
        int n = 0;
        J board = state()["board"]; // a copy: the state is a temporary
        for (const J& row : board)
            for (const J& c : row)
                n += c.get<int>() != 0;
        return n;
    }
};

TEST_F(FirstGameTest, LoadingBarFillsInFourStepsThenTheGameScreenOpens) {
    boot();
    run("start\nframes 2");
    EXPECT_EQ(state()["views"], J::array({"LoadingScenes"}));
    GameObject* bar = driver->host().engine().find("loaded");
    ASSERT_NE(bar, nullptr);
    // The pointer is used only while the loading screen is up; it is not read again once the last
    // step has opened the game screen.
    Image* fill = bar->getComponent<Image>();
    std::vector<float> seen{fill->fillAmount};
    for (int step = 0; step < 3; ++step) {
        run("seconds 0.5");
        seen.push_back(fill->fillAmount);
    }
    // Exact comparison works here because quarters have exact float values. The first entry was
    // read before any step, the other three after half a second each.
    EXPECT_EQ(seen, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f}));
    run("seconds 0.5\nframes 2");
    EXPECT_EQ(state()["views"], J::array({"GameScenes"}));
    GameObject* hand = driver->host().engine().find("Shou");
    EXPECT_NE(hand, nullptr) << "the tutorial hand shows in the first game";
}

// One continuous game: each part builds on the board, coins and score that the part before it
// left, so the order of the parts cannot be changed.
TEST_F(FirstGameTest, FirstGamePlaysFromStartUpToALostGame) {
    boot();
    run("start\nseconds 2.5");
    J s = state();
    EXPECT_EQ(s["ready"], 2);
    EXPECT_EQ(s["reserve"], 2);
    EXPECT_EQ(s["ticks"], 1) << "the vibration switch gives one pulse when the screen starts";

    // The first shot merges nothing: the free first envelope opens.
    run("shoot 2");
    s = state();
    EXPECT_EQ(s["board"][6][2], 2);
    EXPECT_TRUE(has(s["sounds"], "Shoot"));
    EXPECT_EQ(top(), "RedBagPanel");
    run("tap BtnOpen\nframes 1\ntap BtnContinue\nframes 2");
    s = state();
    EXPECT_NE(s["money"], "0.00");
    EXPECT_EQ(top(), "GameScenes");
    ASSERT_FALSE(s["map_data"].is_null());

    // Two equal blocks in a column merge upwards with sound, tick and score.
    run("shoot 2");
    s = state();
    // The second 2 stops below the first at row 6 and row 5; they join into one 4 in row 6, and
    // row 5 is empty again.
    EXPECT_EQ(s["board"][6][2], 4);
    EXPECT_EQ(s["board"][5][2], 0);
    EXPECT_EQ(s["score"], 8);
    EXPECT_TRUE(has(s["sounds"], "OnMerge"));
    EXPECT_GE(s["ticks"].get<int>(), 1);

    // Pause and return: a new game, the best score kept.
    run("tap BtnPause\nframes 10\ntap BtnReturn\nframes 2");
    s = state();
    EXPECT_EQ(blocks(), 0);
    EXPECT_EQ(s["score"], 0);
    // 8 is the score the single merge gave in the game just left.
    EXPECT_EQ(s["best"], 8);

    // Items: buy a hammer, smash a block with it.
    run("shoot 0\nshoot 1");
    // Read before the purchase, because the price is checked only as a drop in coins.
    int coinsBefore = state()["coin"];
    run("tap BtnHammer\nframes 15\ntap BtnBuyHammer\nframes 1");
    s = state();
    EXPECT_EQ(s["hammer"], 2);
    EXPECT_LT(s["coin"].get<int>(), coinsBefore);
    // The purchase leaves the hammer in use, so the next tap on a block smashes it; prop goes back
    // to 0 afterwards and the hammer count falls from 2 to 1.
    EXPECT_EQ(s["prop"], 1);
    int before = blocks();
    std::string cell;
    J board = state()["board"];
    // Takes the first occupied cell from the top row down, so the test does not depend on where
    // the two shots came to rest.
    for (int r = 0; r < 7 && cell.empty(); ++r)
        for (int c = 0; c < 5 && cell.empty(); ++c)
            if (board[r][c] != 0) cell = std::to_string(r) + " " + std::to_string(c);
    ASSERT_FALSE(cell.empty());
    run("tap-block " + cell + "\nsettle");
    s = state();
    EXPECT_EQ(s["hammer"], 1);
    EXPECT_EQ(s["prop"], 0);
    EXPECT_EQ(blocks(), before - 1);

    // Shots until the board is full; envelopes on the way are given up.
    for (int shot = 0; shot < 400 && top() != "LosePanel"; ++shot) {
        if (top() == "RedBagPanel") {
            // Giving up may show an interstitial first; the panel closes when it does.
            run("seconds 2.1\ntap BtnClose\nseconds 2.5");
            continue;
        }
        run("shoot " + std::to_string(shot % 5));
    }
    ASSERT_EQ(top(), "LosePanel");
    // 7 rows of 5 columns, so no cell is empty.
    EXPECT_EQ(blocks(), 35);
    EXPECT_TRUE(state()["map_data"].is_null()) << "a lost game keeps no saved board";
}

// The script switches sound and vibration off in the pause menu, closes it, earns money from the
// envelope and places blocks, so each value compared later has been changed from its starting
// state.
TEST_F(FirstGameTest, SwitchesAndTheBoardSurviveARestartOnTheSameDataFolder) {
    boot();
    run("start\nseconds 2.5\ntap BtnPause\nframes 10\ntap BtnSound\ntap BtnShake\ntap BtnPause\nframes "
        "10\nshoot 1\nframes 3\ntap BtnOpen\nframes 1\ntap BtnContinue\nframes 2\nshoot 3\nfocus-lost");
    J before = state();
    // boot() creates the new driver before the assignment destroys the old one, so without this
    // reset two of them would be alive on the same data folder.
    driver.reset();
    boot();
    run("start\nseconds 2.5");
    J after = state();
    EXPECT_EQ(after["board"], before["board"]);
    // With the switch on, starting the screen gives one pulse, as the first game shows, so 0 means
    // that the setting was read back.
    EXPECT_EQ(after["ticks"], 0) << "vibration stayed off";
    run("shoot 0");
    EXPECT_TRUE(state()["sounds"].empty()) << "sound stayed off";
    EXPECT_EQ(after["money"], before["money"]);
}

} // namespace
} // namespace km::test
