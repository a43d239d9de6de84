/*
 * Plays the end of a lost game: the panel shows the result and offers a revival for a limited
 * time, and the tests follow each way out of that offer. Declining, running out of time and
 * quitting the app all end the game, which empties the board or its save, zeroes the current score
 * and keeps the better of the two scores as the best. Watching the ad to its end keeps the game
 * and its score and removes the lowest rows. The stored values, the block pool and the view
 * manager are shared by panel and board, so the tests check them as well as the labels.
 */
#include "ui/LosePanel.h"

#include "ui/PanelFixture.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace km::test {
namespace {

class LosePanelTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        // Needs the canvas that the base has just created, and has to come before lose(), which
        // places blocks on this board.
        buildBoard();
    }

    // A lost game: the board full, this game's score, coins and money, and a best score.
    LosePanel& lose(int score, int best) {
        // The board has 7 rows of 5, so this places 35 blocks, the count the tests below expect.
        fillFromTop(GameConstant::ROW * GameConstant::COLUMN);
        prefs.setInt(DataManager::KEY_HIGH_SCORE, best);
        prefs.setInt(DataManager::KEY_CURRENT_SCORE, score);
        prefs.setInt(DataManager::KEY_CURRENT_COIN, 7);
        prefs.setString(DataManager::KEY_CURRENT_MONEY, "3.5");
        // The values are stored before the panel opens because it starts on the next frame; a test
        // has to run a frame before it reads the labels.
        return open<LosePanel>("LosePanel");
    }
};

TEST_F(LosePanelTest, ShowsThisGamesResultAndTheBestBeforeIt) {
    LosePanel& panel = lose(1234, 5000);
    frames(1);
    EXPECT_EQ(textOf(panel, "CurrentScore"), "1234");
    EXPECT_EQ(textOf(panel, "MaxScore"), "5000");
    EXPECT_EQ(textOf(panel, "Coin"), "7");
    EXPECT_EQ(textOf(panel, "Money"), "3.50");
}

// One fixed step of 0.02 s per frame, whatever the frame lasted (these frames are 1/60 s).
TEST_F(LosePanelTest, CountdownStepsOncePerFrameAndEndsTheOfferOnFrame500Once) {
    LosePanel& panel = lose(120, 100);
    struct Seen {
        int frame;
        const char* shown;
        float fill;
    };
    // The offer lasts 500 steps of 0.02 s, which is 10 s. The number is the whole seconds left and
    // the fill is the share left: frame 50 leaves 9.00 s, so "9" and 0.9; frame 51 leaves 8.98 s,
    // so "8" and 0.898.
    const Seen table[] = {{1, "9", 0.998f}, {50, "9", 0.9f},    {51, "8", 0.898f},
                          {450, "1", 0.1f}, {451, "0", 0.098f}, {499, "0", 0.002f}};
    int at = 0;
    for (const Seen& s : table) {
        // Frames are counted from the opening, so only the difference is run, 49 between the first
        // two entries. The table has to stay in rising order.
        frames(s.frame - at);
        at = s.frame;
        SCOPED_TRACE(s.frame);
        EXPECT_EQ(panel.CountDown->text, s.shown);
        // One frame moves the fill by 0.002, so this tolerance absorbs float rounding but still
        // catches a countdown that is one frame off.
        EXPECT_NEAR(panel.OutCircle->fillAmount, s.fill, 1e-4);
        EXPECT_NEAR(panel.InCircle->fillAmount, s.fill, 1e-4);
        EXPECT_TRUE(panel.RebornUI->activeSelf());
    }
    ASSERT_EQ(shownBlocks().size(), 35u);

    frames(1); // the 500th
    EXPECT_FALSE(panel.RebornUI->activeSelf());
    EXPECT_TRUE(shownBlocks().empty());
    EXPECT_EQ(DataManager::getHighScore(), 120);
    EXPECT_EQ(DataManager::getCurrentScore(), 0);
    EXPECT_FLOAT_EQ(panel.RemainingTime, LosePanel::OFFER_SECONDS);

    // The result stays up; nothing runs out a second time.
    DataManager::addCurrentScore(40);
    // More than the 500 frames of a whole offer: a countdown that started again would end within
    // them and set the 40 back to 0.
    frames(800);
    EXPECT_EQ(DataManager::getCurrentScore(), 40);
    EXPECT_EQ(views(), std::vector<std::string>{"LosePanel"});
}

