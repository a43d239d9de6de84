/*
 * Tests the Boards object directly, without the Api, on SQLite and on Postgres. Games go in
 * through rank(), and top(), me() and name() are then compared with hand-written tables or with a
 * plain recount of the same games. Boards takes the time as an argument, so the tests choose the
 * week themselves and do not depend on a clock. A game's number matters twice: a number seen
 * before is ignored, and among equal scores the lower number stands above.
 */
#include "Boards.h"
#include "NameWords.h"
#include "ServerHarness.h"
#include "ServerSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace km::server::test {
namespace {

// 2027-01-06, a Wednesday, noon in Shanghai.
constexpr int64_t WEDNESDAY = 1799208000000;
// Times are in milliseconds: an hour is 3,600,000 and a day 86,400,000.
constexpr int64_t HOUR = 3600 * 1000;
constexpr int64_t DAY = 24 * HOUR;

class BoardsTest : public ::testing::TestWithParam<std::string> {
protected:
    // The time zone keeps the default from ServerSettings, and the week test below counts on that
    // being Shanghai's.
    BoardsTest() {
        settings.nameWords = std::string(KORRIMO_ASSET_DIR) + "/Names/words";
        url = databaseUrl(GetParam(), dir);
        boards = openBoards(url, settings);
    }
    // Gives each game the next number, from 1 up. A test that also ranks games with its own
    // numbers must keep clear of these, since a repeated number would not be counted.
    void rank(int64_t user, int64_t score, int64_t endedMs = WEDNESDAY) {
        boards->rank({++mGame, user, score, endedMs});
    }

