/*
 * Plays complete games on a bare BoardModel and checks that rules, seed, first-game flag and move
 * list are enough to rebuild them. playToTheEnd supplies a move list and its score; the tests pass
 * that list, whole, cut short or extended, to replayGame and compare the results. The text forms
 * of moves and seeds are checked on their own, and malformed input has to come back as nullopt. A
 * replay matches its game only under the same rules and seed, because the numbers drawn depend on
 * them.
 */
#include "gameplay/GameRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace km {
namespace {

BoardRules rules() {
    BoardRules r;
    // The largest number is 1 << 30 = 1073741824; one more doubling would not fit a positive
    // int32_t.
    for (int e = 1; e <= 30; ++e)
        r.numbers.push_back(int32_t(1) << e);
    r.probabilities.push_back({16, {100, 50, 25}});
    r.probabilities.push_back({32, {100, 51, 26, 10}});
    r.probabilities.push_back({64, {100, 51, 26, 10, 5}});
    return r;
}

// A whole game on the model alone: the first column that takes a shot, then a hammer on the
// bottom-left block whenever the board fills, until the items run out.
std::vector<GameMove> playToTheEnd(uint32_t seed, int hammers, int64_t* score) {
    BoardModel m(rules(), BoardDraws(seed));
    m.newGame(false);
    std::vector<GameMove> moves;
    *score = 0;
    for (int shot = 0;; ++shot) {
        // The starting column varies with the shot count and the number about to be shot: shot 2
        // with a ready 4 starts at (6 + 4) % 5 = 0.
        const int column = (shot * 3 + int(m.ready())) % 5;
        int c = column;
        // Stops at the first column with room, or on coming back to the start: from 3 it tries 3,
        // 4, 0, 1, 2 and ends at 3 again. Ending at the start can mean either case, so landingRow
        // is asked once more below.
        while (m.landingRow(c) < 0 && (c = (c + 1) % 5) != column) {
        }
        MoveOutcome out;
        if (m.landingRow(c) >= 0) {
            out = m.shoot(c, {});
            moves.push_back(GameMove::shot(c));
        } else if (hammers-- > 0) {
            out = m.hammer({0, 0}, {});
            moves.push_back(GameMove::hammer({0, 0}));
        } else {
            // The only way out: no column takes a shot and no hammer is left, so the returned list
            // leaves the board full.
            return moves;
        }
        *score += out.score;
    }
}

TEST(GameRecordTest, TextRoundTripsAndRefusesWhatIsNotAMoveList) {
    // Cells are written row first, so {6, 0} becomes H60. A revival with an empty id is still a
    // move, written as a bare V.
    const std::vector<GameMove> moves{GameMove::shot(4),      GameMove::hammer({6, 0}),
                                      GameMove::hand({0, 4}), GameMove::revive("9f3a_B-c"),
                                      GameMove::restart(),    GameMove::revive("")};
    const std::string text = encodeMoves(moves);
    EXPECT_EQ(text, "S4,H60,D04,V9f3a_B-c,R,V");
    EXPECT_EQ(decodeMoves(text, 100), moves);
    // Empty text is a list of no moves, not a failure, and it fits a limit of 0.
    EXPECT_EQ(decodeMoves("", 0), std::vector<GameMove>{});
    // The limit of 100 is far above these lengths, so only the form can cause the refusal: a cell
    // off the board, missing or surplus characters, an unknown or lower-case letter, or an empty
    // item beside a comma.
    for (const char* bad : {"S5", "S", "S12", "H7", "H70", "H05x", "D-1", "X1", "R1", "S1,", ",S1", "S1,,S2",
                            "V9f3a 1", "V\xe4", "s1"})
        EXPECT_EQ(decodeMoves(bad, 100), std::nullopt) << bad;
    EXPECT_EQ(decodeMoves("V" + std::string(MAX_VIEW_ID + 1, 'a'), 10), std::nullopt);
    // The limit is inclusive: three moves fail with 2 and pass with 3.
    EXPECT_EQ(decodeMoves("S1,S2,S3", 2), std::nullopt);
    EXPECT_TRUE(decodeMoves("S1,S2,S3", 3));
}

TEST(GameRecordTest, ReplayEndsLostWithTheScoreThePlayMade) {
    for (uint32_t seed : {1u, 77u, 4000000000u}) {
        int64_t score = 0;
        const std::vector<GameMove> moves = playToTheEnd(seed, 2, &score);
        const ReplayResult r = replayGame(rules(), seed, false, moves);
        ASSERT_TRUE(r.valid) << seed;
        EXPECT_TRUE(r.lost);
        EXPECT_EQ(r.score, score);
        EXPECT_GT(r.score, 0);
        // The play ends only once both hammers are spent, so the replay has to count exactly two.
        EXPECT_EQ(r.hammers, 2);
        // Another seed draws other numbers: the same moves no longer make that game.
        const ReplayResult other = replayGame(rules(), seed + 1, false, moves);
        // One difference is enough: the moves may be refused, leave room on the board, or add up
        // to another score.
        EXPECT_FALSE(other.valid && other.lost && other.score == score) << seed;
    }
}

TEST(GameRecordTest, RefusedMovesNameTheirPlace) {
    int64_t score = 0;
    std::vector<GameMove> moves = playToTheEnd(5, 0, &score);
    // A shot into a full column, a hammer on an empty cell, a revival with room left.
    std::vector<GameMove> extra = moves;
    // Every column is full by now, so the appended shot fails, and its zero-based place equals the
    // number of moves before it.
    extra.push_back(GameMove::shot(0));
    EXPECT_EQ(replayGame(rules(), 5, false, extra).failedAt, moves.size());
    EXPECT_FALSE(replayGame(rules(), 5, false, extra).valid);
    EXPECT_FALSE(replayGame(rules(), 5, false, std::vector{GameMove::hammer({0, 0})}).valid);
    EXPECT_FALSE(replayGame(rules(), 5, false, std::vector{GameMove::shot(1), GameMove::revive("v")}).valid);
    // On the full board the revival clears three rows and the game goes on.
    std::vector<GameMove> revived = moves;
    revived.push_back(GameMove::revive("v1"));
    revived.push_back(GameMove::shot(2));
    const ReplayResult r = replayGame(rules(), 5, false, revived);
    ASSERT_TRUE(r.valid);
    EXPECT_FALSE(r.lost);
    EXPECT_EQ(r.revivalViews, std::vector<std::string>{"v1"});
}

TEST(GameRecordTest, RestartsDrawTheSamePairHoweverOftenTheyCome) {
    int64_t score = 0;
    const std::vector<GameMove> moves = playToTheEnd(9, 0, &score);
    const size_t half = moves.size() / 2;
    std::vector<GameMove> once(moves.begin(), moves.begin() + long(half));
    once.push_back(GameMove::restart());
    // The recorder writes restarts in a row as a single R, which loses nothing only if one restart
    // and three leave the same board, draw index and score.
    std::vector<GameMove> thrice = once;
    thrice.push_back(GameMove::restart());
    thrice.push_back(GameMove::restart());
    const ReplayResult a = replayGame(rules(), 9, false, once);
    const ReplayResult b = replayGame(rules(), 9, false, thrice);
    ASSERT_TRUE(a.valid && b.valid);
    EXPECT_EQ(a.board->ready(), a.board->reserve());
    EXPECT_EQ(a.board->ready(), b.board->ready());
    EXPECT_EQ(a.drawIndex, b.drawIndex);
    EXPECT_EQ(a.board->saved(), b.board->saved());
    EXPECT_EQ(a.score, b.score);
}

TEST(GameRecordTest, TheFirstGameDrawsTwosUntilItsFirstShot) {
    const ReplayResult start = replayGame(rules(), 3, true, {});
    EXPECT_EQ(start.drawIndex, 0u);
    EXPECT_EQ(start.board->ready(), 2);
    // The first shot still leaves the draw index at 0, with a 2 in reserve; by the second shot it
    // has moved on.
    const ReplayResult one = replayGame(rules(), 3, true, std::vector{GameMove::shot(0)});
    EXPECT_EQ(one.drawIndex, 0u);
    EXPECT_EQ(one.board->reserve(), 2);
    EXPECT_GT(replayGame(rules(), 3, true, std::vector{GameMove::shot(0), GameMove::shot(1)}).drawIndex, 0u);
}

TEST(GameRecordTest, SeedsAreDecimal32BitText) {
    EXPECT_EQ(parseSeed("0"), 0u);
    EXPECT_EQ(parseSeed("4294967295"), 4294967295u);
    // 4294967296 is one past the largest uint32_t and must be refused, not wrapped to 0. The whole
    // text has to be digits, so a sign, a leading space or a trailing letter fails, and empty text
    // is not read as 0.
    for (const char* bad : {"", "4294967296", "-1", "12a", " 1", "0x10"})
        EXPECT_EQ(parseSeed(bad), std::nullopt) << bad;
}

} // namespace
} // namespace km
