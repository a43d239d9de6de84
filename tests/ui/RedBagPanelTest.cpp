/*
 * Drives the red envelope panel with clicks and counted frames, and checks its texts, the stored
 * balance, the ad requests and the stack of open views. The fixtures build on each other: the base
 * one loads the reward list, the ad one then launches the ads. A showing runs from show() to
 * BtnOpen and ends with BtnContinue to collect or BtnClose to give up; when a video is due,
 * sdk.close() has to come between the opening and the credit. The panel object is parked and
 * reused, so several tests check that one showing leaves nothing behind for the next.
 */
#include "ui/RedBagPanel.h"

#include "ui/PanelFixture.h"
#include "ui/WithDrawPanel.h"

namespace km::test {
namespace {

class RedBagPanelTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        twoTierList();
    }
    // Opens the envelope panel and lets its showing run (the view manager shows it a frame on).
    RedBagPanel& show() {
        RedBagPanel& panel = open<RedBagPanel>("RedBagPanel");
        frames(2);
        return panel;
    }
    // Asks for active in the whole hierarchy, so an element whose parent is switched off counts as
    // hidden even when its own flag is on.
    static bool visible(const RedBagPanel& panel, std::string_view name) {
        return child(panel, name).activeInHierarchy();
    }
};

TEST_F(RedBagPanelTest, TheFirstEnvelopeOpensWithoutAnAdAndCreditsTheTierForZero) {
    // A count other than 0, so that the reset made by the showing can be seen.
    GamePanel::mergeCount = 9;
    RedBagPanel& panel = show();
    EXPECT_EQ(GamePanel::mergeCount, 0);
    EXPECT_EQ(SoundMgr::takePlayedSounds(), std::vector<std::string>{"redCreate"});
    EXPECT_TRUE(visible(panel, "UnOpen"));
    EXPECT_FALSE(visible(panel, "HasOpen"));

    click(panel, "BtnOpen");
    EXPECT_TRUE(visible(panel, "HasOpen"));
    EXPECT_FALSE(visible(panel, "UnOpen"));
    // The balance goes from 0 to 0.30, which leaves 100 - 0.30 = 99.70 still to earn.
    EXPECT_EQ(textOf(panel, "rewardMoney"), "0.30");
    EXPECT_EQ(textOf(panel, "LeaveMoney"), "0.30元");
    EXPECT_EQ(textOf(panel, "NeedMoney"), "99.70");
    EXPECT_EQ(DataManager::getMoney(), yuan("0.3"));
    EXPECT_EQ(sdk.showRequests(PLACEMENT_B), 0);
    EXPECT_EQ(sdk.loadRequests(PLACEMENT_B), 0) << "no video is even asked about";
}

TEST_F(RedBagPanelTest, GiveUpAppearsTwoSecondsIntoEveryShowing) {
    RedBagPanel& panel = show(); // 2 frames in
    // With the 2 frames of show() this is frame 117, or 1.95 s, just short of the 2 s wait. The
    // next five frames reach 122, just past it.
    frames(115);
    EXPECT_FALSE(visible(panel, "BtnClose"));
    // Hidden must also mean out of the pointer's way: a press at the button's place has to reach
    // something else.
    EXPECT_NE(reachedAt(panel, "BtnClose"), &child(panel, "BtnClose"));
    frames(5);
    ASSERT_TRUE(visible(panel, "BtnClose"));
    EXPECT_EQ(reachedAt(panel, "BtnClose"), &child(panel, "BtnClose"));

    // Left within a second, then shown again: the earlier timer must not reveal it early.
    click(panel, "BtnClose");
    frames(1);
    ASSERT_TRUE(views().empty());
    RedBagPanel& again = open<RedBagPanel>("RedBagPanel");
    frames(2);
    click(again, "BtnOpen");
    click(again, "BtnContinue");
    frames(30);
    RedBagPanel& third = open<RedBagPanel>("RedBagPanel");
    EXPECT_EQ(&third, &panel) << "the panel is parked and reused";
    // A timer left over from the second showing would be at least 2 + 30 + 100 = 132 frames old
    // here and past its 2 s, while this showing is only 100 frames in.
    frames(100);
    EXPECT_FALSE(visible(third, "BtnClose"));
    // The second showing ended with the envelope opened, so these two checks show that the reused
    // panel goes back to its closed state.
    EXPECT_TRUE(visible(third, "UnOpen"));
    EXPECT_FALSE(visible(third, "HasOpen"));
    frames(25);
    EXPECT_TRUE(visible(third, "BtnClose"));
}

