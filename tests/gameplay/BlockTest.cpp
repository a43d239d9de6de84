/*
 * Plays blocks on a built board scene and checks cells, numbers, score, coins, looks and pooling.
 * A test sets blocks with place, starts a merge with checkMm or shoot, steps with frames or
 * settle, and reads the result through picture, which lists row,column:number from row 6, the top,
 * downward. Frame counts assume 60 frames a second: a check runs on the frame after it is asked
 * for, and a merge then lasts 0.4 s, or 24 frames. Two tests hold the scene against a second
 * calculation: a walk over the objects for the probes, and BoardModel for whole shots.
 */
#include "gameplay/Block.h"

#include "BoardFixture.h"
#include "audio/ShakeMgr.h"
#include "economy/DataManager.h"
#include "economy/RewardManager.h"
#include "gameplay/GameConstant.h"
#include "gameplay/ParticleHammer.h"

#include <array>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace km::test {
namespace {

Color hex(const char* text) {
    Color c = Color::clear();
    parseBlockColor(text, c);
    return c;
}

// ---- the block asset ----

TEST_F(BoardTest, BlockAssetProbesTheFourNeighbourCellsAndIgnoresThePointer) {
    build();
    Block* b = place(3, 2, 2);
    ASSERT_TRUE(b->mTopChecker && b->mBottomChecker && b->mLeftChecker && b->mRightChecker);
    const Vec2 centre = b->rect().worldPosition();
    struct Probe {
        GameObject* checker;
        int row, column;
    };
    // Rows count upward, so the top probe of the block at 3,2 belongs over row 4 and the bottom
    // one over row 2.
    for (const Probe& p : {Probe{b->mTopChecker, 4, 2}, Probe{b->mBottomChecker, 2, 2},
                           Probe{b->mLeftChecker, 3, 1}, Probe{b->mRightChecker, 3, 3}}) {
        const Vec2 at = p.checker->rect().worldPosition();
        const Vec2 cell = cellScreen(p.row, p.column);
        // Takes a cell as 100 units to either side of its centre. At most 100 minus the radius off
        // the neighbour's centre keeps the whole circle inside that cell; more than 100 plus the
        // radius from the block's own centre, on one axis at least, keeps the circle from touching
        // the block itself.
        EXPECT_LE(std::fabs(at.x - cell.x), 100 - b->checkerRadius) << p.checker->name();
        EXPECT_LE(std::fabs(at.y - cell.y), 100 - b->checkerRadius) << p.checker->name();
        EXPECT_GT(std::max(std::fabs(at.x - centre.x), std::fabs(at.y - centre.y)), 100 + b->checkerRadius);
    }
    EXPECT_EQ(b->gameObject().layer, GameConstant::BLOCK_LAYER);
    EXPECT_EQ(b->mLayoutMask, 1u << GameConstant::BLOCK_LAYER);
    EXPECT_NE(b->gameObject().getComponent<BoxShape>(), nullptr);
    EXPECT_EQ(Physics::overlapCircle(centre, b->checkerRadius, b->mLayoutMask), &b->gameObject());
    ASSERT_NE(b->gameObject().getComponent<HitTester>(), nullptr);
    EXPECT_FALSE(b->gameObject().getComponent<HitTester>()->enabled());
    // With its HitTester off the block lets the press through, although its BoxShape still answers
    // the circle query above.
    EXPECT_EQ(engine->input().hitTest(centre), &board->gameObject())
        << "a press on a block reaches the board";
    for (const char* path : {"Image", "num", "Trail", "Trail/Panel", "Trail/Effect", "Trail/Effect/Image"})
        EXPECT_NE(b->gameObject().findPath(path), nullptr) << path;
    EXPECT_EQ(b->mTrail, b->gameObject().findPath("Trail"));
    ASSERT_TRUE(b->mCoin && b->mFrame && b->mItemPosition && b->mParticleHammer && b->mParticleHand);
    EXPECT_FALSE(b->mCoin->activeSelf());
    EXPECT_FALSE(b->mFrame->activeSelf());
    auto* hammer = b->mParticleHammer->gameObject().getComponent<ParticleHammer>();
    ASSERT_NE(hammer, nullptr);
    EXPECT_EQ(hammer->mParentBlock, b);
}

// ---- the kinds of merge ----

struct Placed {
    int row, column, num;
    bool coin = false;
};

// A new case must end with one block after a single merge step: the test asserts one block left
// and one OnMerge sound, so a chain does not fit here.
struct MergeCase {
    const char* name;
    std::vector<Placed> board;
    int shotColumn; // -1: no shot, the block at (checkRow, checkColumn) looks again
    int checkRow = -1;
    int checkColumn = -1;
    const char* settled; // the board once everything rests
    int score;
    int merged;      // equal neighbours counted
    int coins;       // paid
    bool resultCoin; // the merged block carries a coin
    int maxNum;      // recorded highest number afterwards
};

// googletest prints a failing parameter through this operator; it has to stay in the namespace of
// MergeCase to be found.
std::ostream& operator<<(std::ostream& os, const MergeCase& c) {
    return os << c.name;
}

class BlockMergeTest : public BoardTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(BlockMergeTest, MergesEqualNeighboursWithScoreCountersAndCoins) {
    const MergeCase& c = GetParam();
    build();
    for (const Placed& p : c.board)
        place(p.row, p.column, p.num, p.coin);
    const int coins = DataManager::getCoin();
    const int haptics = device->haptics;
    // Taking the sounds here throws away those of the setup, so the counts below cover the merge
    // alone.
    SoundMgr::takePlayedSounds();
    if (c.shotColumn >= 0)
        shoot(c.shotColumn);
    else
        at(c.checkRow, c.checkColumn)->checkMm();
    settle();