    TempDir dir;
    ServerSettings settings;
    // Kept so that a test can open the same database again.
    std::string url;
    std::unique_ptr<Boards> boards;

private:
    int64_t mGame = 0;
};

// Every player's best, and each player's rank and neighbours worked out by sorting it all.
struct Expected {
    struct Best {
        int64_t user, score, game;
    };
    std::vector<Best> order; // best first: higher score, then the earlier game
    // Equal scores are settled by game number, which makes the order complete: no two players
    // share a game, so the result does not depend on how std::sort treats ties.
    void sort() {
        std::sort(order.begin(), order.end(), [](const Best& a, const Best& b) {
            return a.score != b.score ? a.score > b.score : a.game < b.game;
        });
    }
    // One more than the number of strictly higher scores: with 2000, 2000 and 1024, the ranks are
    // 1, 1 and 3.
    int64_t rankOf(int64_t score) const {
        return 1 + std::count_if(order.begin(), order.end(), [&](const Best& b) { return b.score > score; });
    }
};

TEST_P(BoardsTest, RanksAndNeighboursAgreeWithCountingEveryRow) {
    // Scores in steps of 4 across three buckets, so many players tie and ranks cross bucket edges.
    std::mt19937 rng(7);
    // The fixed seed and the plain remainder give the same games on every platform, which the
    // standard's distributions do not promise.
    std::map<int64_t, Expected::Best> best;
    int64_t game = 0;
    for (int i = 0; i < 300; ++i) {
        int64_t user = 1 + int64_t(rng() % 140);
        int64_t score = 4 * int64_t(rng() % 700);
        // The games end within 300 ms of each other, so they share one week and both boards must
        // agree.
        boards->rank({++game, user, score, WEDNESDAY + i});
        auto it = best.find(user);
        // Only a strictly higher score replaces the best. On an equal one the earlier game stays,
        // and with it the player's place among ties.
        if (it == best.end() || score > it->second.score) best[user] = {user, score, game};
    }
    Expected want;
    for (auto& [user, b] : best)
        want.order.push_back(b);
    want.sort();

    std::vector<BoardRow> top = boards->top(Board::All, 100, WEDNESDAY);
    // Needs at least 100 different players among the 300 games, so changing the seed or the number
    // of players can break this.
    ASSERT_EQ(top.size(), 100u);
    for (size_t i = 0; i < top.size(); ++i) {
        EXPECT_EQ(top[i].score, want.order[i].score) << i;
        EXPECT_EQ(top[i].rank, want.rankOf(want.order[i].score)) << i;
        // Tied rows have the same score and rank, so only the name shows whether they stand in the
        // right order.
        EXPECT_EQ(top[i].name, boards->name(want.order[i].user)) << i;
    }
    for (size_t at = 0; at < want.order.size(); ++at) {
        const Expected::Best& mine = want.order[at];
        for (Board board : {Board::All, Board::Week}) {
            std::optional<Standing> me = boards->me(mine.user, board, WEDNESDAY);
            ASSERT_TRUE(me) << mine.user;
            EXPECT_EQ(me->score, mine.score);
            EXPECT_EQ(me->rank, want.rankOf(mine.score)) << "player " << mine.user;
            // Up to five rows on either side of the player, cut at the ends of the board. The
            // player at index 2 gets rows 0 to 7, the one at index 7 gets rows 2 to 12. The test
            // for at >= 5 keeps the unsigned subtraction from wrapping around.
            size_t first = at >= 5 ? at - 5 : 0, last = std::min(want.order.size(), at + 6);
            ASSERT_EQ(me->around.size(), last - first) << "player at " << at;
            for (size_t i = first; i < last; ++i) {
                const BoardRow& row = me->around[i - first];
                EXPECT_EQ(row.score, want.order[i].score) << at << " row " << i;
                EXPECT_EQ(row.rank, want.rankOf(want.order[i].score)) << at << " row " << i;
                EXPECT_EQ(row.name, boards->name(want.order[i].user)) << at << " row " << i;
            }
        }
    }
}

TEST_P(BoardsTest, TiesShareARankAndTheEarlierGameStandsAbove) {
    // Scores on both sides of a bucket's edge (1024).
    const std::vector<std::pair<int64_t, int64_t>> games = {{1, 1024}, {2, 2000}, {3, 1024}, {4, 1020},
                                                            {5, 2000}, {6, 1023}, {7, 0}};
    // Games are ranked in list order, so here a player's game number equals the player's id.
    for (auto [user, score] : games)
        rank(user, score);
    std::vector<BoardRow> top = boards->top(Board::Week, 100, WEDNESDAY);
    std::vector<std::pair<int64_t, int64_t>> got;
    for (const BoardRow& r : top)
        got.emplace_back(r.rank, r.score);
    const std::vector<std::pair<int64_t, int64_t>> want = {{1, 2000}, {1, 2000}, {3, 1024}, {3, 1024},
                                                           {5, 1023}, {6, 1020}, {7, 0}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(top[0].name, boards->name(2)) << "the first to reach 2000 stands first";
    EXPECT_EQ(top[1].name, boards->name(5));
    // The limit counts rows, not ranks: it cuts between the two players tied at 1024.
    EXPECT_EQ(boards->top(Board::All, 3, WEDNESDAY).size(), 3u);
    // Player 3 is the fourth row but has rank 3, as only the two scores of 2000 are higher. For
    // player 6, with 1023, four are higher, which makes 5.
    EXPECT_EQ(boards->me(3, Board::All, WEDNESDAY)->rank, 3);
    EXPECT_EQ(boards->me(6, Board::All, WEDNESDAY)->rank, 5);
}

TEST_P(BoardsTest, NeighboursStopAtTheTopAndTheBottom) {
    // Player 12 is first with 1200 points and player 1 last with 100, so a player's rank is 13
    // minus the id.
    for (int64_t user = 1; user <= 12; ++user)
        rank(user, 100 * user);
    struct Case {
        int64_t user;
        size_t rows, mine; // rows shown, and where the player's own is
    };
    // Player 11 has one row above and five below, which makes 7 rows with its own at index 1.
    // Player 2 has five above and one below: also 7 rows, but its own is at index 5.
    for (Case c : {Case{12, 6, 0}, Case{11, 7, 1}, Case{6, 11, 5}, Case{2, 7, 5}, Case{1, 6, 5}}) {
        std::optional<Standing> me = boards->me(c.user, Board::All, WEDNESDAY);
        ASSERT_TRUE(me);
        ASSERT_EQ(me->around.size(), c.rows) << c.user;
        EXPECT_EQ(me->around[c.mine].score, 100 * c.user);
        EXPECT_EQ(me->around[c.mine].name, boards->name(c.user));
        EXPECT_EQ(me->around[c.mine].rank, 13 - c.user);
        for (size_t i = 1; i < me->around.size(); ++i)
            EXPECT_EQ(me->around[i].rank, me->around[i - 1].rank + 1);
    }
    EXPECT_FALSE(boards->me(13, Board::All, WEDNESDAY)) << "a player with no game";
}

TEST_P(BoardsTest, AWeekStartsAtMondayMidnightInTheServersZone) {
    // Monday 2027-01-11 00:00 in Shanghai (UTC+8) is Sunday 16:00 UTC.
    const int64_t monday = 1799596800000;
    rank(1, 500, monday - 60 * 1000); // Sunday 23:59 local
    rank(2, 300, monday);             // Monday 00:00 local
    rank(1, 400, monday + HOUR);      // worse than player 1's best, but the new week's first

    // Asks for the last millisecond of the old week after newer games were ranked, so a past week
    // must stay readable and unchanged.
    std::vector<BoardRow> lastWeek = boards->top(Board::Week, 10, monday - 1);
    ASSERT_EQ(lastWeek.size(), 1u);
    EXPECT_EQ(lastWeek[0].score, 500);
    std::vector<BoardRow> thisWeek = boards->top(Board::Week, 10, monday + 2 * HOUR);
    ASSERT_EQ(thisWeek.size(), 2u);
    // Each week keeps its own best: the 400 counts here although the same player has 500 on the
    // board of all time.
    EXPECT_EQ(thisWeek[0].score, 400);
    EXPECT_EQ(thisWeek[1].score, 300);
    EXPECT_EQ(boards->me(1, Board::All, monday + 2 * HOUR)->score, 500);
    EXPECT_FALSE(boards->me(2, Board::Week, monday - 1));
    EXPECT_FALSE(boards->me(1, Board::Week, monday + 7 * DAY)) << "the week after is empty";
}

TEST_P(BoardsTest, TheSameGameCountsOnce) {
    rank(1, 900);
    // The number 77 is far from those the rank() helper hands out, which are 1 and 2 in this test.
    RankedGame again{77, 2, 700, WEDNESDAY};
    boards->rank(again);
    boards->rank(again);
    again.score = 1000; // counted already, whatever it says now
    boards->rank(again);
    // A negative score is refused with an exception, and player 4 gets no row: the boards below
    // have three.
    EXPECT_THROW(boards->rank({78, 4, -8, WEDNESDAY}), std::invalid_argument);
    rank(3, 650);
    for (Board board : {Board::All, Board::Week}) {
        std::vector<BoardRow> top = boards->top(board, 10, WEDNESDAY);
        ASSERT_EQ(top.size(), 3u);
        // The order is 900, 700, 650. Had the repeat with 1000 been taken, player 2 would lead and
        // 900 would be second.
        EXPECT_EQ(top[1].score, 700);
        EXPECT_EQ(boards->me(3, board, WEDNESDAY)->rank, 3) << "counted once, not three times";
    }
}

TEST_P(BoardsTest, ABetterGameReplacesTheBestAndAWorseOneChangesNothing) {
    // Player 1 starts below player 2's 450, passes it with 500, then plays a 400 that is under the
    // player's own best.
    rank(2, 450);
    rank(1, 300);
    rank(1, 500);
    rank(1, 400);
    for (Board board : {Board::All, Board::Week}) {
        std::vector<BoardRow> top = boards->top(board, 10, WEDNESDAY);
        ASSERT_EQ(top.size(), 2u) << "one row a player";
        EXPECT_EQ(top[0].score, 500);
        EXPECT_EQ(top[0].name, boards->name(1));
        std::optional<Standing> other = boards->me(2, board, WEDNESDAY);
        EXPECT_EQ(other->rank, 2) << "the replaced 300 and the worse 400 count nowhere";
        EXPECT_EQ(other->around.size(), 2u);
    }
}

TEST_P(BoardsTest, ConcurrentRankingsKeepTheCountsExact) {
    // Four threads rank games of the same few players at once; the counts must come out as if
    // one had ranked them all.
    constexpr int kThreads = 4, kEach = 25;
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it while the threads run. Game numbers 1 to
    // 100 are each used once, and the score is 8 * (number - 1).
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                boards->rank({1 + t * kEach + i, 1 + i % 5, 8 * (t * kEach + i), WEDNESDAY});
        });
    // All threads must be finished before the standings are read.
    for (auto& t : threads)
        t.join();
    // Player p's best is the highest 8 * game among games p, p + 5, ...: thread 3's last ones.
    for (int64_t user = 1; user <= 5; ++user) {
        std::optional<Standing> me = boards->me(user, Board::All, WEDNESDAY);
        ASSERT_TRUE(me);
        // Player 5's best comes from thread 3 at i = 24: 8 * (75 + 24) = 792. Player 1's comes
        // from i = 20 and is 760, so the ranks run from 1 for player 5 to 5 for player 1.
        EXPECT_EQ(me->score, 8 * (3 * kEach + 19 + user));
        EXPECT_EQ(me->rank, 6 - user);
        EXPECT_EQ(me->around.size(), 5u);
    }
}