// The tallest band of the card that nothing shown covers, in card units.
float tallestBlankBand(const GameObject& card) {
    std::vector<std::pair<float, float>> spans; // bottom, top
    for (size_t i = 0; i < card.childCount(); ++i) {
        const GameObject* c = card.child(i);
        if (!c->activeSelf()) continue;
        const float y = c->rect().anchoredPosition.y, h = c->rect().sizeDelta.y;
        spans.emplace_back(y - h / 2, y + h / 2);
    }
    // Pairs sort by their bottom edge first, which the sweep below relies on.
    std::sort(spans.begin(), spans.end());
    const float half = card.rect().sizeDelta.y / 2;
    float reached = -half, tallest = 0;
    for (auto [lo, hi] : spans) {
        // For a span that overlaps what is already covered the difference is negative, and the
        // maximum ignores it.
        tallest = std::max(tallest, lo - reached);
        // Keeps the highest top so far, since a short element lying inside a taller one must not
        // pull the mark back down.
        reached = std::max(reached, hi);
    }
    return std::max(tallest, half - reached);
}

TEST_F(LosePanelTest, TheCardClosesUpAroundTheResultOnceTheOfferIsGone) {
    LosePanel& panel = lose(120, 100);
    frames(2);
    GameObject& card = *panel.RebornUI->parent();
    // Copied before the click, because the click resizes the card and the position is compared
    // afterwards.
    const Vec2 centre = card.rect().worldPosition();
    const float before = card.rect().sizeDelta.y;
    click(panel, "BtnNoThanks");

    EXPECT_LE(tallestBlankBand(card), LosePanel::CARD_MARGIN + 1);
    EXPECT_LT(card.rect().sizeDelta.y, before);
    EXPECT_EQ(card.rect().worldPosition(), centre) << "the card stays where it was";
    const RectTransform& replay = child(panel, "BtnReplay").rect();
    const RectTransform& money = child(panel, "MoneyBox").rect();
    // Positions are centres and y grows upwards, so this is the bottom edge of the money box minus
    // the top edge of the button.
    EXPECT_NEAR((money.anchoredPosition.y - money.sizeDelta.y / 2) -
                    (replay.anchoredPosition.y + replay.sizeDelta.y / 2),
                LosePanel::RESULT_GAP, 0.01f)
        << "replay sits right under the result";
    EXPECT_EQ(reachedAt(panel, "BtnReplay"), &child(panel, "BtnReplay"));
}

TEST_F(LosePanelTest, DecliningRecordsTheBestOnlyWhenNotLowerAndUncoversReplay) {
    struct Case {
        int score, best, expectedBest;
    };
    // Higher, lower and equal to the best. Each pass ends by pressing replay, which closes the
    // panel, so the next one starts with no view open.
    for (const Case& c : {Case{120, 100, 120}, Case{80, 100, 100}, Case{100, 100, 100}}) {
        SCOPED_TRACE(c.score);
        LosePanel& panel = lose(c.score, c.best);
        frames(2);
        EXPECT_NE(reachedAt(panel, "BtnReplay"), &child(panel, "BtnReplay"))
            << "replay is meant for after the offer";
        EXPECT_EQ(reachedAt(panel, "BtnNoThanks"), &child(panel, "BtnNoThanks"));

        // Drops the sounds recorded so far, so that the check below sees just what this click
        // played.
        SoundMgr::takePlayedSounds();
        click(panel, "BtnNoThanks");
        EXPECT_FALSE(panel.RebornUI->activeSelf());
        EXPECT_TRUE(shownBlocks().empty());
        EXPECT_EQ(DataManager::getHighScore(), c.expectedBest);
        EXPECT_EQ(DataManager::getCurrentScore(), 0);
        EXPECT_EQ(DataManager::getCurrentCoin(), 0);
        EXPECT_TRUE(DataManager::getCurrentMoney().isZero());
        EXPECT_EQ(SoundMgr::takePlayedSounds(), std::vector<std::string>{"Click"});
        EXPECT_EQ(reachedAt(panel, "BtnReplay"), &child(panel, "BtnReplay"));

        click(panel, "BtnReplay");
        frames(1);
        EXPECT_TRUE(views().empty());
    }
}