    EXPECT_EQ(picture(), c.settled);
    EXPECT_EQ(DataManager::getCurrentScore(), c.score);
    EXPECT_EQ(DataManager::getMergeNum(), c.merged);
    EXPECT_EQ(GamePanel::mergeCount, c.merged);
    EXPECT_EQ(DataManager::getCoin() - coins, c.coins);
    EXPECT_EQ(device->haptics - haptics, c.merged) << "one tick per pairing";
    ASSERT_EQ(blocks().size(), 1u);
    EXPECT_EQ(blocks()[0]->mCoin->activeSelf(), c.resultCoin);
    EXPECT_EQ(gm->maxNumInScene(), c.maxNum);
    auto sounds = SoundMgr::takePlayedSounds();
    EXPECT_EQ(std::count(sounds.begin(), sounds.end(), "OnMerge"), 1);
    EXPECT_EQ(std::count(sounds.begin(), sounds.end(), "GetCoin"), c.coins > 0 ? 1 : 0);
    // Pool size less the blocks on the board gives the idle ones. With three placed and one shot,
    // four blocks were in use and one survives, so three must be idle; the comparison adds 1 for
    // the shot.
    EXPECT_EQ(poolSize() - int(blocks().size()), int(c.board.size()) + (c.shotColumn >= 0) - 1)
        << "absorbed blocks go back to the pool";
}

// The result is the number doubled once per partner: a 2 becomes 4, 8, 16 or 32 with one to four
// partners. The score follows the count of partners, not the number: 8, 12, 20 and 0. Two or more
// partners leave a coin on the result, while a coin already there pays the number its block had
// before the merge. The recorded highest number starts at 16, so the 32 alone raises it.
INSTANTIATE_TEST_SUITE_P(
    Kinds, BlockMergeTest,
    ::testing::Values(
        MergeCase{"LeftSlidesIntoTheLandedBlock", {{6, 0, 2}}, 1, -1, -1, "6,1:4 ", 8, 1, 0, false, 16},
        MergeCase{"RightSlidesIntoTheLandedBlock", {{6, 2, 2}}, 1, -1, -1, "6,1:4 ", 8, 1, 0, false, 16},
        MergeCase{"LandedBlockSlidesUpIntoTheOneAbove", {{6, 1, 2}}, 1, -1, -1, "6,1:4 ", 8, 1, 0, false, 16},
        MergeCase{"BottomSlidesUp", {{6, 1, 4}, {5, 1, 4}}, -1, 6, 1, "6,1:8 ", 8, 1, 0, false, 16},
        MergeCase{
            "TwoAtOnceQuadrupleWithACoin", {{6, 1, 2}, {5, 2, 2}}, 1, -1, -1, "6,1:8 ", 12, 2, 0, true, 16},
        MergeCase{"ThreeAtOnceTimesEight",
                  {{6, 1, 2}, {5, 0, 2}, {5, 2, 2}},
                  1,
                  -1,
                  -1,
                  "6,1:16 ",
                  20,
                  3,
                  0,
                  true,
                  16},
        MergeCase{"FourAtOnceTimesSixteenWithoutScore",
                  {{6, 2, 2}, {4, 2, 2}, {5, 1, 2}, {5, 3, 2}, {5, 2, 2}},
                  -1,
                  5,
                  2,
                  "6,2:32 ",
                  0,
                  4,
                  0,
                  true,
                  32},
        MergeCase{
            "CoinOfTheMoverPaysTheSmallerNumber", {{6, 0, 2, true}}, 1, -1, -1, "6,1:4 ", 8, 1, 2, false, 16},
        MergeCase{
            "CoinOfTheTargetPaysToo", {{6, 1, 4, true}, {5, 1, 4}}, -1, 5, 1, "6,1:8 ", 8, 1, 4, false, 16}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

// The shot block survives an upward merge and moves into row 6, while the block that was there is
// given back. A test that keeps a pointer to the upper block would be looking at a pooled one
// afterwards.
TEST_F(BoardTest, TopMergeResultTakesTheUpperCellAndTheLowerBlockGoesBack) {
    build();
    Block* upper = place(6, 1, 2);
    shoot(1);
    // The shot owns its landing cell as soon as it is fired, so it can be fetched here while it
    // still travels.
    Block* shot = at(5, 1);
    ASSERT_NE(shot, nullptr);
    settle();
    EXPECT_TRUE(shot->gameObject().activeSelf());
    EXPECT_EQ(shot->row, 6);
    EXPECT_EQ(shot->column, 1);
    // Columns lie 215 apart starting at -430, which puts column 1 at -430 + 215 = -215.
    EXPECT_NEAR(shot->rect().localPosition().x, -215, 1e-3);
    EXPECT_NEAR(shot->rect().localPosition().y, 645, 1e-3);
    EXPECT_FALSE(upper->gameObject().activeSelf());
    // A block given back loses its cell and returns to the start height, so that a search by row
    // and column cannot meet it.
    EXPECT_EQ(upper->row, -1);
    EXPECT_FLOAT_EQ(upper->rect().localPosition().y, GamePanel::initPosY);
}

TEST_F(BoardTest, ChainResolvesOneMergeAfterAnotherFrameByFrame) {
    build();
    place(6, 1, 2);
    Block* four = place(6, 0, 4);
    const int haptics = device->haptics;
    shoot(1);
    Block* shot = at(5, 1);
    // Row 5 is the sixth from the bottom, so the flight takes 6 x 0.4 / 7 = 0.343 s. That is 20.6
    // frames, and the block is at rest on the 21st.
    frames(21); // (5 + 1) x 0.4 / 7 s
    EXPECT_FALSE(shot->isMoving);
    EXPECT_EQ(device->haptics, haptics);
    frames(1);
    EXPECT_EQ(device->haptics, haptics + 1) << "the pair merges one frame after arriving";
    frames(24);
    EXPECT_EQ(shot->row, 6);
    EXPECT_EQ(shot->mNum, 4);
    EXPECT_EQ(shot->mNumText->text, "4");
    EXPECT_FALSE(four->mTrail->activeSelf());
    EXPECT_EQ(device->haptics, haptics + 1);
    frames(1);
    EXPECT_EQ(device->haptics, haptics + 2) << "the new 4 meets the old one a frame after completing";
    EXPECT_TRUE(four->mTrail->activeSelf());
    frames(24);
    EXPECT_EQ(shot->mNum, 8);
    EXPECT_FALSE(four->gameObject().activeSelf());
    // The lock outlasts the merge by one frame, the same frame in which the 4 found its next
    // partner earlier. Opening it sooner would let a shot in between two steps of a chain.
    EXPECT_FALSE(board->canClick);
    frames(1);
    EXPECT_TRUE(board->canClick);
    EXPECT_EQ(picture(), "6,1:8 ");
    EXPECT_EQ(DataManager::getCurrentScore(), 16);
    EXPECT_EQ(DataManager::getMergeNum(), 2);
}

// The probes' circle query answers as a walk over the whole scene does (depth first, first
// active shape on the layer), at every frame of shots that merge, rise and go back to the pool.
GameObject* sceneWalkOverlap(GameObject& o, Vec2 world, float radius, uint32_t mask) {
    // An inactive or dying object hides its whole subtree, since the walk returns before it
    // reaches the children.
    if (!o.activeSelf() || o.destroyRequested()) return nullptr;
    // The range test on the layer comes before the shift, because shifting a 32-bit one by a
    // negative amount or by 32 and more is undefined.
    if (auto* box = o.getComponent<BoxShape>();
        box && box->enabled() && o.layer >= 0 && o.layer < 32 && (mask & (1u << o.layer))) {
        const RectTransform& r = o.rect();
        // The circle is brought into the object's own space, where the box is aligned with the
        // axes. One transformed vector stands for the radius, which is exact as long as the object
        // is scaled equally in both directions.
        Affine toLocal = r.localToWorld().inverse();
        Vec2 c = toLocal.apply(world);
        float lr = toLocal.applyVector({radius, 0}).length();
        // A box with no size of its own takes that of its rectangle. The centre is measured from
        // the rectangle's minimum corner, so it holds for whatever pivot the object has.
        Vec2 size = (box->size.x > 0 || box->size.y > 0) ? box->size : r.size();
        Vec2 centre = {r.rectMin().x + r.size().x * 0.5f + box->offset.x,
                       r.rectMin().y + r.size().y * 0.5f + box->offset.y};
        // The gap between the circle's centre and the box on each axis, zero when inside. With a
        // half width of 100, a centre 130 away and a radius of 30, dx is 30 and 900 <= 900 counts
        // as a hit: touching is enough.
        float dx = std::max(std::fabs(c.x - centre.x) - size.x * 0.5f, 0.0f);
        float dy = std::max(std::fabs(c.y - centre.y) - size.y * 0.5f, 0.0f);
        if (dx * dx + dy * dy <= lr * lr) return &o;
    }
    // The object itself was tested first, then its children by index, and the first hit ends the
    // search. With overlapping shapes this order decides which one is returned.
    for (size_t i = 0; i < o.childCount(); ++i)
        if (GameObject* hit = sceneWalkOverlap(*o.child(i), world, radius, mask)) return hit;
    return nullptr;
}

TEST_F(BoardTest, ProbesFindWhatAWalkOverTheSceneFinds) {
    build();
    // Two chains and a column that rises after its merge; some blocks go back to the pool.
    for (auto [row, column, num] : {std::tuple{6, 1, 2},
                                    {6, 0, 4},
                                    {5, 0, 8},
                                    {6, 3, 2},
                                    {5, 3, 4},
                                    {4, 3, 8},
                                    {6, 4, 2},
                                    {5, 4, 2},
                                    {6, 2, 16}})
        place(row, column, num);
    int compared = 0;
    auto compare = [&](const char* when) {
        Engine& e = *engine;
        for (Block* b : blocks())
            for (GameObject* checker :
                 {b->mTopChecker, b->mBottomChecker, b->mLeftChecker, b->mRightChecker}) {
                Vec2 at = checker->rect().worldPosition();
                // The second mask lets in all 32 layers, so the query is also checked where shapes
                // outside the block layer could come first.
                for (uint32_t mask : {b->mLayoutMask, ~0u}) {
                    GameObject* expected = nullptr;
                    // The roots are walked in order and the loop stops at the first hit, as the
                    // walk does among children.
                    for (size_t r = 0; r < e.rootCount() && !expected; ++r)
                        expected = sceneWalkOverlap(*e.root(r), at, b->checkerRadius, mask);
                    ASSERT_EQ(Physics::overlapCircle(at, b->checkerRadius, mask), expected)
                        << when << ": block " << b->row << "," << b->column << " probe " << checker->name();
                    ++compared;
                }
            }
    };
    for (int column : {1, 3, 4, 1}) {
        // A tap followed by a fixed run of frames, not settle, because the comparison has to
        // happen before each step, including those in the middle of a merge.
        tap(columnX(column));
        for (int f = 0; f < 120; ++f) {
            compare("during a shot");
            frames(1);
        }
    }
    compare("at rest");
    // Guards against a loop that compared nothing: a block gives eight comparisons a pass, four
    // probes by two masks.
    EXPECT_GT(compared, 1000);
}

// Two checks due in the same frame that could both claim the same block: the first to run
// takes it, the other leaves it to that merge, and only the merges that happen score.
TEST_F(BoardTest, ABlockInOneMergeIsNoPartnerForAnother) {
    struct Case {
        const char* name;
        std::vector<std::array<int, 2>> checks; // cells whose checks are due, in order
        const char* picture;
        int score;
    } cases[] = {
        // The middle 8 takes both neighbours; the lower one's check leaves them to it.
        {"middle first", {{5, 0}, {4, 0}}, "6,0:32 ", 12},
        // The lower 8 slides up into the middle one; the middle's check then has no partner.
        {"lower first", {{4, 0}, {5, 0}}, "6,0:8 5,0:16 ", 8},
        // Side by side: the left one takes the middle one, the right one must not.
        {"pair and a third", {{6, 0}, {6, 2}}, "6,0:16 6,2:8 ", 8},
    };
    build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The scene is built once for the three cases, so blocks and score of the previous one
        // have to be cleared here.
        ObjectPoolManager::Instance()->UnSpawnAll();
        prefs.setInt(DataManager::KEY_CURRENT_SCORE, 0);
        if (std::string(c.name) == "pair and a third") {
            place(6, 0, 8);
            place(6, 1, 8);
            place(6, 2, 8);
        } else {
            place(6, 0, 8);
            place(5, 0, 8);
            place(4, 0, 8);
        }
        board->canClick = false; // as during a shot
        // checkMm leaves the work to the next frame, so both checks are waiting before either has
        // claimed a block. The order of the calls is the order in which they run.
        for (const auto& cell : c.checks)
            at(cell[0], cell[1])->checkMm();
        settle();
        EXPECT_EQ(picture(), c.picture);
        EXPECT_EQ(DataManager::getCurrentScore(), c.score);
        for (Block* b : blocks())
            EXPECT_EQ(b->mNumText->text, Block::handleValue(b->mNum));
    }
}

// A partner taken off the board in the middle of a merge (whatever takes it) merges nothing:
// the block left shows its own number, whole, in its own cell, and the board settles.
TEST_F(BoardTest, PartnerGoneMidMergeLeavesTheOtherBlockAsItWas) {
    // A merge starts one frame after checkMm and reaches its middle 15 frames later, so 8 frames
    // in is before the numbers change and 20 is after. In the last case one partner remains and
    // the 8 becomes 16, as in a plain pair; with the upper block taken, the lower one still ends
    // in row 6.
    struct Case {
        const char* name;
        std::vector<std::array<int, 3>> blocks; // row, column, number
        std::array<int, 2> checks;              // the block whose check starts the merge
        std::array<int, 2> taken;               // the partner taken away
        int framesIn;
        const char* picture;
    } cases[] = {
        {"side, before the middle", {{6, 0, 8}, {6, 1, 8}}, {6, 1}, {6, 0}, 8, "6,1:8 "},
        {"side, after the middle", {{6, 0, 8}, {6, 1, 8}}, {6, 1}, {6, 0}, 20, "6,1:8 "},
        {"top, upper taken", {{6, 0, 8}, {5, 0, 8}}, {5, 0}, {6, 0}, 20, "6,0:8 "},
        {"many, one of two taken", {{6, 0, 8}, {6, 1, 8}, {6, 2, 8}}, {6, 1}, {6, 2}, 20, "6,1:16 "},
    };
    build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectPoolManager::Instance()->UnSpawnAll();
        for (const auto& b : c.blocks)
            place(b[0], b[1], b[2]);
        board->canClick = false;
        at(c.checks[0], c.checks[1])->checkMm();
        frames(c.framesIn);
        ObjectPoolManager::Instance()->UnSpawn(&at(c.taken[0], c.taken[1])->gameObject());
        settle();
        EXPECT_EQ(picture(), c.picture);
        // Past the middle the block already shows the sum in new colours with its text fading in,
        // so text, alpha and colour must agree with mNum again after the merge is cut short.
        for (Block* b : blocks()) {
            EXPECT_EQ(b->mNumText->text, Block::handleValue(b->mNum));
            EXPECT_FLOAT_EQ(b->mNumText->color.a, 1);
            EXPECT_EQ(b->gameObject().findPath("Image")->getComponent<Image>()->color, b->bcColor);
            EXPECT_FALSE(b->mTrail->activeSelf());
            EXPECT_NEAR(b->rect().localPosition().x, -430 + 215 * b->column, 0.5);
            EXPECT_NEAR(b->rect().localPosition().y, GamePanel::initY[b->row], 0.5);
        }
    }
}

// The shot ends when its last block comes to rest, not when one finds nothing while a pair
// still merges.
TEST_F(BoardTest, ABlockThatFindsNothingWhileAPairMergesLeavesTheShotOpen) {
    build();
    // Wherever the lone block and the pair sit in the board's child order.
    for (bool aloneFirst : {false, true}) {
        SCOPED_TRACE(aloneFirst ? "lone block first" : "lone block last");
        ObjectPoolManager::Instance()->UnSpawnAll();
        Block* alone = aloneFirst ? place(6, 3, 8) : nullptr;
        place(6, 0, 4);
        Block* pair = place(6, 1, 4);
        if (!aloneFirst) alone = place(6, 3, 8);
        board->canClick = false;
        pair->checkMm();
        alone->checkMm();
        // Two frames let both checks run: the lone block has found nothing by then and the pair is
        // merging.
        frames(2);
        EXPECT_FALSE(board->canClick) << "the merge still runs";
        // Steps up to frame 25, where the pair's merge ends: 1 frame for the check plus 24.
        // Stopping as soon as canClick turns true keeps an early opening visible to the check
        // after the loop.
        for (int f = 0; f < 23 && !board->canClick; ++f)
            frames(1);
        EXPECT_FALSE(board->canClick);
        settle();
        EXPECT_EQ(picture(), "6,1:8 6,3:8 ");
    }
}

// Shot after shot of a drawn game, the board settles as the rules' own answer to the shot
// says: the same cells, numbers and coins, score, coins paid, highest number, envelope and end.
TEST_F(BoardTest, SceneSettlesWhereTheModelsAnswerSays) {
    MersenneRandom drawn(2024);
    Random::install(&drawn);
    build();
    auto cells = [](const BoardModel& m) {
        std::string out;
        for (const SavedBlock& b : m.saved())
            out += std::to_string(b.Row) + "," + std::to_string(b.Column) + ":" + std::to_string(b.Num) +
                   (b.HaveCoin ? "c " : " ");
        return out;
    };
    uint32_t pick = 7;
    int merges = 0, lost = 0;
    for (int shots = 0; shots < 300; ++shots) {
        BoardModel expected = board->snapshot();
        // The model is told which numbers the screen has lined up, so that its shot fires the same
        // block as the scene's.
        expected.setNext(gm->ReadyBlock()->Content, gm->ReserveBlock()->Content);
        std::vector<int> open;
        // A negative landing row marks a column that takes no shot. The list is not empty here,
        // because a lost game is restarted at the end of the round.
        for (int c = 0; c < 5; ++c)
            if (expected.landingRow(c) >= 0) open.push_back(c);
        // A small generator of its own picks the column, leaving the installed Random to the
        // game's draws. The unsigned product wraps by definition, and the upper bits are used
        // because the low ones of such a generator repeat after short periods.
        pick = pick * 1103515245u + 12345u;
        const int column = open[(pick >> 16) % open.size()];
        EnvelopeInputs inputs;
        // Read before the shot, since the coins it pays could change the answer.
        inputs.nextRewardPays = RewardManager::getNextReward().reward > Money();
        // shoot turns expected itself into the settled board, which is why the comparison below
        // reads its cells and highest number directly.
        const MoveOutcome out = expected.shoot(column, inputs);
        const int score = DataManager::getCurrentScore(), coins = DataManager::getCoin();
        shoot(column);
        settle(3600);
        SCOPED_TRACE("shot " + std::to_string(shots) + " into column " + std::to_string(column));
        ASSERT_EQ(cells(board->snapshot()), cells(expected));
        EXPECT_EQ(DataManager::getCurrentScore() - score, out.score);
        EXPECT_EQ(DataManager::getCoin() - coins, out.coins);
        EXPECT_EQ(gm->maxNumInScene(), expected.highest());
        const std::vector<std::string> views = openedViews();
        auto opened = [&](const char* name) {
            return std::find(views.begin(), views.end(), name) != views.end();
        };
        EXPECT_EQ(opened("RedBagPanel"), out.envelopeDue);
        EXPECT_EQ(opened("LosePanel"), out.lost);
        merges += out.merged;
        // Views opened by this shot are closed one at a time until none is left; otherwise the
        // next round would find them still open and take them for its own.
        while (!openedViews().empty())
            UIManager::Instance().closeTopView();
        if (out.lost) {
            ++lost;
            board->ReInit();
        }
    }
    // Agreement alone would also hold for a game without events, so the run must have contained
    // plenty of merges and at least one lost game.
    EXPECT_GT(merges, 100);
    EXPECT_GT(lost, 0);
}

// The shot 2 climbs column 2 through 4, 8, 16 and 32, four upward merges, and then joins the 32
// beside it to make 64. Five merges of 8 points give 40, and the record stays at the 32 of the
// last upward one.
TEST_F(BoardTest, UpwardMergesRecordTheHighestNumberSideMergesDoNot) {
    build();
    place(6, 1, 32);
    for (auto [row, num] : {std::pair{6, 16}, {5, 8}, {4, 4}, {3, 2}})
        place(row, 2, num);
    shoot(2);
    settle();
    EXPECT_EQ(picture(), "6,2:64 ");
    EXPECT_EQ(gm->maxNumInScene(), 32) << "the last step was a side merge";
    EXPECT_EQ(DataManager::getCurrentScore(), 40);
    EXPECT_EQ(DataManager::getMergeNum(), 5);
}

// ---- the largest block ----

struct CapCase {
    const char* name;
    std::vector<Placed> board;
    int checkRow, checkColumn;
    const char* settled;
};

std::ostream& operator<<(std::ostream& os, const CapCase& c) {
    return os << c.name;
}

class BlockCapTest : public BoardTest, public ::testing::WithParamInterface<CapCase> {};

TEST_P(BlockCapTest, MergePastTheLargestBlockIsRefused) {
    const CapCase& c = GetParam();
    build();
    for (const Placed& p : c.board)
        place(p.row, p.column, p.num, p.coin);
    at(c.checkRow, c.checkColumn)->checkMm();
    settle();
    EXPECT_EQ(picture(), c.settled);
    // Doubling 1 << 30 does not fit a 32-bit int, so a number that is not positive would betray a
    // merge that went through without the limit.
    for (Block* b : blocks())
        EXPECT_GT(b->mNum, 0);
    const bool refused = blocks().size() > 1;
    // rfind with position 0 tests the start of the line. The number that follows the text differs
    // between cases and is left out of the comparison.
    const bool logged = std::any_of(log.lines.begin(), log.lines.end(), [](const auto& l) {
        return l.text.rfind("merge refused: Templates/block has no row for ", 0) == 0;
    });
    EXPECT_EQ(logged, refused);
}

// 1073741824, the largest power of two a 32-bit int can hold.
constexpr int TOP = 1 << 30;

// Three blocks multiply by four: TOP / 4 gives exactly TOP and merges, TOP / 2 gives twice TOP and
// is refused. The refusal covers the whole group; it does not fall back to joining two of them,
// although that pair would reach TOP.
INSTANTIATE_TEST_SUITE_P(
    Limits, BlockCapTest,
    ::testing::Values(
        CapCase{"PairOfTheLargestStays", {{6, 0, TOP}, {6, 1, TOP}}, 6, 1, "6,0:1073741824 6,1:1073741824 "},
        CapCase{"PairBelowItBecomesIt", {{6, 0, TOP / 2}, {6, 1, TOP / 2}}, 6, 1, "6,1:1073741824 "},
        CapCase{"ThreeThatWouldPassStay",
                {{6, 0, TOP / 2}, {6, 1, TOP / 2}, {6, 2, TOP / 2}},
                6,
                1,
                "6,0:536870912 6,1:536870912 6,2:536870912 "},
        CapCase{"ThreeThatReachItMerge",
                {{6, 0, TOP / 4}, {6, 1, TOP / 4}, {6, 2, TOP / 4}},
                6,
                1,
                "6,1:1073741824 "}),
    [](const ::testing::TestParamInfo<CapCase>& info) { return std::string(info.param.name); });

TEST_F(BoardTest, LargestBlockShowsItsShortText) {
    build();
    place(6, 0, TOP / 2);
    place(6, 1, TOP / 2);
    at(6, 1)->checkMm();
    settle();
    EXPECT_EQ(at(6, 1)->mNumText->text, "1024M");
}

// ---- looks ----

struct TextCase {
    int value;
    const char* text;
};

class BlockTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(BlockTextTest, LargeNumbersAreShortenedWithKAndM) {
    EXPECT_EQ(Block::handleValue(GetParam().value), GetParam().text);
}

// 4096 is still written out while 8192 is shortened. The division drops the remainder: 1048575 /
// 1024 is just under 1024 and shows as 1023K, and one more gives 1M.
INSTANTIATE_TEST_SUITE_P(Numbers, BlockTextTest,
                         ::testing::Values(TextCase{2, "2"}, TextCase{4096, "4096"}, TextCase{8192, "8K"},
                                           TextCase{65536, "64K"}, TextCase{524288, "512K"},
                                           TextCase{1048575, "1023K"}, TextCase{1048576, "1M"},
                                           TextCase{2097152, "2M"}, TextCase{1073741824, "1024M"}));

TEST_F(BoardTest, BlockWearsTheColoursOfItsRow) {
    build();
    Block* b = place(6, 0, 8192);
    Image* image = b->gameObject().findPath("Image")->getComponent<Image>();
    EXPECT_EQ(image->color, hex("FEE1E5"));
    EXPECT_EQ(b->bcColor, hex("FEE1E5"));
    EXPECT_EQ(b->mNumText->color, hex("2E2620"));
    EXPECT_EQ(b->mNumText->text, "8K");
    EXPECT_EQ(b->mModel->Content, 8192);
}

TEST_F(BoardTest, ShotBlockDrawsAFadingStreakWhileItTravels) {
    build();
    shoot(0);
    Block* b = at(6, 0);
    ASSERT_NE(b->mMotionTrail, nullptr);
    EXPECT_TRUE(b->mMotionTrail->emitting);
    ASSERT_EQ(b->mMotionTrail->colorKeys.size(), 2u);
    EXPECT_EQ(b->mMotionTrail->colorKeys[0].color, hex("FFF3D5"));
    EXPECT_EQ(b->mMotionTrail->colorKeys[1].color, hex("FFF3D5"));
    // Opaque at the start of the streak and transparent at its end, with the same colour at both
    // keys.
    EXPECT_EQ(b->mMotionTrail->alphaKeys, (std::vector<std::pair<float, float>>{{0.0f, 1.0f}, {1.0f, 0.0f}}));
    // Into an empty column the block flies to row 6, seven rows, so 7 x 0.4 / 7 = 0.4 s or 24
    // frames.
    frames(24);
    EXPECT_FALSE(b->mMotionTrail->emitting);
}

// A pairing of two 4096s, the right one running the check: the left slides in.
TEST_F(BoardTest, PairingShowsTheSumAtItsMiddleAndTheShortTextAtItsEnd) {
    // Counted from checkMm, the merge starts on frame 1, the streak arrives on frame 16 and the
    // merge ends on frame 25. The sum is shown in full, 8192, from the middle on, and shortened to
    // 8K at the end.
    build();
    Block* mover = place(6, 0, 4096);
    Block* target = place(6, 1, 4096);
    target->checkMm();
    frames(1);
    EXPECT_TRUE(mover->mTrail->activeSelf());
    EXPECT_FLOAT_EQ(mover->mTrail->rect().rotation, -90) << "target to the right";
    EXPECT_EQ(target->mNumText->text, "4096");
    frames(14);
    EXPECT_EQ(target->mNumText->text, "4096");
    frames(1); // 0.25 s: the streak has arrived
    EXPECT_EQ(target->mNumText->text, "8192");
    EXPECT_EQ(mover->mNumText->text, "8192");
    EXPECT_FALSE(mover->mTrail->activeSelf());
    EXPECT_NEAR(mover->rect().worldPosition().x, target->rect().worldPosition().x, 1e-3);
    EXPECT_NEAR(mover->rect().worldPosition().y, target->rect().worldPosition().y, 1e-3);
    EXPECT_EQ(target->gameObject().findPath("Image")->getComponent<Image>()->color, hex("FEE1E5"));
    EXPECT_FLOAT_EQ(target->mNumText->color.a, 0) << "the new text fades in";
    frames(8);
    // The text runs ahead of the number: mNum keeps its old value until the end, so code that
    // reads it during a merge still sees 4096.
    EXPECT_EQ(target->mNum, 4096);
    frames(1); // 0.4 s
    EXPECT_EQ(target->mNum, 8192);
    EXPECT_EQ(target->mNumText->text, "8K");
    EXPECT_EQ(target->mNumText->color, hex("2E2620"));
    EXPECT_FALSE(mover->gameObject().activeSelf());
}

// Three partners make 2 x 8 = 16, yet the text at the middle is 8, four times the number, on the
// target and the partners alike. The true result appears when the merge ends, together with the
// coin.
TEST_F(BoardTest, ManyToOneShowsFourTimesDuringTheSlideAndTheResultAfter) {
    build();
    Block* above = place(6, 1, 2);
    Block* left = place(5, 0, 2);
    Block* right = place(5, 2, 2);
    Block* centre = place(5, 1, 2);
    centre->checkMm();
    frames(1);
    EXPECT_FLOAT_EQ(above->mTrail->rect().rotation, 180) << "target below";
    EXPECT_FLOAT_EQ(left->mTrail->rect().rotation, -90);
    EXPECT_FLOAT_EQ(right->mTrail->rect().rotation, 90) << "target to the left";
    frames(15);
    EXPECT_EQ(centre->mNumText->text, "8");
    for (Block* b : {above, left, right})
        EXPECT_EQ(b->mNumText->text, "8");
    frames(9);
    EXPECT_EQ(centre->mNum, 16);
    EXPECT_EQ(centre->mNumText->text, "16");
    EXPECT_TRUE(centre->mCoin->activeSelf());
    for (Block* b : {above, left, right})
        EXPECT_FALSE(b->gameObject().activeSelf());
}

// The switch silences the tick and nothing else: the two blocks still merge into a 4.
TEST_F(BoardTest, NoTickWithVibrationOff) {
    build();
    ShakeMgr::Instance()->OpenOrClose(false);
    const int haptics = device->haptics;
    place(6, 0, 2);
    shoot(1);
    settle();
    EXPECT_EQ(at(6, 1)->mNum, 4);
    EXPECT_EQ(device->haptics, haptics);
}

// ---- the pool ----

TEST_F(BoardTest, BlocksComeFromThePoolOnceItHasGrown) {
    // A round needs two blocks, the placed one and the shot. ReInit gives back what is left of
    // them, so three rounds still count two in the pool; without reuse it would hold six.
    build();
    for (int round = 0; round < 3; ++round) {
        place(6, 0, 2);
        shoot(1);
        settle();
        EXPECT_EQ(picture(), "6,1:4 ");
        board->ReInit();
    }
    EXPECT_EQ(poolSize(), 2);
}

// The second return must leave the block as the first did, off the board with no column, and still
// ready for use: the next shot gets this same block.
TEST_F(BoardTest, GivenBackTwiceIsHarmless) {
    build();
    Block* b = place(6, 0, 2);
    ObjectPoolManager::Instance()->UnSpawn(&b->gameObject());
    ObjectPoolManager::Instance()->UnSpawn(&b->gameObject());
    EXPECT_FALSE(b->gameObject().activeSelf());
    EXPECT_EQ(b->column, -1);
    shoot(0);
    EXPECT_EQ(at(6, 0), b);
}

} // namespace
} // namespace km::test
