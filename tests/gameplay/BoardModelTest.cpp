#include "gameplay/BoardModel.h"

#include "platform/random.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace km {
namespace {

using Kind = BoardStep::Kind;

BoardRules rules() {
    BoardRules r;
    for (int e = 1; e <= 30; ++e)
        r.numbers.push_back(int32_t(1) << e);
    r.probabilities.push_back({16, {100, 50, 25}});
    r.probabilities.push_back({32, {100, 51, 26}});
    return r;
}

// The board as "row,column:num" entries, top row first, left to right; "c" marks a coin.
std::string picture(const BoardModel& m) {
    std::string out;
    for (int r = 6; r >= 0; --r)
        for (int c = 0; c < 5; ++c)
            if (const auto& b = m.at({r, c}); b.num > 0)
                out += std::to_string(r) + "," + std::to_string(c) + ":" + std::to_string(b.num) +
                       (b.coin ? "c " : " ");
    return out;
}

// A full board but for the bottom cell of column 0, no two neighbours equal: the power of two
// at (r, c) is 1 + (r + 2c) mod 5.
std::vector<SavedBlock> nearlyFull() {
    std::vector<SavedBlock> out;
    for (int r = 6; r >= 0; --r)
        for (int c = 0; c < 5; ++c)
            if (r > 0 || c > 0) out.push_back({int32_t(1) << (1 + (r + 2 * c) % 5), r, c, false});
    return out;
}

enum class Move { Shoot, Hammer, Hand };

struct Case {
    const char* name;
    std::vector<SavedBlock> board;
    Move move;
    BoardCell target;    // the column of a shot in `column`
    int32_t ready = 2;   // the shot's number
    const char* settled; // nullptr: not compared
    std::vector<Kind> steps;
    int32_t score, coins, merged, highest;
    bool lost = false;
    bool envelope = false; // 5 merges open it
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.name;
}

class BoardModelMoveTest : public ::testing::TestWithParam<Case> {};

TEST_P(BoardModelMoveTest, PlaysTheMoveToRest) {
    const Case& c = GetParam();
    BoardModel m(rules());
    m.newGame(true);
    const MoveOutcome restored = m.restore(c.board);
    ASSERT_TRUE(restored.done);
    ASSERT_EQ(restored.dropped, 0);
    m.setNext(c.ready, 2);
    const EnvelopeInputs inputs{true, 5, false};
    MoveOutcome out = c.move == Move::Shoot    ? m.shoot(c.target.column, inputs)
                      : c.move == Move::Hammer ? m.hammer(c.target, inputs)
                                               : m.hand(c.target, inputs);
    ASSERT_TRUE(out.done);
    if (c.settled) {
        EXPECT_EQ(picture(m), c.settled);
    }
    std::vector<Kind> kinds;
    for (const BoardStep& s : out.steps)
        kinds.push_back(s.kind);
    EXPECT_EQ(kinds, c.steps);
    EXPECT_EQ(out.score, c.score);
    EXPECT_EQ(m.score(), c.score);
    EXPECT_EQ(out.coins, c.coins);
    EXPECT_EQ(out.merged, c.merged);
    EXPECT_EQ(m.mergeCount(), c.merged);
    EXPECT_EQ(m.highest(), c.highest);
    EXPECT_EQ(out.lost, c.lost);
    EXPECT_EQ(m.full(), c.lost);
    EXPECT_EQ(out.envelopeDue, c.envelope);
    EXPECT_FALSE(out.firstEnvelope);
}

INSTANTIATE_TEST_SUITE_P(
    HandWorked, BoardModelMoveTest,
    ::testing::Values(
        // A 2 lands under 2, 4, 8, 16: each result slides up into the next; every upward
        // merge records its number.
        Case{"ChainUp",
             {{16, 6, 0}, {8, 5, 0}, {4, 4, 0}, {2, 3, 0}},
             Move::Shoot,
             {0, 0},
             2,
             "6,0:32 ",
             {Kind::TopMerge, Kind::TopMerge, Kind::TopMerge, Kind::TopMerge},
             32,
             0,
             4,
             32},
        // Up into the 2, then the 4 beside slides in; the side merge's 8 records nothing.
        Case{"ChainSideways",
             {{4, 6, 0}, {2, 6, 1}},
             Move::Shoot,
             {0, 1},
             2,
             "6,1:8 ",
             {Kind::TopMerge, Kind::SideMerge},
             16,
             0,
             2,
             16},
        // Three 2s around the landing cell: times eight with a coin, then the result rises
        // into the gap above it.
        Case{"ManyToOneThenRise",
             {{2, 6, 1}, {8, 6, 0}, {2, 5, 0}, {8, 6, 2}, {2, 5, 2}},
             Move::Shoot,
             {0, 1},
             2,
             "6,0:8 6,1:16c 6,2:8 ",
             {Kind::ManyMerge, Kind::Rise},
             20,
             0,
             3,
             16},
        // Two 2s beside the landing cell make an 8 with a coin, which goes up into the 8
        // with a coin above: both show one, the pairing pays once and the result has none.
        // Then two side merges; the last upward merge recorded 16, below the saved 32.
        Case{"CoinsOnBothPartners",
             {{16, 6, 0}, {2, 5, 0}, {8, 6, 1, true}, {32, 6, 2}, {2, 5, 2}},
             Move::Shoot,
             {0, 1},
             2,
             "6,1:64 ",
             {Kind::ManyMerge, Kind::TopMerge, Kind::SideMerge, Kind::SideMerge},
             36,
             8,
             5,
             32,
             false,
             true},
        // The mover's coin pays the number; the target's coin pays too.
        Case{"CoinOfTheMover",
             {{4, 6, 0, true}, {2, 6, 1}},
             Move::Shoot,
             {0, 1},
             2,
             "6,1:8 ",
             {Kind::TopMerge, Kind::SideMerge},
             16,
             4,
             2,
             16},
        Case{"CoinOfTheTarget",
             {{2, 6, 1, true}},
             Move::Shoot,
             {0, 1},
             2,
             "6,1:4 ",
             {Kind::TopMerge},
             8,
             2,
             1,
             16},
        // The 35th block merges up the column: four merges, the board is not lost.
        Case{"FullBoardThatMergesOnItsLastShot",
             nearlyFull(),
             Move::Shoot,
             {0, 0},
             4,
             nullptr,
             {Kind::TopMerge, Kind::TopMerge, Kind::TopMerge, Kind::TopMerge},
             32,
             0,
             4,
             64},
        Case{"FullBoardWhoseLastShotMergesNothing",
             nearlyFull(),
             Move::Shoot,
             {0, 0},
             2,
             nullptr,
             {},
             0,
             0,
             0,
             32,
             true},
        // The block below the smashed one rises, slides up into the 4 above, and the 8 beside
        // slides into the result.
        Case{"HammerBesideAWaitingMerge",
             {{4, 6, 0}, {8, 5, 0}, {4, 4, 0}, {8, 6, 1}},
             Move::Hammer,
             {5, 0},
             2,
             "6,0:16 ",
             {Kind::Rise, Kind::TopMerge, Kind::SideMerge},
             16,
             0,
             2,
             16},
        // The hand makes a 32 beside a 32, which slides in: the hand and the side merge record
        // nothing; the 2 below the merged-away block rises. The hand keeps the block's coin.
        Case{"HandBesideAWaitingMerge",
             {{16, 6, 0, true}, {32, 6, 1}, {2, 5, 1}},
             Move::Hand,
             {6, 0},
             2,
             "6,0:64 6,1:2 ",
             {Kind::SideMerge, Kind::Rise},
             8,
             32,
             1,
             32}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The full board pictures are long; check the two ends of it here.
TEST(BoardModelTest, FullBoardEndsOrPlaysOnByItsLastShot) {
    for (int32_t ready : {4, 2}) {
        SCOPED_TRACE(ready);
        BoardModel m(rules());
        m.restore(nearlyFull());
        ASSERT_EQ(m.blockCount(), 34);
        m.setNext(ready, 2);
        MoveOutcome out = m.shoot(0, {true, 5, false});
        ASSERT_TRUE(out.done);
        EXPECT_EQ(out.landed, (BoardCell{0, 0}));
        if (ready == 4) {
            EXPECT_EQ(m.blockCount(), 31);
            EXPECT_EQ(m.at({4, 0}).num, 64);
            EXPECT_EQ(out.chainEnd, (BoardCell{4, 0}));
            EXPECT_EQ(m.landingRow(0), 3);
        } else {
            EXPECT_EQ(m.blockCount(), 35);
            for (int c = 0; c < 5; ++c)
                EXPECT_EQ(m.landingRow(c), -1);
            EXPECT_FALSE(m.shoot(0, {}).done);
        }
    }
}

TEST(BoardModelTest, StepsNameTheCellsNumbersAndCoinsOfEachPairing) {
    BoardModel m(rules());
    m.restore({{2, 6, 1, true}, {8, 6, 0}, {2, 5, 0}, {8, 6, 2}, {2, 5, 2, true}});
    m.setNext(2, 2);
    MoveOutcome out = m.shoot(1, {});
    ASSERT_EQ(out.steps.size(), 2u);
    const BoardStep& many = out.steps[0];
    EXPECT_EQ(many.checked, (BoardCell{5, 1}));
    EXPECT_EQ(many.into, (BoardCell{5, 1}));
    ASSERT_EQ(many.fromCount, 3);
    // Query order: top, bottom, left, right.
    EXPECT_EQ(many.from[0], (BoardCell{6, 1}));
    EXPECT_EQ(many.from[1], (BoardCell{5, 0}));
    EXPECT_EQ(many.from[2], (BoardCell{5, 2}));
    // A pairing pays when its mover shows a coin (or the target, until a pairing takes its badge).
    EXPECT_EQ(many.coins, (std::array<int32_t, 4>{2, 0, 2, 0}));
    EXPECT_EQ(many.number, 16);
    EXPECT_TRUE(many.coin);
    const BoardStep& rise = out.steps[1];
    EXPECT_EQ(rise.checked, (BoardCell{5, 1}));
    EXPECT_EQ(rise.into, (BoardCell{6, 1}));

    BoardModel top(rules());
    top.restore({{2, 6, 3}});
    top.setNext(2, 2);
    const BoardStep up = top.shoot(3, {}).steps.at(0);
    EXPECT_EQ(up.checked, (BoardCell{5, 3}));
    EXPECT_EQ(up.from[0], (BoardCell{5, 3})) << "the landed block is the one that moves";
    EXPECT_EQ(up.into, (BoardCell{6, 3}));
    EXPECT_EQ(top.landingRow(3), 5);
}

TEST(BoardModelTest, FourNeighboursMakeSixteenTimesWithoutScore) {
    BoardModel m(rules());
    m.restore({{2, 6, 2}, {2, 5, 1}, {2, 5, 2}, {2, 4, 2}, {2, 5, 3}, {8, 6, 1}, {8, 6, 3}});
    BoardStep s;
    ASSERT_TRUE(m.check({5, 2}, s));
    EXPECT_EQ(s.kind, Kind::ManyMerge);
    EXPECT_EQ(s.number, 32);
    EXPECT_EQ(s.score, 0);
    EXPECT_EQ(s.merged, 4);
    EXPECT_EQ(m.highest(), 32);
}

// Past the largest block there is, equal neighbours stay side by side; just below it they
// merge into it. The hand has nothing to give the largest block.
TEST(BoardModelTest, NothingGrowsPastTheLargestBlock) {
    constexpr int32_t TOP = 1 << 30;
    struct Limit {
        std::vector<SavedBlock> board;
        bool merges;
    } cases[] = {
        {{{TOP, 6, 0}, {TOP, 6, 1}}, false},
        {{{TOP / 2, 6, 0}, {TOP / 2, 6, 1}}, true},
        {{{TOP / 2, 6, 0}, {TOP / 2, 6, 1}, {TOP / 2, 6, 2}}, false},
        {{{TOP / 4, 6, 0}, {TOP / 4, 6, 1}, {TOP / 4, 6, 2}}, true},
    };
    for (const Limit& c : cases) {
        BoardModel m(rules());
        m.restore(c.board);
        BoardStep s;
        EXPECT_EQ(m.check({6, 1}, s), c.merges) << c.board[0].Num;
        if (c.merges) {
            EXPECT_EQ(s.number, TOP);
        }
    }
    BoardModel m(rules());
    m.restore({{TOP, 6, 0}, {4, 6, 1}});
    EXPECT_EQ(m.handNumber({6, 0}), 0);
    EXPECT_FALSE(m.hand({6, 0}, {}).done);
    EXPECT_EQ(m.handNumber({6, 1}), 8);

    BoardRules small = rules();
    small.numbers = {2, 4, 8};
    BoardModel capped(small);
    BoardStep s;
    capped.restore({{8, 6, 0}, {8, 6, 1}, {8, 6, 3}});
    EXPECT_FALSE(capped.check({6, 1}, s)) << "no block row for 16";
    EXPECT_EQ(capped.handNumber({6, 3}), 0);
}

// Two checks due together never both take the same block: a block the scene is still moving
// or merging fills its cell and partners nobody.
TEST(BoardModelTest, AHeldBlockIsNobodysPartner) {
    BoardModel m(rules());
    ASSERT_TRUE(m.place({6, 0}, 8));
    ASSERT_TRUE(m.place({6, 1}, 8, false, true));
    ASSERT_TRUE(m.place({6, 2}, 8));
    BoardStep s;
    EXPECT_FALSE(m.check({6, 0}, s));
    EXPECT_EQ(m.landingRow(1), 5) << "it still fills its cell";
    EXPECT_FALSE(m.place({6, 1}, 2)) << "a cell takes one block";
}

// The settle step raises the oldest block with a gap above it first, one row at a time.
TEST(BoardModelTest, TheOldestBlockRisesFirst) {
    BoardModel m(rules());
    m.place({4, 3}, 4);
    m.place({5, 1}, 2);
    BoardStep s;
    ASSERT_TRUE(m.rise(s));
    EXPECT_EQ(s.checked, (BoardCell{4, 3}));
    EXPECT_EQ(s.into, (BoardCell{5, 3}));
    ASSERT_TRUE(m.rise(s));
    EXPECT_EQ(s.checked, (BoardCell{5, 3}));
    ASSERT_TRUE(m.rise(s));
    EXPECT_EQ(s.checked, (BoardCell{5, 1}));
    EXPECT_FALSE(m.rise(s));
    EXPECT_EQ(picture(m), "6,1:2 6,3:4 ");
}

// A press outside the board is clamped by the scene; the model refuses anything that is not
// a column with room, and such a shot draws nothing.
TEST(BoardModelTest, ShotsOutsideTheBoardOrIntoAFullColumnAreRefused) {
    BoardModel m(rules(), BoardDraws(7));
    m.newGame(false);
    m.restore({{2, 6, 0}, {4, 5, 0}, {2, 4, 0}, {4, 3, 0}, {2, 2, 0}, {4, 1, 0}, {2, 0, 0}});
    const BoardDraws before = m.draws();
    const int32_t ready = m.ready();
    for (int column : {-1, 5, 0})
        EXPECT_FALSE(m.shoot(column, {}).done) << column;
    EXPECT_EQ(m.draws().index(), before.index());
    EXPECT_EQ(m.ready(), ready);
    EXPECT_TRUE(m.shoot(1, {}).done);
    EXPECT_GT(m.draws().index(), before.index());
}

TEST(BoardModelTest, EnvelopeAfterEnoughMergesWhileTheListPaysAndTheFirstGamesOwn) {
    struct Env {
        int32_t before; // merges counted before the shot
        bool pays;
        bool due;
    } cases[] = {{4, true, true}, {3, true, false}, {4, false, false}};
    for (const Env& c : cases) {
        BoardModel m(rules());
        m.setMergeCount(c.before);
        m.restore({{2, 6, 0}});
        m.setNext(2, 2);
        MoveOutcome out = m.shoot(0, {c.pays, 5, false});
        EXPECT_EQ(out.envelopeDue, c.due) << c.before << " " << c.pays;
        if (out.envelopeDue) {
            m.envelopeShown();
            EXPECT_EQ(m.mergeCount(), 0);
        }
    }
    // The first game's first settled shot, whatever the list says; then the settle step's
    // own rule, here with a merge count of 0.
    BoardModel m(rules());
    m.newGame(true);
    MoveOutcome out = m.shoot(2, {false, 5, true});
    EXPECT_TRUE(out.firstEnvelope);
    EXPECT_FALSE(out.envelopeDue);
    EXPECT_FALSE(m.shoot(2, {false, 5, false}).firstEnvelope);
}

TEST(BoardModelTest, RevivalClearsTheThreeRowsNearestTheLauncher) {
    BoardModel m(rules());
    std::vector<SavedBlock> full = nearlyFull();
    full.push_back({2, 0, 0});
    m.restore(full);
    EXPECT_EQ(m.blockCount(), 34) << "a saved board holds at most 34";
    m.setNext(2, 2);
    ASSERT_TRUE(m.shoot(0, {}).lost);
    MoveOutcome out = m.revive();
    EXPECT_EQ(out.removed.size(), 15u);
    EXPECT_EQ(m.blockCount(), 20);
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(m.landingRow(c), 2);
    EXPECT_EQ(m.score(), 0);
}

TEST(BoardModelTest, RestoreDropsWhatDoesNotFitClosesColumnsAndRaisesTheHighest) {
    BoardModel m(rules());
    m.raiseHighest(64);
    MoveOutcome out = m.restore(
        {{4, 9, 0}, {8, 4, 1, true}, {3, 6, 2}, {32, 2, 1}, {16, 4, 1}, {0, 6, 3}, {2, 6, 5}, {4, -1, 0}});
    EXPECT_EQ(out.dropped, 6);
    EXPECT_EQ(picture(m), "6,1:8c 5,1:32 ");
    EXPECT_EQ(m.highest(), 64) << "never lowered";
    EXPECT_EQ(m.saved(), (std::vector<SavedBlock>{{8, 6, 1, true}, {32, 5, 1, false}}));

    BoardModel fresh(rules());
    fresh.restore({{4, 6, 0}, {32, 5, 0}, {8, 4, 0}});
    EXPECT_EQ(fresh.highest(), 32);
    fresh.restore({{2, 6, 0}, {4, 5, 0}});
    EXPECT_EQ(fresh.highest(), 32);
    BoardModel low(rules());
    low.restore({{2, 6, 0}});
    EXPECT_EQ(low.highest(), 16);
}

// The next numbers: all 2 in a first game; a start makes ready and reserve the same; after
// that each shot moves the reserve up and draws one number from the highest number's row.
TEST(BoardModelTest, NextNumbersDrawAsTheGameDoes) {
    BoardModel first(rules(), BoardDraws(3));
    first.newGame(true);
    EXPECT_EQ(first.ready(), 2);
    EXPECT_EQ(first.reserve(), 2);
    EXPECT_EQ(first.draws().index(), 0u) << "a first game draws nothing";

    BoardModel m(rules(), BoardDraws(12345));
    m.newGame(false);
    EXPECT_EQ(m.ready(), m.reserve());
    MersenneRandom game(12345);
    // The rows for 16 and 32; any other highest number has none and gives 2 without a draw.
    auto drawn = [&](int32_t highest) {
        if (highest != 16 && highest != 32) return 2;
        const std::array<int, 3> bound =
            highest == 16 ? std::array{100, 150, 175} : std::array{100, 151, 177};
        const int r = game.range(0, bound[2]);
        return r <= bound[0] ? 2 : r <= bound[1] ? 4 : 8;
    };
    EXPECT_EQ(m.reserve(), drawn(16));
    for (int shot = 0; shot < 40; ++shot) {
        const int32_t reserve = m.reserve();
        const int32_t highest = m.highest(); // the draw comes before the shot's merges
        ASSERT_TRUE(m.shoot(shot % 5, {}).done);
        EXPECT_EQ(m.ready(), reserve);
        EXPECT_EQ(m.reserve(), drawn(highest));
        if (m.blockCount() > 25) m.revive();
    }
    // A row for the highest number that is missing draws 2 and takes nothing.
    m.raiseHighest(1024);
    const uint64_t index = m.draws().index();
    m.nextNumbers(false);
    EXPECT_EQ(m.reserve(), 2);
    EXPECT_EQ(m.draws().index(), index);
}

TEST(BoardModelTest, DrawsResumeFromSeedAndIndexAndMatchTheGamesSource) {
    BoardDraws a(99);
    MersenneRandom game(99);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(a.range(0, 175 + i % 3), game.range(0, 175 + i % 3));
    BoardDraws b(99, a.index());
    BoardDraws copy = a;
    for (int i = 0; i < 100; ++i) {
        const int next = a.range(-5, 1 << 30);
        EXPECT_EQ(b.range(-5, 1 << 30), next);
        EXPECT_EQ(copy.range(-5, 1 << 30), next);
    }
    EXPECT_EQ(a.range(3, 3), 3);
    EXPECT_EQ(a.index(), b.index());
}

// A copy is a separate board: trying a move on it changes nothing of the original.
TEST(BoardModelTest, CopiesAreIndependent) {
    BoardModel m(rules(), BoardDraws(5));
    m.newGame(false);
    m.restore({{2, 6, 0}});
    BoardModel trial = m;
    trial.shoot(0, {});
    EXPECT_EQ(picture(m), "6,0:2 ");
    EXPECT_EQ(picture(trial), "6,0:4 ");
    EXPECT_NE(trial.draws().index(), m.draws().index());
}

} // namespace
} // namespace km