TEST_P(BoardsTest, ANameIsTwoWordsKeptUntilChosenAgain) {
    NameWords words = NameWords::load(settings.nameWords);
    // A name is a first and a second word joined without a separator, so the check tries each pair
    // and does not split the name.
    auto isName = [&](const std::string& name) {
        for (const std::string& a : words.first())
            for (const std::string& b : words.second())
                if (a + b == name) return true;
        return false;
    };
    // Player 5 has no game yet: asking for the name is enough to choose one and keep it.
    std::string first = boards->name(5);
    EXPECT_TRUE(isName(first)) << first;
    EXPECT_EQ(boards->name(5), first);
    std::string second = boards->rename(5);
    EXPECT_TRUE(isName(second)) << second;
    EXPECT_NE(second, first);
    EXPECT_EQ(boards->name(5), second);
    rank(5, 10);
    EXPECT_EQ(boards->top(Board::All, 1, WEDNESDAY)[0].name, second) << "ranking keeps the name";
    std::string renamed = boards->rename(6);
    EXPECT_EQ(boards->name(6), renamed) << "a rename is a player's first name too";
}

TEST_P(BoardsTest, OpeningAgainKeepsTheBoardsAndTheNames) {
    rank(1, 300);
    rank(2, 200);
    std::string name = boards->name(2);
    // Closes the first object before the next one opens. With the assignment alone, the new one
    // would open while the old still held the database.
    boards.reset();
    boards = openBoards(url, settings);
    std::unique_ptr<Boards> beside = openBoards(url, settings); // a second process on one database
    rank(2, 400);
    // The 400 was ranked through the other object after this one was opened, so the rank must come
    // from the database and not from counts read at opening.
    EXPECT_EQ(beside->me(1, Board::All, WEDNESDAY)->rank, 2);
    EXPECT_EQ(beside->top(Board::Week, 1, WEDNESDAY)[0].name, name);
}