TEST_F(LosePanelTest, ReplayStartsANewGameAndTheNextLossGetsAFreshPanel) {
    // Raised far above the starting value, so that the 16 expected after replay shows it was
    // reset.
    gm->setMaxNumInScene(256);
    LosePanel& first = lose(50, 0);
    // The panel is destroyed when it closes, so the reference above must not be used after that;
    // this handle can still be asked whether it is alive.
    Weak<LosePanel> firstAlive(&first);
    // Uses up 2 s of the offer. The second panel showing "9" after one frame therefore proves a
    // new countdown, as a continued one would show less.
    frames(100);
    click(first, "BtnNoThanks");
    click(first, "BtnReplay");
    EXPECT_EQ(gm->maxNumInScene(), 16);
    EXPECT_NE(gm->ReadyBlock(), nullptr);
    EXPECT_NE(gm->ReserveBlock(), nullptr);
    EXPECT_TRUE(board->canClick);
    frames(1);
    EXPECT_TRUE(views().empty());

    EXPECT_FALSE(firstAlive) << "not parked: destroyed on close";
    LosePanel& second = lose(30, 50);
    frames(1);
    EXPECT_EQ(second.CountDown->text, "9");
    EXPECT_TRUE(second.RebornUI->activeSelf());
    EXPECT_EQ(textOf(second, "MaxScore"), "50");
}

// The app quits while the panel is up; the game manager saves the board on quit as well,
// before or after the panel. The board here is one the saver would keep, so the order matters.
TEST_F(LosePanelTest, QuittingWithThePanelOpenLeavesNoBoardAndEndsTheGame) {
    for (bool managerFirst : {true, false}) {
        SCOPED_TRACE(managerFirst ? "game manager quits first" : "game manager quits last");
        ObjectPoolManager::Instance()->UnSpawnAll();
        fillFromTop(GameConstant::MAX_SAVED_BLOCKS);
        SaveManager::Instance().SaveMap();
        // Confirms there is a saved board to lose; without it the later check for none would pass
        // even if the quit did nothing.
        ASSERT_EQ(savedBlocks(), GameConstant::MAX_SAVED_BLOCKS);
        prefs.setInt(DataManager::KEY_HIGH_SCORE, 100);
        prefs.setInt(DataManager::KEY_CURRENT_SCORE, 300);
        open<LosePanel>("LosePanel");
        frames(2);

        // Exactly one game manager hears the quit: the fixture's, registered before the
        // panel, or one made after it.
        GameManager* saver = gm;
        // The fixture keeps its manager disabled. In the second pass it stays so, and a manager
        // created after the panel takes its place, which reverses the order in which the two hear
        // the quit.
        if (managerFirst)
            gm->setEnabled(true);
        else
            saver = &engine->createObject("LateGameManager").addComponent<GameManager>();
        engine->sendQuit();

        EXPECT_EQ(savedBlocks(), -1);
        EXPECT_FALSE(prefs.hasKey(SaveManager::KEY_MAP_DATA));
        EXPECT_EQ(DataManager::getCurrentScore(), 0);
        EXPECT_EQ(DataManager::getHighScore(), 300);

        // Puts back the single disabled manager, so that the next pass again has exactly one
        // listener.
        if (managerFirst)
            saver->setEnabled(false);
        else
            saver->gameObject().destroy();
        UIManager::Instance().closeTopView();
        frames(1);
    }
}

