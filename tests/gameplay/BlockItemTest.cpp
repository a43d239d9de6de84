// The items and the other parts of a block's life that need the game screen around the board.
#include "gameplay/Block.h"

#include "BoardFixture.h"
#include "economy/DataManager.h"
#include "gameplay/ParticleHammer.h"
#include "ui/GameScenes.h"

#include <gtest/gtest.h>

namespace km::test {
namespace {

class ScreenTest : public BoardTest {
protected:
    // The shipped game screen with the board it embeds; it starts on the next frame.
    void buildScreen() {
        prepare();
        UIManager::Instance().openScenes("GameScenes");
        frames(1);
        screen = GameScenes::Instance();
        ASSERT_NE(screen, nullptr);
        board = GamePanel::Existing();
        ASSERT_NE(board, nullptr);
        ASSERT_EQ(screen->gameObject().getComponentInChildren<GamePanel>(true), board);
    }
    void click(int row, int column) { tap(cellScreen(row, column).x, cellScreen(row, column).y); }
    int hammers() const { return DataManager::getItem(EventName::HAMMER_CHANGE); }
    int hands() const { return DataManager::getItem(EventName::HAND_CHANGE); }

    GameScenes* screen = nullptr;
};

TEST_F(ScreenTest, HammerSmashesTheClickedBlockAndTheBlocksBelowRiseOneAtATime) {
    buildScreen();
    ASSERT_EQ(hammers(), 1);
    place(6, 0, 4);
    Block* smashed = place(5, 0, 8);
    Block* row4 = place(4, 0, 16);
    Block* row3 = place(3, 0, 32);

    screen->DoHammer(nullptr);
    EXPECT_EQ(screen->prop, PropName::Prop_Hammer);
    shoot(2);
    EXPECT_EQ(at(6, 2), nullptr) << "no shot in item mode";

    SoundMgr::takePlayedSounds();
    click(5, 0);
    EXPECT_FALSE(board->canClick);
    EXPECT_FALSE(smashed->gameObject().getComponent<HitTester>()->enabled())
        << "no second block can be clicked";
    int frame = 0;
    while (hammers() == 1 && frame < 120) {
        if (smashed->mParticleHammer->isPlaying()) {
            EXPECT_TRUE(smashed->gameObject().activeSelf());
        }
        frames(1);
        ++frame;
    }
    ASSERT_EQ(hammers(), 0) << "used up when the particles end";
    EXPECT_FALSE(smashed->mParticleHammer->isPlaying());
    EXPECT_FALSE(smashed->gameObject().activeSelf());
    EXPECT_EQ(smashed->mParticleHammer->startColor, [] {
        Color c = Color::clear();
        parseBlockColor("F2B179", c);
        return c;
    }());
    auto sounds = SoundMgr::takePlayedSounds();
    EXPECT_NE(std::find(sounds.begin(), sounds.end(), "Hammer"), sounds.end());
    EXPECT_EQ(screen->prop, PropName::None);

    EXPECT_TRUE(row4->isMoving);
    EXPECT_FALSE(row3->isMoving);
    frames(10);
    EXPECT_EQ(row4->row, 5);
    EXPECT_TRUE(row3->isMoving) << "the next rises after the first has checked";
    settle();
    EXPECT_EQ(picture(), "6,0:4 5,0:16 4,0:32 ");
    EXPECT_EQ(DataManager::getCurrentScore(), 0) << "items give no score";

    frames(30);
    shoot(2);
    EXPECT_NE(at(6, 2), nullptr) << "shooting again once the hammer is done";
}

TEST_F(ScreenTest, HandDoublesTheBlockWhichThenMergesAFrameAfterTheHandEnds) {
    buildScreen();
    Block* eight = place(6, 0, 8);
    Block* sixteen = place(6, 1, 16);
    screen->DoHand(nullptr);
    click(6, 0);
    int frame = 0;
    while (hands() == 1 && frame < 300) {
        frames(1);
        ++frame;
    }
    ASSERT_EQ(hands(), 0);
    EXPECT_EQ(eight->mNum, 16);
    EXPECT_EQ(eight->mNumText->text, "16");
    Color bg = Color::clear();
    parseBlockColor("F59563", bg);
    EXPECT_EQ(eight->gameObject().findPath("Image")->getComponent<Image>()->color, bg);
    EXPECT_FLOAT_EQ(eight->rect().rotation, 0);
    EXPECT_FLOAT_EQ(eight->rect().localScale.x, 1);
    EXPECT_EQ(screen->prop, PropName::None);
    EXPECT_FALSE(sixteen->mTrail->activeSelf());
    frames(1);
    EXPECT_TRUE(sixteen->mTrail->activeSelf()) << "the neighbour slides in";
    settle();
    EXPECT_EQ(picture(), "6,0:32 ");
    EXPECT_EQ(DataManager::getCurrentScore(), 8);
    EXPECT_EQ(gm->maxNumInScene(), 16) << "neither the hand nor a side merge records";
}

TEST_F(ScreenTest, HandOnTheLargestBlockDoesNothing) {
    buildScreen();
    Block* top = place(6, 0, 1 << 30);
    screen->DoHand(nullptr);
    click(6, 0);
    frames(120);
    EXPECT_EQ(hands(), 1);
    EXPECT_EQ(top->mNum, 1 << 30);
    EXPECT_EQ(screen->prop, PropName::Prop_Hand);
    EXPECT_TRUE(board->canClick);
    screen->DoCloseHand(nullptr);
    shoot(1);
    EXPECT_NE(at(6, 1), nullptr);
}

TEST_F(ScreenTest, SecondClickDuringAnItemAnimationIsIgnored) {
    buildScreen();
    DataManager::addItem(1, EventName::HAMMER_CHANGE);
    place(6, 0, 4);
    Block* other = place(6, 1, 8);
    screen->DoHammer(nullptr);
    click(6, 0);
    frames(5);
    click(6, 1);
    frames(120);
    settle();
    EXPECT_EQ(picture(), "6,1:8 ");
    EXPECT_TRUE(other->gameObject().activeSelf());
    EXPECT_EQ(hammers(), 1);
}

TEST_F(ScreenTest, FirstShotOfAFirstGameHidesTheTutorialHand) {
    prefs.deleteKey("FisrtTime");
    buildScreen();
    ASSERT_TRUE(screen->Shou->activeSelf());
    shoot(0);
    EXPECT_FALSE(screen->Shou->activeSelf());
}

TEST_F(ScreenTest, LaterGamesLeaveTheTutorialHandAlone) {
    buildScreen();
    screen->Shou->setActive(true);
    shoot(0);
    EXPECT_TRUE(screen->Shou->activeSelf());
}

TEST_F(ScreenTest, CoinFliesToTheCounterBeforeItPays) {
    buildScreen();
    place(6, 0, 4);
    Block* target = place(6, 1, 4, true);
    const int coins = DataManager::getCoin();
    target->checkMm();
    frames(1);
    EXPECT_FALSE(target->mCoin->activeSelf());
    frames(29); // the flight lasts 0.5 s
    EXPECT_EQ(DataManager::getCoin(), coins);
    SoundMgr::takePlayedSounds();
    frames(1);
    EXPECT_EQ(DataManager::getCoin(), coins + 4);
    EXPECT_EQ(SoundMgr::takePlayedSounds(), std::vector<std::string>{"GetCoin"});
}

} // namespace
} // namespace km::test