INSTANTIATE_TEST_SUITE_P(Sqlite, BoardsTest, ::testing::Values("Sqlite"));
INSTANTIATE_TEST_SUITE_P(Postgres, BoardsTest, ::testing::Values("Postgres"));

TEST(BoardsOpenTest, ASettingThatDoesNotLoadStopsTheOpenNamingIt) {
    TempDir dir;
    ServerSettings s;
    s.nameWords = std::string(KORRIMO_ASSET_DIR) + "/Names/words";
    // A try block and not EXPECT_THROW, because the message must name the time zone too.
    // ADD_FAILURE is reached only if the open succeeds, and it does not end the loop, so the other
    // zones are still tried.
    for (const char* zone : {"Mars/Olympus", "../etc/passwd", ""}) {
        s.timeZone = zone;
        try {
            openBoards("sqlite:" + dir.path() + "/b.db", s);
            ADD_FAILURE() << zone;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("time zone"), std::string::npos) << e.what();
        }
    }
    // The zone is valid again, which leaves the missing word list as the only reason to fail.
    s.timeZone = "UTC";
    s.nameWords = dir.path() + "/none";
    EXPECT_THROW(openBoards("sqlite:" + dir.path() + "/b.db", s), std::runtime_error);
}

} // namespace
} // namespace km::server::test