TEST_F(RedBagPanelTest, CollectingFliesTheAmountToTheMoneyWidgetAndClosesAtOnce) {
    GameScenes& screen = gameScreen();
    RedBagPanel& panel = show();
    click(panel, "BtnOpen");
    // Empties the sound list, so that the later checks see only what collecting plays.
    SoundMgr::takePlayedSounds();
    click(panel, "BtnContinue");
    EXPECT_TRUE(views().empty()) << "closed without waiting for the flight";

    GameObject& label = *screen.FlyMoney;
    Text& text = *label.getComponent<Text>();
    EXPECT_TRUE(label.activeSelf());
    EXPECT_EQ(label.rect().anchoredPosition, (Vec2{0, 0}));
    EXPECT_EQ(text.text, "0.30");
    EXPECT_FLOAT_EQ(text.color.a, 1);
    frames(30);
    EXPECT_TRUE(label.activeSelf());
    EXPECT_LT(text.color.a, 1);
    EXPECT_EQ(SoundMgr::takePlayedSounds(), std::vector<std::string>{"Click"});

    // Now 62 frames after the click, the flight is over. The sound list taken at frame 30 held
    // only the click, so redOpen belongs to the later part of the flight and not to its start.
    frames(32);
    EXPECT_FALSE(label.activeSelf());
    Vec2 landed = label.rect().worldPosition(), target = screen.MainMoneyFrame->rect().worldPosition();
    EXPECT_NEAR(landed.x, target.x, 0.5);
    EXPECT_NEAR(landed.y, target.y, 0.5);
    EXPECT_NEAR(text.color.a, 0, 1e-3);
    EXPECT_EQ(SoundMgr::takePlayedSounds(), std::vector<std::string>{"redOpen"});
}

// The limit applies to the amount under KEY_CURRENT_MONEY, not to the balance, which stands at a
// mere 0.30 when the second case is let through. Exactly 100 is enough, 99.99 is not.
TEST_F(RedBagPanelTest, WithdrawNeedsAHundredEarnedInThisGame) {
    struct Case {
        const char* earned;
        bool opensWithdraw;
    };
    for (const Case& c : {Case{"99.99", false}, Case{"100", true}}) {
        SCOPED_TRACE(c.earned);
        Tips::forgetLastText();
        setBalance("0");
        RedBagPanel& panel = show();
        click(panel, "BtnOpen");
        // Written after the opening, so that nothing the opening credits can shift the figure
        // under test.
        prefs.setString(DataManager::KEY_CURRENT_MONEY, c.earned);
        std::string reward = textOf(panel, "rewardMoney"), left = textOf(panel, "LeaveMoney");

        click(panel, "BtnWithDraw");
        frames(2);
        if (!c.opensWithdraw) {
            EXPECT_EQ(Tips::lastText(), std::optional<std::string>("余额不足"));
            EXPECT_EQ(views(), std::vector<std::string>{"RedBagPanel"});
        } else {
            EXPECT_EQ(Tips::lastText(), std::nullopt);
            ASSERT_EQ(views(), (std::vector<std::string>{"RedBagPanel", "WithDrawPanel"}));
            // Back from the withdraw panel, the envelope is as it was.
            click(*top<WithDrawPanel>(), "BtnClose");
            frames(1);
            EXPECT_EQ(views(), std::vector<std::string>{"RedBagPanel"});
            EXPECT_TRUE(visible(panel, "HasOpen"));
            EXPECT_EQ(textOf(panel, "rewardMoney"), reward);
            EXPECT_EQ(textOf(panel, "LeaveMoney"), left);
        }
        click(panel, "BtnContinue");
        frames(1);
    }
}

