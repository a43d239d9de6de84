// The end of a game through the driver: the lose panel's offer, a revival behind an ad, and
// ads that misbehave.
#include "GameFixture.h"

#include "engine/Components.h"
#include "engine/Engine.h"
#include "platform/settings.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace km::test {
namespace {

using J = nlohmann::ordered_json;

// 34 blocks with no two equal neighbours and the cell (row 0, column 0) free. The numbers
// are far above anything a draw gives, so the last shot cannot merge.
std::string nearlyFullBoard() {
    J list = J::array();
    for (int r = 6; r >= 0; --r)
        for (int c = 0; c < 5; ++c) {
            if (r == 0 && c == 0) continue;
            list.push_back(
                {{"Num", 1 << (8 + (r + 2 * c) % 5)}, {"Row", r}, {"Column", c}, {"HaveCoin", false}});
        }
    return list.dump();
}

class LostGameTest : public GameTest {
protected:
    LostGameTest() {
        boot(11);
        run("ads manual\npref int FisrtTime 1\npref int key_current_score 120\npref str MapData " +
            nearlyFullBoard());
        run("start\nseconds 2.5\nshoot 0\nframes 1");
    }
    std::string countdown() {
        GameObject* text = driver->host().engine().find("CountDown");
        return text && text->getComponent<Text>() ? text->getComponent<Text>()->text : "";
    }
    int blocks() {
        J board = state()["board"];
        int n = 0;
        for (const J& row : board)
            for (const J& c : row)
                n += c.get<int>() != 0;
        return n;
    }
    std::string placementB() { return Settings::get().adNewInterstitial; }
};

TEST_F(LostGameTest, TheFullBoardOpensTheLosePanelWithItsCountdown) {
    J s = state();
    ASSERT_EQ(s["views"].back(), "LosePanel");
    EXPECT_EQ(blocks(), 35);
    EXPECT_TRUE(s["map_data"].is_null());
    EXPECT_EQ(countdown(), "9");
}

TEST_F(LostGameTest, RevivalWaitsForTheAdAndThenClearsTheBottomThreeRows) {
    // Nothing loaded yet: the button only starts a load.
    run("tap BtnReborn\nframes 1");
    EXPECT_EQ(state()["views"].back(), "LosePanel");
    EXPECT_TRUE(state()["ad_showing"].is_null());
    run("ad fill " + placementB() + "\nframes 1\ntap BtnReborn\nframes 1");
    J s = state();
    EXPECT_EQ(s["ad_showing"], placementB());
    std::string shown = countdown();
    run("frames 120");
    EXPECT_EQ(countdown(), shown) << "the offer stands still under a full-screen ad";
    run("ad close\nframes 3");
    s = state();
    EXPECT_EQ(s["views"].back(), "GameScenes");
    EXPECT_EQ(blocks(), 20);
    for (int r = 0; r <= 2; ++r)
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(s["board"][r][c], 0);
    EXPECT_EQ(s["score"], 120);
    EXPECT_FALSE(s["map_data"].is_null());
}

TEST_F(LostGameTest, AnAdThatFailsToShowLeavesTheOfferToRunOutAndTheGamePlayable) {
    run("tap BtnReborn\nad fill " + placementB() + "\nframes 1\nad show-fail\ntap BtnReborn\nframes 1");
    EXPECT_TRUE(state()["ad_showing"].is_null());
    // The offer runs out in the end and the result stays on screen.
    run("frames 520");
    J s = state();
    EXPECT_EQ(s["views"].back(), "LosePanel");
    EXPECT_EQ(blocks(), 0);
    EXPECT_EQ(s["best"], 120);
    run("tap BtnReplay\nframes 2\nshoot 2");
    s = state();
    EXPECT_EQ(s["views"].back(), "GameScenes");
    EXPECT_EQ(blocks(), 1);
}

TEST_F(LostGameTest, QuittingWithThePanelOpenRecordsTheBestAndKeepsNoBoard) {
    run("quit");
    boot(0);
    run("start\nseconds 2.5");
    J s = state();
    EXPECT_EQ(s["best"], 120);
    EXPECT_EQ(s["score"], 0);
    EXPECT_TRUE(s["map_data"].is_null());
    EXPECT_EQ(blocks(), 0);
}

// Whichever way the player leaves a lost game, it ends the same: its score is the best, and
// the next game, in this run or after a restart, starts empty with no score.
TEST_F(LostGameTest, ALostGameEndsTheSameWayWhicheverPathThePlayerTakes) {
    struct Case {
        const char* name;
        const char* script; // with the lose panel up
        bool restart;       // then the app starts again from the data folder
        bool quits;         // the app quits (its quit handlers run) rather than dies
    } cases[] = {
        {"replay during the offer", "tap BtnReplay\nframes 2", false, false},
        {"replay after declining", "tap BtnNoThanks\nframes 2\ntap BtnReplay\nframes 2", false, false},
        {"replay after the offer ran out", "frames 520\ntap BtnReplay\nframes 2", false, false},
        {"declined", "tap BtnNoThanks\nframes 2", true, true},
        {"quit during the offer", "frames 30", true, true},
        {"killed during the offer", "frames 30", true, false},
        {"killed after declining", "tap BtnNoThanks\nframes 2", true, false},
        {"killed after focus loss", "focus-lost\nframes 2", true, false},
        {"killed while the revival ad shows", "ad fill all\nframes 1\ntap BtnReborn\nframes 30", true, false},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!first) {
            // A fresh loss from the same fixture board.
            driver.reset();
            std::filesystem::remove_all(dataDir);
            std::filesystem::create_directories(dataDir);
            boot(11);
            run("ads manual\npref int FisrtTime 1\npref int key_current_score 120\npref str MapData " +
                nearlyFullBoard());
            run("start\nseconds 2.5\nshoot 0\nframes 1");
        }
        first = false;
        ASSERT_EQ(state()["views"].back(), "LosePanel");
        run(c.script);
        if (c.restart) {
            if (c.quits) run("quit");
            boot(12); // drops the game first: without a quit this is the process dying, no handler runs
            run("ads manual\nstart\nseconds 2.5");
        }
        J s = state();
        EXPECT_EQ(s["views"].back(), "GameScenes");
        EXPECT_EQ(s["best"], 120) << "the lost game's score is recorded";
        EXPECT_EQ(s["score"], 0) << "the new game starts without it";
        EXPECT_EQ(blocks(), 0);
        EXPECT_TRUE(s["map_data"].is_null());
        run("shoot 2\nshoot 2");
        s = state();
        EXPECT_GE(blocks(), 1);
        EXPECT_LT(s["score"].get<int>(), 120) << "no score carried into the new board";
        EXPECT_EQ(s["best"], 120);
    }
}

} // namespace
} // namespace km::test
