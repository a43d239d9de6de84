/*
 * Runs the whole game screen on a headless device and checks its start, layout, pause page,
 * switches, new game, coin flight and items. A test writes the stored values it needs, opens the
 * screen, then acts through clicks, presses or the screen's own Do methods and steps frames to
 * follow the fades. What comes out is read from the shown objects, the preferences, DataManager
 * and the played sounds. Stored values and replaced assets have to be in place before the screen
 * opens, because its start reads them.
 */
#include "ui/GameScenes.h"

#include "ui/ComboMark.h"

#include "GameScreenFixture.h"
#include "gameplay/BlockTemplate.h"
#include "tables/TemplateMgr.h"

#include "economy/DataManager.h"
#include "gameplay/Block.h"
#include "platform/settings.h"
#include <cmath>

#include <cmath>
#include <stdexcept>

namespace km::test {
namespace {

// Where an object sits on the screen: the game screen is scaled, so a few ulps may differ.
void expectAt(const GameObject& o, Vec2 at) {
    const Vec2 is = o.rect().worldPosition();
    EXPECT_NEAR(is.x, at.x, 0.01f) << o.name();
    EXPECT_NEAR(is.y, at.y, 0.01f) << o.name();
}

// Tells whether a tap on the board can shoot: the count is 0 while an item's mode is on. Comparing
// it before and after a mode also shows handlers that were given back twice.
size_t shootListeners(GamePanel& board) {
    return board.gameObject().getComponent<PointerEvents>()->listenerCount();
}

// An object without a Graphic gives -1, which equals neither 0 nor 1, so a check for a fully
// hidden or fully shown object fails on it.
float alphaOf(GameObject& o) {
    if (auto* g = o.getComponent<Graphic>()) return g->color.a;
    return -1;
}

// ---- start ----

struct StoredSwitches {
    int sound; // -1: no key yet
    int shake;
    bool soundOn;
    bool shakeOn;
    // Vibrations expected during the start: one if vibration ends up on, otherwise none.
    int haptics;
};

class GameScenesStartTest : public GameScreenTest, public ::testing::WithParamInterface<StoredSwitches> {};

TEST_P(GameScenesStartTest, AppliesAndStoresTheSwitchesAndTicksOnceWithVibrationOn) {
    const StoredSwitches& c = GetParam();
    // A -1 leaves the key unwritten, which is how a first launch finds it; writing any value would
    // hide the default.
    if (c.sound >= 0) prefs.setInt("Sound", c.sound);
    if (c.shake >= 0) prefs.setInt("Shake", c.shake);
    makeSoundMgr(); // reads the stored switch, as at a launch
    open();
    EXPECT_EQ(device->haptics, c.haptics);
    EXPECT_EQ(prefs.getInt("Sound", -1), c.soundOn ? 1 : 0);
    EXPECT_EQ(prefs.getInt("Shake", -1), c.shakeOn ? 1 : 0);
    EXPECT_EQ(shown("SoundOpen", "BtnSound"), c.soundOn);
    EXPECT_EQ(shown("SoundClose", "BtnSound"), !c.soundOn);
    EXPECT_EQ(shown("ShakeOpen", "BtnShake"), c.shakeOn);
    EXPECT_EQ(shown("ShakeClose", "BtnShake"), !c.shakeOn);
}

// The first row has no keys, and both switches come out on and stored as 1. The last two rows set
// the switches against each other: the tick follows vibration and not sound.
INSTANTIATE_TEST_SUITE_P(Switches, GameScenesStartTest,
                         ::testing::Values(StoredSwitches{-1, -1, true, true, 1},
                                           StoredSwitches{1, 1, true, true, 1},
                                           StoredSwitches{0, 0, false, false, 0},
                                           StoredSwitches{1, 0, true, false, 0},
                                           StoredSwitches{0, 1, false, true, 1}));

TEST_F(GameScreenTest, StartPostsTheFirstNumbersToThePreviewsAndSetsUpItsParts) {
    ASSERT_EQ(gm->ReadyBlock(), nullptr);
    // What stands when the first number is posted: the board has started, the switches are
    // applied and the bars laid out (for this taller screen).
    canvas->rect().sizeDelta = {1080, 2340};
    canvas->rect().anchoredPosition = {540, 1170};
    // The flags turn true only inside the callback, so they also stay false if no number is posted
    // at all. The callback is registered before open(), as the post it waits for happens during
    // the start.
    bool boardListening = false, switchesStored = false, barsLaidOut = false;
    EventBus::Instance().RegisterEvent(EventName::BLOCK_READY,
                                       EventCallBack<BlockTemplate>(this, 1, [&](const BlockTemplate&) {
                                           GamePanel* board = GamePanel::Existing();
                                           boardListening = board && shootListeners(*board) > 0;
                                           switchesStored = prefs.hasKey("Sound") && prefs.hasKey("Shake");
                                           // The same sum as in the layout test below, with 1490
                                           // in the place of the board's height.
                                           barsLaidOut = GameScenes::Instance()->Top->rect().sizeDelta.y ==
                                                         (2340 - GameScenes::BANNER_SPACE - 1490) / 2 - 55;
                                       }));
    GameScenes& s = open();
    EXPECT_TRUE(boardListening);
    EXPECT_TRUE(switchesStored);
    EXPECT_TRUE(barsLaidOut);
    ASSERT_NE(gm->ReadyBlock(), nullptr);
    EXPECT_EQ(text("ReadyNum").text, std::to_string(gm->ReadyBlock()->Content));
    EXPECT_EQ(text("NextNum").text, std::to_string(gm->ReserveBlock()->Content));
    EXPECT_EQ(s.ItemIconPosition, &child("ItemIconPos"));
    EXPECT_EQ(s.Top, &child("TopPanel"));
    EXPECT_EQ(s.MainMoneyFrame, &child("MainMoney"));
    EXPECT_EQ(s.PauseUI, &child("GamePause"));
    EXPECT_FALSE(s.PauseUI->activeSelf());
    EXPECT_TRUE(shown("Tools", "BtnPause"));
    EXPECT_FALSE(shown("Exit", "BtnPause"));
    EXPECT_FALSE(s.HammerPanel->activeSelf());
    EXPECT_FALSE(s.HandPanel->activeSelf());
    EXPECT_EQ(s.prop, PropName::None);
    EXPECT_TRUE(s.Shou->activeSelf()) << "a first game shows the tutorial hand";
    EXPECT_EQ(UIManager::Instance().viewNames(), std::vector<std::string>{"GameScenes"});
}

// Names are how views find their parts: no shipped view repeats one, so the view manager's
// warning never fills the log.
TEST_F(GameScreenTest, NoShippedViewRepeatsAChildName) {
    open();
    for (const char* panel : {"RedBagPanel", "WithDrawPanel", "LosePanel"}) {
        UIManager::Instance().openPanel(panel);
        frames(2);
        // closeTopView closes whatever is on top, so the panel must be there first; otherwise
        // another view would be closed and the panel left open.
        ASSERT_EQ(UIManager::Instance().viewNames().back(), panel);
        UIManager::Instance().closeTopView();
        frames(1);
    }
    EXPECT_EQ(warningsContaining("There are objects with the same name in this panel"), 0u);
}

// In the first game the guide's hand swings over the highlighted column and stays inside it,
// with a line saying what to do.
TEST_F(GameScreenTest, TheGuidesHandStaysOverTheHighlightedColumn) {
    GameScenes& s = open();
    ASSERT_TRUE(s.Shou->activeSelf());
    GameObject& prompt = *s.gameObject().findChild("Prompt");
    ASSERT_TRUE(prompt.activeInHierarchy());
    // applyVector({1, 0}).x is the length on the screen of one local unit, so this is half the
    // highlighted width in screen units: 200 wide at a scale of 0.5 gives 50. The hand's half
    // width is taken the same way, which makes the two comparable.
    const float half = prompt.rect().size().x * 0.5f * prompt.rect().localToWorld().applyVector({1, 0}).x;
    const float centre = prompt.rect().worldPosition().x;
    const float handHalf =
        s.Shou->rect().size().x * 0.5f * s.Shou->rect().localToWorld().applyVector({1, 0}).x;
    // The limits start the wrong way round, so the first frame sets both.
    float least = 1e9f, most = -1e9f;
    for (int f = 0; f < 240; ++f, frames(1)) {
        const float x = s.Shou->rect().worldPosition().x;
        least = std::min(least, x - handHalf);
        most = std::max(most, x + handHalf);
    }
    EXPECT_GE(least, centre - half);
    EXPECT_LE(most, centre + half);
    // A hand that stands still at x gives least = x - handHalf and most = x + handHalf, so both
    // sides would be equal. Only a hand that has moved makes the left side smaller.
    EXPECT_LT(least, most - 2 * handHalf) << "it still swings";
    Text* hint = s.Shou->findChild("ShouHint")->getComponent<Text>();
    EXPECT_FALSE(hint->text.empty());
}

// The money that flies to the HUD crosses blocks of every colour: on each, its fill or its
// outline stands out at 3:1 or more, as large text needs.
TEST_F(GameScreenTest, TheFlyingMoneyReadsOnEveryBlockColour) {
    GameScenes& s = open();
    Text& money = *s.FlyMoney->getComponent<Text>();
    ASSERT_TRUE(money.hasOutline);
    // Relative luminance as WCAG defines it: each channel is made linear, then weighted. White
    // gives 1 and black 0, so their contrast below is 1.05 / 0.05 = 21.
    auto luminance = [](const Color& c) {
        auto ch = [](float v) { return v <= 0.04045f ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * ch(c.r) + 0.7152 * ch(c.g) + 0.0722 * ch(c.b);
    };
    auto contrast = [&](const Color& a, const Color& b) {
        const double x = luminance(a), y = luminance(b);
        return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
    };
    EXPECT_GE(contrast(money.color, money.outlineColor), 4.5) << "the outline is seen against the fill";
    TemplateMgr tables;
    for (const auto& row : tables.GetTemplateList<BlockTemplate>()) {
        Color block;
        ASSERT_TRUE(parseBlockColor(row->BgColor, block));
        // The larger of the two contrasts counts, as a block close to the fill's colour is still
        // told apart by the outline, and the other way round.
        EXPECT_GE(std::max(contrast(money.color, block), contrast(money.outlineColor, block)), 3.0)
            << "on the block of " << row->Content;
    }
}

TEST_F(GameScreenTest, TheHandStaysHiddenAfterTheFirstGame) {
    // The key is spelled as the game stores it; a value of 1 means that the first game is over.
    prefs.setInt("FisrtTime", 1);
    GameScenes& s = open();
    EXPECT_FALSE(s.Shou->activeSelf());
}

TEST_F(GameScreenTest, AMissingPartStopsTheStartWithTheScreensName) {
    // Replaces the shipped asset with one that has a single part, so the start's search for the
    // others fails. It has to be put in place before openScenes loads the asset.
    Resources::putMemoryAsset("Scenes/GameScenes",
                              R"({"name": "GameScenes", "children": [{"name": "ItemIconPos"}]})");
    UIManager::Instance().openScenes("GameScenes");
    try {
        // The views start in this frame, so the error comes out here and not from openScenes,
        // which stands outside the try.
        frames(1);
        FAIL() << "the start went through without its parts";
    } catch (const ViewError& e) {
        EXPECT_STREQ(e.what(), "There is no such object in this panel>>>>GameScenes");
    }
}

// ---- layout ----

class GameScenesTrimTest : public GameScreenTest, public ::testing::WithParamInterface<float> {};

TEST_P(GameScenesTrimTest, BarsLeaveABandAsTallAsTheBoardCentredFiftyFiveAboveTheMiddle) {
    const float height = GetParam();
    canvas->rect().sizeDelta = {1080, height};
    canvas->rect().anchoredPosition = {540, height / 2};
    GameScenes& s = open();
    GamePanel& board = *GamePanel::Existing();
    // The view takes the screen above the banner's strip, shrunk where that is shorter than
    // the reference screen; the bars are laid out in its own units.
    const float band = height - GameScenes::BANNER_SPACE;
    // The scale only shrinks: a band of 1728 gives 0.9 and a local height of 1728 / 0.9 = 1920,
    // while a band of 2000 keeps scale 1 and is 2000 high. The local height is thus at least 1920.
    const float scale = std::min(1.0f, band / 1920);
    const float local = band / scale;
    EXPECT_FLOAT_EQ(s.rect().size().y, local);
    const float boardHeight = board.rect().size().y;
    const float bottomTop = s.Bottom->rect().size().y;
    // Both edges are measured from the view's lower edge in its own units: bottomTop is where the
    // lower bar ends, topBottom where the upper one begins.
    const float topBottom = local - s.Top->rect().size().y;
    // With a local height of 1920 and a board of 1490 the top bar is 430 / 2 - 55 = 160 high and
    // the bottom one 270. The band then runs from 270 to 1760, is 1490 high, and has its middle at
    // 1015, which is 55 above 960.
    EXPECT_FLOAT_EQ(s.Top->rect().size().y, (local - boardHeight) / 2 - 55);
    EXPECT_FLOAT_EQ(topBottom - bottomTop, boardHeight);
    EXPECT_FLOAT_EQ((topBottom + bottomTop) / 2 - local / 2, 55);
    // The bars sit on the screen's top edge and on the strip, and the board fills the band.
    EXPECT_NEAR(s.Top->rect().worldPosition().y, height, 0.01);
    EXPECT_NEAR(s.Bottom->rect().worldPosition().y, GameScenes::BANNER_SPACE, 0.01);
    // The band's middle is in local units, so it is scaled before the strip, which is in screen
    // units, is added.
    EXPECT_NEAR(board.rect().worldPosition().y,
                GameScenes::BANNER_SPACE + (topBottom + bottomTop) / 2 * scale, 0.01);
    EXPECT_NEAR(s.Top->rect().size().x * scale, 1080, 0.01);
}

INSTANTIATE_TEST_SUITE_P(ScreenHeights, GameScenesTrimTest, ::testing::Values(1920.0f, 2340.0f, 2400.0f));

TEST_F(GameScreenTest, ItemIconsRestWhereTheirPlaceIsOnEveryScreen) {
    canvas->rect().sizeDelta = {1080, 2340};
    canvas->rect().anchoredPosition = {540, 1170};
    GameScenes& s = open();
    for (GameObject* panel : {s.HammerPanel, s.HandPanel}) {
        // A panel gets the screen's size when its mode opens. Neither is open here, so the size is
        // set by hand; the icon's place depends on it.
        panel->rect().setSize(s.rect().size());
        EXPECT_EQ(GameScenes::iconOf(*panel)->rect().worldPosition(),
                  s.ItemIconPosition->rect().worldPosition());
    }
    EXPECT_EQ(s.EffectCoin->rect().worldPosition(), s.CoinPos->rect().worldPosition());
}

// ---- pause ----

TEST_F(GameScreenTest, PauseFadesTheOverlayInAndOutOverATenthOfASecond) {
    GameScenes& s = open();
    Image& overlay = *s.PauseUI->getComponent<Image>();
    GameObject& title = child("PauseTitle");

    Input::click(*s.BtnPause);
    EXPECT_TRUE(s.PauseUI->activeSelf());
    // The overlay is active at once but still clear, so the fade has something to raise. The pause
    // button's own pictures change without waiting for it.
    EXPECT_FLOAT_EQ(overlay.color.a, 0);
    EXPECT_FLOAT_EQ(alphaOf(title), 0);
    EXPECT_FALSE(shown("Tools", "BtnPause"));
    EXPECT_TRUE(shown("Exit", "BtnPause"));
    // A tenth of a second is six frames at 60 a second: after five the fade is still under way,
    // the sixth ends it.
    frames(5);
    EXPECT_GT(overlay.color.a, 0);
    EXPECT_LT(overlay.color.a, 1);
    frames(1);
    EXPECT_FLOAT_EQ(overlay.color.a, 1);
    EXPECT_FLOAT_EQ(alphaOf(title), 1);

    Input::click(*s.BtnPause);
    EXPECT_TRUE(shown("Tools", "BtnPause"));
    EXPECT_FALSE(shown("Exit", "BtnPause"));
    frames(5);
    EXPECT_TRUE(s.PauseUI->activeSelf()) << "hidden only when the fade ends";
    frames(1);
    EXPECT_FALSE(s.PauseUI->activeSelf());
    EXPECT_FLOAT_EQ(alphaOf(title), 0);
    EXPECT_EQ(SoundMgr::takePlayedSounds(), (std::vector<std::string>{"Click", "Click"}));
}

// The pause page has a continue button as large as its others, and no second pause button.
TEST_F(GameScreenTest, ThePausePagesContinueButtonClosesItAsThePauseButtonDoes) {
    GameScenes& s = open();
    Input::click(*s.BtnPause);
    frames(6);
    GameObject& resume = child("BtnResume");
    EXPECT_EQ(resume.parent(), s.PauseUI);
    EXPECT_GE(resume.rect().size().x, child("BtnReturn").rect().size().x);
    EXPECT_GE(resume.rect().size().y, child("BtnReturn").rect().size().y);
    // The hit test at the button's centre must give the button itself; anything drawn over it that
    // takes touches would be returned instead.
    EXPECT_EQ(engine->input().hitTest(resume.rect().worldPosition()), &resume);
    EXPECT_EQ(s.PauseUI->findChild("BtnPause"), nullptr);

    Input::click(resume);
    EXPECT_TRUE(shown("Tools", "BtnPause"));
    frames(6);
    EXPECT_FALSE(s.PauseUI->activeSelf());
    // DoPause switches the page on and off, whereas DoResume only closes. Were it the same switch,
    // this call would open the page again.
    s.DoResume(nullptr);
    EXPECT_FALSE(s.PauseUI->activeSelf()) << "with the page closed it opens nothing";
}

// The second click comes halfway through the six frames of the fade-in. It sets the overlay to
// full and starts the fade-out from there; a fade-in still running would pull the alpha back up,
// and the page would not be gone six frames later.
TEST_F(GameScreenTest, AClickDuringTheFadeInClosesWithoutTheFadesFighting) {
    GameScenes& s = open();
    Image& overlay = *s.PauseUI->getComponent<Image>();
    s.DoPause(s.BtnPause);
    frames(3);
    s.DoPause(s.BtnPause);
    EXPECT_FLOAT_EQ(overlay.color.a, 1);
    frames(3);
    EXPECT_LT(overlay.color.a, 1);
    frames(3);
    EXPECT_FALSE(s.PauseUI->activeSelf());
}

// ---- new game ----

TEST_F(GameScreenTest, ReturnStartsANewGameKeepingTheBetterScore) {
    GameScenes& s = open();
    int readyPosts = 0;
    EventBus::Instance().RegisterEvent(
        EventName::BLOCK_READY,
        EventCallBack<BlockTemplate>(this, 1, [&](const BlockTemplate&) { ++readyPosts; }));
    struct Case {
        int best, current, expectedBest;
    };
    // The first case beats the record and replaces it, 500 over 300; in the second, 900 stays
    // against 400.
    for (Case c : {Case{300, 500, 500}, Case{900, 400, 900}}) {
        prefs.setInt(DataManager::KEY_HIGH_SCORE, c.best);
        prefs.setInt(DataManager::KEY_CURRENT_SCORE, c.current);
        GamePanel& board = *GamePanel::Existing();
        // The block, the saved map and the 1024 are what an old game leaves behind. Each is
        // checked further down to be gone, with the largest number back at 16.
        board.createBlock(2, 6, 8);
        prefs.setString("MapData", R"([{"Num": 8, "Row": 5, "Column": 2, "HaveCoin": false}])");
        gm->setMaxNumInScene(1024);
        // The counter outlives the loop's rounds and the opening of the pause page, so it is set
        // back just before the part that is measured: one new game posts one ready block.
        readyPosts = 0;
        s.DoPause(s.BtnPause);
        frames(10);

        Input::click(child("BtnReturn"));
        EXPECT_EQ(DataManager::getHighScore(), c.expectedBest) << c.best << " vs " << c.current;
        EXPECT_EQ(DataManager::getCurrentScore(), 0);
        EXPECT_EQ(text("CurrentValue").text, "0");
        // The best score was written straight to the preferences, so its label is checked only in
        // the case where the return itself brings a new record.
        if (c.current > c.best) {
            EXPECT_EQ(text("BestValue").text, std::to_string(c.current));
        }
        EXPECT_FALSE(prefs.hasKey("MapData"));
        EXPECT_FALSE(s.PauseUI->activeSelf()) << "at once, no fade";
        EXPECT_TRUE(shown("Tools", "BtnPause"));
        EXPECT_EQ(gm->maxNumInScene(), 16);
        EXPECT_EQ(readyPosts, 1);
        frames(2);
        size_t shownBlocks = 0;
        for (size_t i = 0; i < board.gameObject().childCount(); ++i) {
            GameObject* o = board.gameObject().child(i);
            // The board's children may include blocks that are switched off, so only active
            // objects with a Block count as shown.
            if (o->activeSelf() && o->getComponent<Block>()) ++shownBlocks;
        }
        EXPECT_EQ(shownBlocks, 0u);
    }
}

// ---- switches and pages ----

TEST_F(GameScreenTest, SwitchesToggleShowAndSurviveARestart) {
    GameScenes& s = open();
    // The start has already ticked once with vibration on, so the count is cleared to see only
    // what the switches cause.
    device->haptics = 0;
    Input::click(*s.BtnSound);
    EXPECT_FALSE(shown("SoundOpen", "BtnSound"));
    EXPECT_TRUE(shown("SoundClose", "BtnSound"));
    EXPECT_FALSE(SoundMgr::Instance()->IsOpenSound());
    Input::click(*s.BtnShake);
    EXPECT_FALSE(shown("ShakeOpen", "BtnShake"));
    EXPECT_EQ(device->haptics, 0);
    Input::click(*s.BtnShake);
    EXPECT_TRUE(shown("ShakeOpen", "BtnShake"));
    EXPECT_EQ(device->haptics, 1) << "turning vibration on ticks once";

    // The sound manager is destroyed and made again to stand for a restart: the new one can know
    // the switch only from the preferences. The frame between them lets the destruction finish.
    SoundMgr::Instance()->gameObject().destroy();
    frames(1);
    EXPECT_FALSE(makeSoundMgr().IsOpenSound());
}

TEST_F(GameScreenTest, AgreementButtonsOpenTheConfiguredPages) {
    // The settings are shared by the whole process, so the ones found here are put back at the end
    // for the tests that follow.
    const Settings saved = Settings::get();
    Settings pages = saved;
    pages.urlYsxy = "https://pages.test/privacy";
    pages.urlYhxy = "https://pages.test/user";
    Settings::install(pages);
    open();
    Input::click(child("BtnYSXY"));
    Input::click(child("BtnYHXY"));
    EXPECT_EQ(device->openedUrls,
              (std::vector<std::string>{"https://pages.test/privacy", "https://pages.test/user"}));
    pages.urlYsxy.clear();
    Settings::install(pages);
    Input::click(child("BtnYSXY"));
    EXPECT_EQ(device->openedUrls.size(), 2u) << "no page without an address";
    Settings::install(saved);
}

// ---- coin flight ----

TEST_F(GameScreenTest, CoinFlightCallsBackWhenItLandsAndReturnsTheCoin) {
    GameScenes& s = open();
    GameObject& from = child("ReadyBlock");
    int landed = 0;
    // The flight takes 30 frames, half a second. The star at the counter is hidden meanwhile and
    // comes back on the frame in which the callback runs.
    s.DoCoinEffect(from, [&] { ++landed; });
    EXPECT_FALSE(s.Star->activeSelf());
    expectAt(*s.EffectCoin, from.rect().worldPosition());
    frames(29);
    EXPECT_EQ(landed, 0);
    frames(1);
    EXPECT_EQ(landed, 1);
    EXPECT_TRUE(s.Star->activeSelf());
    expectAt(*s.EffectCoin, s.CoinPos->rect().worldPosition());

    // With the star gone there is nothing to fly to, so the callback runs inside the call itself:
    // the count is 2 with no frame in between. An empty callback has to pass on this path too.
    s.Star = nullptr;
    s.DoCoinEffect(from, [&] { ++landed; });
    EXPECT_EQ(landed, 2) << "without its parts the flight calls back at once";
    s.DoCoinEffect(from, nullptr);
}

// ---- items ----

class GameScreenItemTest : public GameScreenTest {
protected:
    // Both item counts are set to 0 before the screen opens, so a test adds just what it needs.
    // The block goes to column 1, row 6, with the number 4. A missing block is thrown as an error
    // because googletest's ASSERT macros cannot be used in a constructor.
    GameScreenItemTest() {
        prefs.setInt(DataManager::KEY_HAMMER, 0);
        prefs.setInt(DataManager::KEY_HAND, 0);
        open();
        board = GamePanel::Existing();
        block = board->createBlock(1, 6, 4);
        if (!block) throw std::logic_error("no block from the pool");
    }
    // The block's own hit tester is enabled only while an item waits for a block to be picked.
    HitTester& blockRay() const { return *block->gameObject().getComponent<HitTester>(); }
    GamePanel* board = nullptr;
    Block* block = nullptr;
};

TEST_F(GameScreenItemTest, WithoutAHammerTheButtonOnlyToastsAndShootingGoesOn) {
    const size_t listeners = shootListeners(*board);
    Input::click(child("BtnHammer"));
    EXPECT_EQ(Tips::lastText(), std::optional<std::string>("道具不足"));
    ASSERT_NE(Tips::Instance(), nullptr);
    EXPECT_EQ(Tips::Instance()->text->text, "道具不足");
    EXPECT_EQ(screen->prop, PropName::None);
    EXPECT_FALSE(screen->HammerPanel->activeSelf());
    EXPECT_EQ(shootListeners(*board), listeners);
    // Without this the comparison above would also hold for a board that was not listening at all,
    // 0 equal to 0.
    EXPECT_GT(listeners, 0u);
}

TEST_F(GameScreenItemTest, HammerModeStopsShootingOpensBlocksAndCloseUndoesItOnce) {
    DataManager::addItem(1, EventName::HAMMER_CHANGE);
    // Taken before the mode opens, as the number that closing has to restore exactly.
    const size_t listeners = shootListeners(*board);
    GameObject& panel = *screen->HammerPanel;

    Input::click(child("BtnHammer"));
    EXPECT_EQ(screen->prop, PropName::Prop_Hammer);
    EXPECT_TRUE(panel.activeSelf());
    EXPECT_EQ(panel.rect().size(), screen->rect().size());
    EXPECT_EQ(shootListeners(*board), 0u);
    EXPECT_TRUE(blockRay().enabled());
    GameObject& hint = *panel.findChild("HammerHint");
    EXPECT_FLOAT_EQ(alphaOf(hint), 0);
    frames(12);
    EXPECT_FLOAT_EQ(alphaOf(hint), 1);

    Input::click(*panel.findChild("BtnCloseHammer"));
    // The second close finds no mode open and must change nothing. If it gave the shot handlers
    // back again, the count below would be higher than before the mode.
    screen->DoCloseHammer(nullptr); // the block's own end of the item comes after a close button
    EXPECT_EQ(screen->prop, PropName::None);
    EXPECT_EQ(shootListeners(*board), listeners) << "shot handlers are given back once";
    EXPECT_FALSE(blockRay().enabled());
    // The close fade lasts 12 frames, a fifth of a second at 60 a second; the panel has to stay
    // active until the last of them or the fade would not be seen.
    frames(11);
    EXPECT_TRUE(panel.activeSelf());
    frames(1);
    EXPECT_FALSE(panel.activeSelf());
    EXPECT_FLOAT_EQ(alphaOf(hint), 0);
    EXPECT_EQ(DataManager::getItem(EventName::HAMMER_CHANGE), 1) << "closing uses nothing up";
}

// A finger already on its way to a block when the mode opened is not the item's tap.
TEST_F(GameScreenItemTest, AnItemTakesOnlyTapsMadeOnceItsModeWasShown) {
    DataManager::addItem(1, EventName::HAMMER_CHANGE);
    // The frame number is kept from before the click on the hammer, so the press below can be
    // dated to a time when the mode was not open.
    const uint64_t before = engine->clock().frameCount;
    Input::click(child("BtnHammer"));
    frames(12);
    Input& input = engine->input();
    const Vec2 at = block->gameObject().rect().worldPosition();

    // The press carries an earlier frame than the mode's opening, although its release comes after
    // it. The frame of the press decides, so the hammer stays and the mode goes on.
    input.press(at, before - 1);
    input.release(at);
    frames(1);
    EXPECT_EQ(screen->prop, PropName::Prop_Hammer);
    EXPECT_TRUE(board->canClick) << "the hammer was not raised";

    input.press(at);
    input.release(at);
    frames(1);
    EXPECT_FALSE(board->canClick) << "a tap made in the mode raises the hammer";
}

TEST_F(GameScreenItemTest, TheSameModeTwiceOrAShownPauseIsIgnored) {
    DataManager::addItem(1, EventName::HAMMER_CHANGE);
    DataManager::addItem(1, EventName::HAND_CHANGE);
    screen->DoHammer(nullptr);
    frames(12);
    // The hint is fully shown by now. A second opening would start the fade again and put its
    // alpha back to 0.
    screen->DoHammer(nullptr);
    EXPECT_FLOAT_EQ(alphaOf(*screen->HammerPanel->findChild("HammerHint")), 1) << "no second fade-in";
    screen->DoCloseHammer(nullptr);
    frames(13);

    screen->DoPause(screen->BtnPause);
    // With the pause page up the hand is refused although one is in stock. The same call works
    // once the page has faded out, which takes six of the seven frames waited below.
    screen->DoHand(nullptr);
    EXPECT_EQ(screen->prop, PropName::None);
    EXPECT_FALSE(screen->HandPanel->activeSelf());
    screen->DoPause(screen->BtnPause);
    frames(7);
    screen->DoHand(nullptr);
    EXPECT_EQ(screen->prop, PropName::Prop_Hand);
    EXPECT_TRUE(screen->HandPanel->activeSelf());
}

// The item bar's backdrop covers the HUD's bottom bar on every frame it is up, fading in and
// out included, so the two never show through each other; what it holds fades.
TEST_F(GameScreenItemTest, TheItemBarCoversTheHudOnEveryFrameItIsUp) {
    DataManager::addItem(1, EventName::HAMMER_CHANGE);
    DataManager::addItem(1, EventName::HAND_CHANGE);
    // Pointers to members let the same checks run on the hammer's and the hand's panel, which
    // differ only in their methods, their field and the names of their children.
    struct Case {
        void (GameScenes::*show)(GameObject*);
        void (GameScenes::*close)(GameObject*);
        GameObject* GameScenes::*panel;
        const char *backdrop, *hint;
    };
    for (const Case& c : {Case{&GameScenes::DoHammer, &GameScenes::DoCloseHammer, &GameScenes::HammerPanel,
                               "HammerBottomDim", "HammerHint"},
                          Case{&GameScenes::DoHand, &GameScenes::DoCloseHand, &GameScenes::HandPanel,
                               "HandBottomDim", "HandHint"}}) {
        SCOPED_TRACE(c.backdrop);
        GameObject& panel = *(screen->*c.panel);
        GameObject& backdrop = *panel.findChild(c.backdrop);
        (screen->*c.show)(nullptr);
        const Vec2 bar = backdrop.rect().worldPosition();
        for (const char* hud : {"BtnHammer", "BtnHand"}) {
            // The two item buttons stand for the HUD's bottom bar: if the backdrop contains their
            // centres, it lies over them.
            const Vec2 at = child(hud).rect().worldPosition();
            EXPECT_TRUE(rectContains(backdrop, at)) << hud << " at " << at.y << ", the bar at " << bar.y;
        }
        bool faded = false;
        // The checks run before each step, so frame 0 is the state right after the opening call,
        // where a backdrop that faded with its contents would still be clear.
        for (int f = 0; f < 12; ++f, frames(1)) {
            EXPECT_FLOAT_EQ(alphaOf(backdrop), 1) << "frame " << f << " in";
            faded = faded || alphaOf(*panel.findChild(c.hint)) < 1;
        }
        EXPECT_TRUE(faded) << "the bar's contents still fade in";
        (screen->*c.close)(nullptr);
        // The limit of 30 frames ends the loop for a panel that does not close, and the check
        // after it then fails.
        for (int f = 0; panel.activeSelf() && f < 30; ++f, frames(1))
            EXPECT_FLOAT_EQ(alphaOf(backdrop), 1) << "frame " << f << " out";
        EXPECT_FALSE(panel.activeSelf());
    }
}

// The mode opens again five frames into the 12 of the close fade. That fade ends by hiding the
// panel, so it has to be stopped; 30 more frames go well past the point where it would have
// struck.
TEST_F(GameScreenItemTest, ReopeningDuringTheCloseFadeKeepsThePanelShown) {
    DataManager::addItem(1, EventName::HAND_CHANGE);
    screen->DoHand(nullptr);
    frames(12);
    screen->DoCloseHand(nullptr);
    frames(5);
    screen->DoHand(nullptr);
    frames(30);
    EXPECT_TRUE(screen->HandPanel->activeSelf());
    EXPECT_FLOAT_EQ(alphaOf(*screen->HandPanel->findChild("HandHint")), 1);
    EXPECT_EQ(screen->prop, PropName::Prop_Hand);
}

TEST_F(GameScreenItemTest, BuyingChargesThePriceOnTheButton) {
    struct Case {
        const char* button;
        EventName item;
        int coins, coinsAfter, itemsAfter;
        bool refused;
    };
    // The prices are 100 for a hammer and 150 for a hand. One coin less, 99 or 149, is refused and
    // takes nothing; exactly 100 leaves 0, and 400 leaves 250.
    const Case cases[] = {
        {"BtnBuyHammer", EventName::HAMMER_CHANGE, 99, 99, 0, true},
        {"BtnBuyHammer", EventName::HAMMER_CHANGE, 100, 0, 1, false},
        {"BtnBuyHand", EventName::HAND_CHANGE, 149, 149, 0, true},
        {"BtnBuyHand", EventName::HAND_CHANGE, 400, 250, 1, false},
    };
    for (const Case& c : cases) {
        prefs.setInt(DataManager::KEY_COIN, c.coins);
        prefs.setInt(DataManager::KEY_HAMMER, 0);
        prefs.setInt(DataManager::KEY_HAND, 0);
        // The last toast is forgotten in each round, so a refusal in one case cannot be taken for
        // one in the next.
        Tips::forgetLastText();
        // The one in the bottom bar: reachable with no item left.
        Input::click(*child("BottomPanel").findChild(c.button));
        EXPECT_EQ(DataManager::getCoin(), c.coinsAfter) << c.button << " with " << c.coins;
        EXPECT_EQ(DataManager::getItem(c.item), c.itemsAfter) << c.button << " with " << c.coins;
        EXPECT_EQ(Tips::lastText(), c.refused ? std::optional<std::string>("金币不足") : std::nullopt);
    }
    EXPECT_EQ(text("HandBadgeValue").text, "1") << "the count follows the purchase";
    EXPECT_EQ(text("CoinValue").text, "250");
}

TEST_F(GameScreenItemTest, TheOverlayBuyButtonChargesItsOwnPrice) {
    prefs.setInt(DataManager::KEY_COIN, 500);
    DataManager::addItem(1, EventName::HAMMER_CHANGE);
    screen->DoHammer(nullptr);
    Input::click(*screen->HammerPanel->findChild("BtnBuyMoreHammer"));
    // One hammer was in stock and the overlay's button sells another for 100: 500 - 100 = 400
    // coins and two hammers.
    EXPECT_EQ(DataManager::getCoin(), 400);
    EXPECT_EQ(DataManager::getItem(EventName::HAMMER_CHANGE), 2);
    EXPECT_EQ(text("HammerPanelCountValue").text, "2");
}

TEST_F(GameScreenItemTest, APriceThatIsNotANumberBuysNothing) {
    prefs.setInt(DataManager::KEY_COIN, 500);
    GameObject& button = *child("BottomPanel").findChild("BtnBuyHammer");
    // The price is read from the text on the button: an empty one, letters, digits followed by a
    // letter and a negative number are all turned down. The last would otherwise add coins instead
    // of taking them.
    for (const char* shown : {"", "abc", "10x", "-5"}) {
        button.findChild("HammerCoin")->getComponent<Text>()->text = shown;
        screen->DoBuyHammer(&button);
    }
    // Without a button there is no price to read, so nothing is bought.
    screen->DoBuyHammer(nullptr);
    EXPECT_EQ(DataManager::getCoin(), 500);
    EXPECT_EQ(DataManager::getItem(EventName::HAMMER_CHANGE), 0);
}

// A tap on a column with no room does nothing to the board but says so: the column shakes
// and knocks, and settles back where it was.
TEST_F(GameScreenTest, ATapOnAFullColumnShakesItWithAKnock) {
    prefs.setInt("FisrtTime", 1);
    open();
    GamePanel* board = GamePanel::Existing();
    ASSERT_NE(board, nullptr);
    std::vector<Block*> column;
    // Fills the column from row 0 to the last, with 2 and 4 in turn. No two neighbours are equal,
    // so nothing merges and the column stays full.
    for (int r = 0; r < GameConstant::ROW; ++r)
        column.push_back(board->createBlock(2, r, r % 2 ? 4 : 2));
    Block* beside = board->createBlock(1, 6, 8);
    frames(2);
    GameObject& cell = *board->gameObject().findChild("Cell7"); // row 1, column 2
    // The column is chosen by the tap's x alone, so its place on the board is turned into a screen
    // position at the board's own height 0.
    const Vec2 at = board->gameObject().rect().localToWorld().apply({float(board->initX[2]), 0});
    // Takes away the sounds made so far, so that the next call returns only those of the tap.
    SoundMgr::takePlayedSounds();
    engine->input().press(at);
    engine->input().release(at);
    frames(2);
    const std::vector<std::string> sounds = SoundMgr::takePlayedSounds();
    EXPECT_NE(std::find(sounds.begin(), sounds.end(), "Full"), sounds.end());
    EXPECT_NE(column[3]->gameObject().rect().localPosition().x, board->initX[2]) << "the column swings";
    EXPECT_NE(cell.rect().localPosition().x, board->initX[2]) << "its cells with it";
    EXPECT_EQ(beside->gameObject().rect().localPosition().x, board->initX[1]) << "not its neighbour";
    frames(12);
    for (Block* b : column) {
        // After the shake each block must be exactly on its place in the grid, not just near it,
        // so the positions are compared without a tolerance.
        const Vec2 home{float(board->initX[2]), float(board->initY[b->row])};
        EXPECT_EQ(b->gameObject().rect().localPosition(), home);
    }
    EXPECT_EQ(cell.rect().localPosition().x, board->initX[2]);
    size_t shown = 0;
    for (size_t i = 0; i < board->gameObject().childCount(); ++i)
        if (GameObject* o = board->gameObject().child(i); o->activeSelf() && o->getComponent<Block>())
            ++shown;
    // The full column has ROW blocks and the neighbouring one adds one; a shot block would make it
    // ROW + 2.
    EXPECT_EQ(shown, size_t(GameConstant::ROW + 1)) << "no block was shot";

    // A column with room takes the shot and does not knock.
    const Vec2 open = board->gameObject().rect().localToWorld().apply({float(board->initX[0]), 0});
    // Column 0 is empty, so the same kind of tap goes through as a shot here.
    engine->input().press(open);
    engine->input().release(open);
    frames(2);
    const std::vector<std::string> shot = SoundMgr::takePlayedSounds();
    EXPECT_EQ(std::find(shot.begin(), shot.end(), "Full"), shot.end());
}

// A real chain on the shipped screen: a 2 shot under 2, 4, 8 and 16 merges four times.
TEST_F(GameScreenTest, AChainOnTheBoardShowsTheComboMark) {
    prefs.setInt("FisrtTime", 1);
    open();
    GamePanel* board = GamePanel::Existing();
    // Places 16 in the last row, then 8, 4 and 2 each a row before it. A shot 2 meets the 2 and
    // makes 4, then 8, 16 and 32: four merges in one chain.
    int n = 16;
    for (int r = GameConstant::ROW - 1; n >= 2; --r, n /= 2)
        board->createBlock(2, r, n);
    // The next number cannot be asked for, so numbers are drawn until a 2 is ready. The limit of
    // 200 keeps the loop from running on, and the check after it reports a 2 that did not come.
    for (int tries = 0; tries < 200 && (!gm->ReadyBlock() || gm->ReadyBlock()->Content != 2); ++tries)
        gm->createNextNum();
    ASSERT_TRUE(gm->ReadyBlock() && gm->ReadyBlock()->Content == 2);
    ComboMark* mark = screen->gameObject().getComponentInChildren<ComboMark>(true);
    ASSERT_NE(mark, nullptr);
    const Vec2 at = board->gameObject().rect().localToWorld().apply({float(board->initX[2]), 0});
    engine->input().press(at);
    engine->input().release(at);
    bool shown = false;
    // Stops at the first frame that shows the mark, as it hides again after its time and a look at
    // the end could come too late.
    for (int f = 0; f < 240 && !shown; ++f, frames(1))
        shown = mark->mText->gameObject().activeInHierarchy();
    EXPECT_TRUE(shown);
    // The chain may still be growing when the mark first appears, so the check asks for the least
    // length that shows it and not for all four merges.
    EXPECT_GE(mark->chain(), ComboMark::LEAST_CHAIN);
}

} // namespace
} // namespace km::test