// The envelope for a balance above 0 is behind a rewarded video (placement B); give-ups are
// every `close_dialog`-th one behind an interstitial (placement A).
class RedBagPanelAdTest : public RedBagPanelTest {
protected:
    void SetUp() override {
        RedBagPanelTest::SetUp();
        launchAds();
    }
    // Together with the 2 frames of show() this waits 123 frames, past the 2 s at frame 120. The
    // final settle lets a due interstitial come up before the caller looks at sdk.showing(). A
    // failed ASSERT leaves only this helper, and the caller goes on.
    void giveUpAfterTwoSeconds(RedBagPanel& panel) {
        frames(121);
        ASSERT_TRUE(visible(panel, "BtnClose"));
        click(panel, "BtnClose");
        settle();
    }
};

TEST_F(RedBagPanelAdTest, LaterEnvelopesPayOnlyOnceTheVideoCloses) {
    struct Case {
        const char* balance;
        const char* reward;
        const char* left;
        const char* need;
    };
    // The balance before the credit picks the tier: 0.9 is under 1 and pays 0.30, giving 1.20 with
    // 98.80 to go, while 1.2 falls in the tier up to 5 and pays 0.20. From 102.3 the balance
    // reaches 102.50, and the need is shown as 100 - 102.50 = -2.50, not held at 0.
    for (const Case& c : {Case{"0.9", "0.30", "1.20元", "98.80"}, Case{"1.2", "0.20", "1.40元", "98.60"},
                          Case{"102.3", "0.20", "102.50元", "-2.50"}}) {
        SCOPED_TRACE(c.balance);
        // The reset comes before the new asset, so that no list read earlier stays in use. The
        // tier up to 1000 is there for the 102.3 case.
        RewardManager::ResetForTests();
        Resources::putMemoryAsset(RewardManager::REWARD_PATH,
                                  R"([{"reward": 0.3, "money": 1}, {"reward": 0.2, "money": 5},
                                      {"reward": 0.2, "money": 1000}])");
        setBalance(c.balance);
        ready(PLACEMENT_B);
        RedBagPanel& panel = show();
        click(panel, "BtnOpen");
        settle();
        ASSERT_EQ(sdk.showing(), PLACEMENT_B);
        EXPECT_EQ(DataManager::getMoney(), yuan(c.balance)) << "no credit before the video closes";
        EXPECT_TRUE(visible(panel, "UnOpen"));

        ASSERT_TRUE(sdk.close());
        settle();
        EXPECT_TRUE(visible(panel, "HasOpen"));
        EXPECT_FALSE(visible(panel, "UnOpen"));
        EXPECT_EQ(textOf(panel, "rewardMoney"), c.reward);
        EXPECT_EQ(textOf(panel, "LeaveMoney"), c.left);
        EXPECT_EQ(textOf(panel, "NeedMoney"), c.need);
        click(panel, "BtnContinue");
        frames(1);
    }
}

TEST_F(RedBagPanelAdTest, OpenWithoutAReadyVideoKeepsTheEnvelopeClosedAndStartsALoad) {
    ASSERT_TRUE(sdk.fail(PLACEMENT_B)); // no fill: nothing is pending any more
    settle();
    setBalance("0.9");
    RedBagPanel& panel = show();
    // Counted after the failed load, so the one extra request below can only come from the click.
    int loads = sdk.loadRequests(PLACEMENT_B);
    click(panel, "BtnOpen");
    settle();
    EXPECT_EQ(sdk.showRequests(PLACEMENT_B), 0);
    EXPECT_EQ(sdk.loadRequests(PLACEMENT_B), loads + 1);
    EXPECT_TRUE(visible(panel, "UnOpen"));
    EXPECT_EQ(DataManager::getMoney(), yuan("0.9"));

    giveUpAfterTwoSeconds(panel);
    EXPECT_TRUE(views().empty()) << "give-up still works";
}