class LosePanelAdTest : public LosePanelTest {
protected:
    void SetUp() override {
        LosePanelTest::SetUp();
        // Makes the SDK's load requests pending, and ready() and fail() in the tests below need
        // one to act on.
        launchAds();
    }
};

TEST_F(LosePanelAdTest, RevivalClearsTheThreeLowestRowsAfterTheAdClosesAndSavesTheRest) {
    ready(PLACEMENT_B);
    LosePanel& panel = lose(640, 900);
    frames(2);
    click(panel, "BtnReborn");
    settle();
    ASSERT_EQ(sdk.showing(), PLACEMENT_B);
    EXPECT_EQ(shownBlocks().size(), 35u) << "nothing changes while the ad plays";

    ASSERT_TRUE(sdk.close());
    settle(); // the close arrives on the SDK's thread and is handed to this one
    // Rows count from the bottom, so rows 0 to 2 lose 15 of the 35 blocks and the upper four rows
    // keep 20. The same 20 must be in the save, or a restart would bring back another board.
    EXPECT_EQ(blocksInRows(0, 2), 0);
    EXPECT_EQ(blocksInRows(3, 6), 20);
    EXPECT_EQ(shownBlocks().size(), 20u);
    EXPECT_EQ(savedBlocks(), 20);
    // The game goes on, so its score is kept, unlike after declining.
    EXPECT_EQ(DataManager::getCurrentScore(), 640);
    EXPECT_EQ(DataManager::getHighScore(), 900);
    frames(1);
    EXPECT_TRUE(views().empty());
}

TEST_F(LosePanelAdTest, ReviveWithoutAReadyAdOnlyStartsALoadAndTheOfferRunsOn) {
    ASSERT_TRUE(sdk.fail(PLACEMENT_B)); // no fill: nothing is pending any more
    settle();
    LosePanel& panel = lose(10, 0);
    frames(10);
    // Launching has already made requests for this placement, so the click is measured against the
    // count before it.
    int loadsBefore = sdk.loadRequests(PLACEMENT_B);
    click(panel, "BtnReborn");
    settle();
    EXPECT_EQ(sdk.showRequests(PLACEMENT_B), 0);
    EXPECT_EQ(sdk.loadRequests(PLACEMENT_B), loadsBefore + 1);
    // Read after settling, so that exactly the five frames below, 0.1 s, lie between the two
    // readings.
    float left = panel.RemainingTime;
    frames(5);
    EXPECT_NEAR(panel.RemainingTime, left - 5 * 0.02f, 1e-4);
    EXPECT_TRUE(panel.RebornUI->activeSelf());
    EXPECT_EQ(shownBlocks().size(), 35u);
    EXPECT_EQ(views(), std::vector<std::string>{"LosePanel"});
}

// The countdown keeps running under the ad; if it runs out first, that game is over and the
// ad's close must not revive an emptied board or close the result.
TEST_F(LosePanelAdTest, AnOfferThatRanOutUnderTheAdIsNotRevivedWhenItCloses) {
    ready(PLACEMENT_B);
    LosePanel& panel = lose(70, 10);
    frames(2);
    click(panel, "BtnReborn");
    settle();
    ASSERT_EQ(sdk.showing(), PLACEMENT_B);
    // A whole offer's worth of frames, so it runs out however much was left when the ad opened.
    frames(500);
    ASSERT_FALSE(panel.RebornUI->activeSelf());

    ASSERT_TRUE(sdk.close());
    settle();
    frames(1);
    EXPECT_EQ(views(), std::vector<std::string>{"LosePanel"});
    EXPECT_TRUE(shownBlocks().empty());
    // The best was recorded when the offer ran out: 70 beats the stored 10.
    EXPECT_EQ(DataManager::getHighScore(), 70);
}

} // namespace
} // namespace km::test
