// The items and the other parts of a block's life that need the game screen around the board.
#include "gameplay/Block.h"

#include "BoardFixture.h"
#include "economy/DataManager.h"
#include "gameplay/ParticleHammer.h"
#include "ui/GameScenes.h"

#include <array>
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
    void buildScreenOnce() {
        if (!screen) buildScreen();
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
        parseBlockColor("FDA159", c);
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
    parseBlockColor("E76C57", bg);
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

// The board settles once, when the doubled block's merges have ended: until then it takes no
// shot and stores nothing.
TEST_F(ScreenTest, HandsMergeEndsTheMoveBeforeTheBoardTakesAShot) {
    buildScreen();
    place(6, 0, 8);
    place(6, 1, 16);
    place(6, 3, 2);
    screen->DoHand(nullptr);
    click(6, 0);
    for (int frame = 0; hands() == 1 && frame < 300; ++frame)
        frames(1);
    ASSERT_EQ(hands(), 0);
    EXPECT_FALSE(board->canClick);
    frames(2);
    shoot(3); // while the 16s merge
    frames(1);
    EXPECT_EQ(at(5, 3), nullptr) << "no shot during the hand's merge";
    EXPECT_FALSE(prefs.hasKey("MapData")) << "no board stored in the middle of the move";
    settle();
    EXPECT_EQ(picture(), "6,0:32 6,3:2 ");
    frames(3); // the save stores a block a frame
    EXPECT_TRUE(prefs.hasKey("MapData"));
    shoot(3);
    EXPECT_NE(at(5, 3), nullptr);
}

// An item beside a merge it sets off: the screen plays the item to the board the rules' answer
// to it gives, with its score and coins.
TEST_F(ScreenTest, ItemsEndWhereTheModelsAnswerSays) {
    struct Case {
        const char* name;
        bool hammer;
        std::vector<std::array<int, 4>> blocks; // row, column, number, coin
        BoardCell target;
        const char* settled;
    } cases[] = {
        {"hammer: the block below rises and merges twice",
         true,
         {{6, 0, 4, 0}, {5, 0, 8, 0}, {4, 0, 4, 1}, {6, 1, 8, 0}},
         {5, 0},
         "6,0:16 "},
        {"hand: the neighbour slides in, the block below it rises",
         false,
         {{6, 0, 16, 1}, {6, 1, 32, 0}, {5, 1, 2, 0}},
         {6, 0},
         "6,0:64 6,1:2 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        buildScreenOnce();
        ObjectPoolManager::Instance()->UnSpawnAll();
        for (const auto& b : c.blocks)
            place(b[0], b[1], b[2], b[3] != 0);
        BoardModel expected = board->snapshot();
        const MoveOutcome out = c.hammer ? expected.hammer(c.target, {}) : expected.hand(c.target, {});
        ASSERT_TRUE(out.done);
        const int score = DataManager::getCurrentScore(), coins = DataManager::getCoin();
        if (c.hammer)
            screen->DoHammer(nullptr);
        else
            screen->DoHand(nullptr);
        click(c.target.row, c.target.column);
        for (int frame = 0; (hammers() == 1 && hands() == 1) && frame < 300; ++frame)
            frames(1);
        settle();
        frames(60); // the coin's flight
        EXPECT_EQ(picture(), c.settled);
        EXPECT_EQ(picture(), [&] {
            std::string p;
            for (int r = 6; r >= 0; --r)
                for (int col = 0; col < 5; ++col)
                    if (int n = expected.at({r, col}).num)
                        p += std::to_string(r) + "," + std::to_string(col) + ":" + std::to_string(n) + " ";
            return p;
        }());
        EXPECT_EQ(DataManager::getCurrentScore() - score, out.score);
        EXPECT_EQ(DataManager::getCoin() - coins, out.coins);
        EXPECT_GT(out.coins, 0);
        EXPECT_EQ(gm->maxNumInScene(), expected.highest());
        DataManager::addItem(1, c.hammer ? EventName::HAMMER_CHANGE : EventName::HAND_CHANGE);
    }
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

// Every block on the board shows its own number in its own colours, whole and upright, with
// nothing of a merge or an item left on it.
void expectPlainLooks(const std::vector<Block*>& blocks) {
    for (Block* b : blocks) {
        SCOPED_TRACE("block " + std::to_string(b->mNum) + " at " + std::to_string(b->row) + "," +
                     std::to_string(b->column));
        ASSERT_NE(b->mModel, nullptr);
        EXPECT_EQ(b->mModel->Content, b->mNum);
        EXPECT_EQ(b->mNumText->text, Block::handleValue(b->mNum));
        EXPECT_TRUE(b->mNumText->gameObject().activeSelf());
        EXPECT_FLOAT_EQ(b->mNumText->color.a, 1);
        GameObject* image = b->gameObject().findPath("Image");
        EXPECT_TRUE(image->activeSelf());
        EXPECT_EQ(image->getComponent<Image>()->color, b->bcColor);
        EXPECT_FLOAT_EQ(b->bcColor.a, 1);
        EXPECT_FALSE(b->mTrail && b->mTrail->activeSelf()) << "a merge streak left on";
        EXPECT_FALSE(b->mParticleHammer->gameObject().activeSelf());
        EXPECT_FALSE(b->mParticleHand->gameObject().activeSelf());
        EXPECT_FLOAT_EQ(b->rect().rotation, 0);
        EXPECT_FLOAT_EQ(b->rect().localScale.x, 1);
    }
}

// An item button pressed and a block touched while a shot resolves: the touch is ignored, the
// item is not spent, and the shot ends as it would have without it.
struct BusyItemCase {
    const char* name;
    std::vector<std::array<int, 3>> blocks; // row, column, number
    int shot;                               // column
    int framesIn;                           // frames after the release
    bool hammer;
    std::array<int, 2> touched; // row, column
    const char* picture;
    int score;
    bool travelling; // else a merge runs when the item is pressed
    friend void PrintTo(const BusyItemCase& c, std::ostream* os) { *os << c.name; }
};

class BusyItemTest : public ScreenTest, public ::testing::WithParamInterface<BusyItemCase> {};

TEST_P(BusyItemTest, ItemTouchesWhileTheShotResolvesAreIgnored) {
    const BusyItemCase& c = GetParam();
    buildScreen();
    for (const auto& b : c.blocks)
        place(b[0], b[1], b[2]);
    shoot(c.shot);
    frames(c.framesIn);
    ASSERT_FALSE(board->isAtRest()) << "the shot is still resolving";
    ASSERT_EQ(board->hasMoving(), c.travelling);
    if (c.hammer)
        screen->DoHammer(nullptr);
    else
        screen->DoHand(nullptr);
    EXPECT_EQ(screen->prop, PropName::None) << "no item mode while the board is busy";
    frames(1);
    click(c.touched[0], c.touched[1]);
    settle();
    frames(60);
    EXPECT_EQ(picture(), c.picture);
    EXPECT_EQ(DataManager::getCurrentScore(), c.score) << "only the merges that happened score";
    EXPECT_EQ(hammers(), 1);
    EXPECT_EQ(hands(), 1);
    expectPlainLooks(blocks());
    // The board still takes shots, and an item once it rests.
    shoot(4);
    settle();
    EXPECT_NE(at(6, 4), nullptr);
    screen->DoHammer(nullptr);
    EXPECT_EQ(screen->prop, PropName::Prop_Hammer);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BusyItemTest,
    ::testing::Values(
        // The partner of a side merge hammered while it slides in.
        // A shot into row 6 travels 24 frames and merges over the 24 after the next.
        BusyItemCase{"HammerOnSideMerge", {{6, 0, 2}}, 1, 36, true, {6, 0}, "6,1:4 ", 8, false},
        // Into row 5: 21 frames of travel, the top merge over frames 23 to 46.
        BusyItemCase{"HammerOnTopMerge", {{6, 0, 2}}, 0, 34, true, {6, 0}, "6,0:4 ", 8, false},
        BusyItemCase{"HammerOnTheLowerOfATopMerge", {{6, 0, 2}}, 0, 34, true, {5, 0}, "6,0:4 ", 8, false},
        // The hand on the block a chain merges with next, and on the chain's second merge.
        BusyItemCase{"HandDuringAChain", {{6, 0, 2}, {6, 1, 4}}, 0, 34, false, {6, 1}, "6,0:8 ", 16, false},
        BusyItemCase{
            "HandOnAChainsSecondMerge", {{6, 0, 2}, {6, 1, 4}}, 0, 60, false, {6, 0}, "6,0:8 ", 16, false},
        BusyItemCase{"HandOnTheTravellingBlock", {{6, 0, 2}}, 0, 3, false, {5, 0}, "6,0:4 ", 8, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScreenTest, OverlayToggledDuringAMergeLeavesNoBlockThatTakesTheShotLock) {
    buildScreen();
    place(6, 0, 2);
    shoot(0); // lands under the 2 after 21 frames and slides up into it over the 24 after the next
    frames(30);
    ASSERT_FALSE(board->hasMoving());
    screen->DoHammer(nullptr);
    frames(25); // the merge ends and gives the lower block back while the overlay is up
    screen->DoCloseHammer(nullptr);
    settle();
    ASSERT_EQ(picture(), "6,0:4 ");
    for (const Weak<GameObject>& w : ObjectPoolManager::Instance()->GetPool(Block::POOL_NAME).Pools()) {
        if (GameObject* o = w.get(); o && !o->activeSelf()) {
            EXPECT_FALSE(o->getComponent<HitTester>()->enabled()) << "a pooled block takes touches";
        }
    }
    frames(60);
    shoot(2); // brings the merged-away block back from the pool
    settle();
    click(6, 2); // a touch outside item mode on a block is a shot into its column
    settle();
    EXPECT_TRUE(board->canClick);
    shoot(3);
    settle();
    EXPECT_NE(at(6, 3), nullptr) << "the board still takes shots";
}

TEST_F(ScreenTest, NewGameDuringAnItemEndsItWithoutSpendingAndTheBlockComesBackPlain) {
    struct Case {
        const char* name;
        bool hammer;
        int framesIn;
    } cases[] = {{"hand rocking", false, 30}, {"hammer flying", true, 10}, {"hammer smashing", true, 28}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        buildScreenOnce();
        Block* b = place(6, 0, 8);
        b->mCoin->setActive(true);
        if (c.hammer)
            screen->DoHammer(nullptr);
        else
            screen->DoHand(nullptr);
        click(6, 0);
        frames(c.framesIn);
        ASSERT_FALSE(board->canClick) << "the item is playing";
        screen->DoReturn(nullptr); // the pause overlay's new game
        frames(120);
        EXPECT_EQ(hammers(), 1);
        EXPECT_EQ(hands(), 1);
        EXPECT_EQ(screen->prop, PropName::None);
        for (GameObject* panel : {screen->HammerPanel, screen->HandPanel}) {
            GameObject* icon = GameScenes::iconOf(*panel);
            const Vec2 at = icon->rect().worldPosition(),
                       place = screen->ItemIconPosition->rect().worldPosition();
            EXPECT_NEAR(at.x, place.x, 0.01f); // the screen is scaled: a few ulps apart
            EXPECT_NEAR(at.y, place.y, 0.01f);
            EXPECT_FLOAT_EQ(icon->rect().rotation, 0);
        }
        EXPECT_EQ(picture(), "");
        shoot(0);
        EXPECT_EQ(poolSize(), 1) << "the same block comes back";
        EXPECT_TRUE(b->gameObject().activeSelf());
        EXPECT_FALSE(b->mCoin->activeSelf());
        EXPECT_FALSE(b->gameObject().getComponent<HitTester>()->enabled());
        settle();
        EXPECT_EQ(picture(), "6,0:2 ");
        expectPlainLooks({b});
        ObjectPoolManager::Instance()->UnSpawnAll();
        frames(1);
    }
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