TEST_F(RedBagPanelAdTest, GiveUpsShowAnInterstitialEveryCloseDialogTimes) {
    struct Case {
        const char* closeDialog;
        std::vector<int> withAd; // give-ups (1 to 9) that show the interstitial
    };
    // Give-up n is due an ad when n is a multiple of close_dialog, so 3 gives 3, 6 and 9. A value
    // of 0 means no ads at all, and both a missing config and the unreadable "two" act as 1, which
    // puts an ad on each give-up.
    for (const Case& c : {Case{"3", {3, 6, 9}}, Case{"0", {}}, Case{"", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
                          Case{"two", {1, 2, 3, 4, 5, 6, 7, 8, 9}}}) {
        SCOPED_TRACE(std::string("close_dialog ") + c.closeDialog);
        // The give-up count lives in the preferences and outlasts a showing, so without this the
        // second case would start at 10 instead of 1.
        prefs.setInt(DataManager::KEY_RED_BAG_CLOSE, 0);
        if (*c.closeDialog)
            HttpDataManager::saveConfig({"5", c.closeDialog});
        else
            prefs.deleteKey(HttpDataManager::KEY_CONFIG); // the default, "1"
        for (int n = 1; n <= 9; ++n) {
            SCOPED_TRACE(n);
            std::vector<std::string> filled = sdk.readyPlacements();
            // Give-ups without an ad leave the filled interstitial unused, so a new fill is needed
            // only after one has been shown.
            if (std::find(filled.begin(), filled.end(), PLACEMENT_A) == filled.end()) ready(PLACEMENT_A);
            int shows = sdk.showRequests(PLACEMENT_A);
            RedBagPanel& panel = show();
            giveUpAfterTwoSeconds(panel);
            bool expectAd = std::find(c.withAd.begin(), c.withAd.end(), n) != c.withAd.end();
            EXPECT_EQ(DataManager::getRedBagGiveUpNum(), n);
            if (!expectAd) {
                EXPECT_EQ(sdk.showRequests(PLACEMENT_A), shows);
                EXPECT_TRUE(views().empty());
                continue;
            }
            ASSERT_EQ(sdk.showing(), PLACEMENT_A);
            EXPECT_EQ(views(), std::vector<std::string>{"RedBagPanel"}) << "up while the interstitial plays";
            ASSERT_TRUE(sdk.close());
            settle();
            EXPECT_TRUE(views().empty());
        }
    }
}

TEST_F(RedBagPanelAdTest, AGiveUpDueAnAdClosesAtOnceWhenNoneIsReady) {
    HttpDataManager::saveConfig({"5", "1"});
    RedBagPanel& panel = show();
    giveUpAfterTwoSeconds(panel);
    EXPECT_EQ(sdk.showRequests(PLACEMENT_A), 0);
    EXPECT_TRUE(views().empty());
}

// The interstitial closes late, when another panel is on top: only the envelope's own showing
// may be closed by it.
TEST_F(RedBagPanelAdTest, ALateInterstitialCloseLeavesOtherPanelsAlone) {
    HttpDataManager::saveConfig({"5", "1"});
    // The lowest earned amount that lets BtnWithDraw open the withdraw panel further down.
    prefs.setString(DataManager::KEY_CURRENT_MONEY, "100");
    ready(PLACEMENT_A);
    RedBagPanel& panel = show();
    click(panel, "BtnOpen");
    giveUpAfterTwoSeconds(panel);
    ASSERT_EQ(sdk.showing(), PLACEMENT_A);
    click(panel, "BtnWithDraw"); // the other buttons keep working
    frames(2);
    ASSERT_EQ(views(), (std::vector<std::string>{"RedBagPanel", "WithDrawPanel"}));

    ASSERT_TRUE(sdk.close());
    settle();
    // When the interstitial ends, the withdraw panel is the top view. Closing whatever is on top
    // would take that panel away, so both views have to remain.
    EXPECT_EQ(views(), (std::vector<std::string>{"RedBagPanel", "WithDrawPanel"}));
}

} // namespace
} // namespace km::test
