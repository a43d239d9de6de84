#include "gameplay/GameRecorder.h"

#include "engine/MemoryPrefs.h"
#include "platform/log.h"
#include "platform/random.h"

#include <deque>
#include <gtest/gtest.h>

namespace km::test {
namespace {

// Hands out queued tickets in order and keeps copies of the submitted games. A prefetch is only
// counted and queues nothing, so the test alone decides which tickets exist.
class RecordingDesk : public GameRecorder::Desk {
public:
    std::optional<GameTicket> takeTicket() override {
        ++takes;
        if (tickets.empty()) return std::nullopt;
        GameTicket t = tickets.front();
        tickets.pop_front();
        return t;
    }
    void prefetchTicket() override { ++prefetches; }
    void submit(const GameSubmission& game) override { submitted.push_back(game); }

    std::deque<GameTicket> tickets;
    std::vector<GameSubmission> submitted;
    int takes = 0;
    int prefetches = 0;
};

class GameRecorderTest : public ::testing::Test {
protected:
    GameRecorderTest() {
        Prefs::install(&prefs);
        Log::setSink(&log);
        GameRecorder::setDesk(&desk);
        // A fixed seed keeps whatever is drawn from Random the same on every run.
        Random::seed(12);
    }
    // The installed pointers lead to members of this fixture, which are destroyed right after this
    // body; left in place, they would dangle into the next test.
    ~GameRecorderTest() override {
        GameRecorder::setDesk(nullptr);
        Log::setSink(nullptr);
        Prefs::install(nullptr);
    }
    MemoryPrefs prefs;
    RecordingLogSink log;
    RecordingDesk desk;
};

TEST_F(GameRecorderTest, ATicketGivesTheSeedAndGoesWithTheGameOnceAtItsEnd) {
    desk.tickets.push_back({"tk", "4000000000"});
    GameRecorder::begin(false);
    EXPECT_TRUE(GameRecorder::inPlay());
    EXPECT_EQ(GameRecorder::seed(), 4000000000u);
    EXPECT_EQ(GameRecorder::ticket(), "tk");
    EXPECT_GE(desk.prefetches, 1) << "the next game's ticket is asked for at once";
    // The two restarts in a row leave a single R in the text, while the other moves add one item
    // each.
    for (const GameMove& m : {GameMove::shot(3), GameMove::hammer({6, 1}), GameMove::restart(),
                              GameMove::restart(), GameMove::hand({5, 0}), GameMove::revive("ab12")})
        GameRecorder::record(m);
    GameRecorder::setDrawBase(17);
    EXPECT_EQ(GameRecorder::drawBase(), 17u);
    EXPECT_EQ(GameRecorder::movesText(), "S3,H61,R,D50,Vab12");
    // Read just before end, so the comparison below sees only the request that end itself makes.
    const int prefetches = desk.prefetches;
    GameRecorder::end(96);
    ASSERT_EQ(desk.submitted.size(), 1u);
    EXPECT_EQ(desk.submitted[0].ticket, "tk");
    EXPECT_EQ(desk.submitted[0].score, 96);
    EXPECT_EQ(desk.submitted[0].moves, "S3,H61,R,D50,Vab12");
    EXPECT_EQ(desk.prefetches, prefetches + 1);
    EXPECT_FALSE(GameRecorder::inPlay());
    for (std::string_view key : {GameRecorder::KEY_SEED, GameRecorder::KEY_DRAWS, GameRecorder::KEY_FIRST,
                                 GameRecorder::KEY_TICKET, GameRecorder::KEY_MOVES})
        EXPECT_FALSE(prefs.hasKey(key)) << key;
    // The first end cleared the record, so this repeat finds no game and submits nothing, and the
    // shot recorded after it must not start one.
    GameRecorder::end(96);
    GameRecorder::record(GameMove::shot(1));
    EXPECT_EQ(desk.submitted.size(), 1u) << "an ended game is not handed over again";
    EXPECT_FALSE(prefs.hasKey(GameRecorder::KEY_MOVES)) << "no record without a game";
}

TEST_F(GameRecorderTest, WithoutAUsableTicketTheGameIsLocal) {
    struct Case {
        const char* name;
        std::optional<GameTicket> ticket;
        bool first;
    } cases[] = {
        {"no ticket came", std::nullopt, false},
        {"a seed past 32 bits", GameTicket{"tk", "4294967296"}, false},
        {"a seed that is not a number", GameTicket{"tk", "12x"}, false},
        {"the first game takes none", GameTicket{"tk", "5"}, true},
    };
    std::vector<uint32_t> seeds;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with just its own ticket, so the count after the loop speaks only of
        // the last case, where the first game left its ticket in the queue.
        desk.tickets.clear();
        if (c.ticket) desk.tickets.push_back(*c.ticket);
        GameRecorder::begin(c.first);
        EXPECT_TRUE(GameRecorder::inPlay());
        EXPECT_EQ(GameRecorder::ticket(), std::nullopt);
        EXPECT_EQ(GameRecorder::firstGame(), c.first);
        EXPECT_EQ(GameRecorder::drawBase(), 0u);
        seeds.push_back(GameRecorder::seed());
        GameRecorder::record(GameMove::shot(0));
        GameRecorder::end(8);
        // Checked in every round: ending a game that has no ticket hands nothing to the desk.
        EXPECT_TRUE(desk.submitted.empty());
    }
    EXPECT_EQ(desk.tickets.size(), 1u) << "the first game leaves its ticket for the next";
    // std::unique only finds equal neighbours, so the seeds are sorted first; it then returns the
    // end only if no two are equal.
    std::sort(seeds.begin(), seeds.end());
    EXPECT_EQ(std::unique(seeds.begin(), seeds.end()), seeds.end()) << "each local game draws its own seed";
}

TEST_F(GameRecorderTest, AGameLeftUnplayedKeepsItsTicketAndAPlayedOneDoesNot) {
    desk.tickets = {{"one", "10"}, {"two", "20"}};
    GameRecorder::begin(false);
    // A restart alone does not count as play: the next begin clears the move text but keeps ticket
    // "one".
    GameRecorder::record(GameMove::restart());
    GameRecorder::begin(false);
    EXPECT_EQ(GameRecorder::ticket(), "one");
    EXPECT_EQ(GameRecorder::movesText(), "");
    // One shot uses the ticket up: the following begin takes "two" with seed 20 and sets the draw
    // base from 3 back to 0.
    GameRecorder::record(GameMove::shot(2));
    GameRecorder::setDrawBase(3);
    GameRecorder::begin(false);
    EXPECT_EQ(GameRecorder::ticket(), "two");
    EXPECT_EQ(GameRecorder::seed(), 20u);
    EXPECT_EQ(GameRecorder::drawBase(), 0u);
    EXPECT_EQ(GameRecorder::movesText(), "");
    EXPECT_TRUE(desk.submitted.empty()) << "an abandoned game is not submitted";
}

// A stored record the game could not have written is dropped with one error line, and the next
// game begins afresh; an index past any game's draws would have the resumed draws spin first.
TEST_F(GameRecorderTest, ADamagedRecordIsDroppedRatherThanResumed) {
    // Each row pairs one bad value with a good one, so a refusal has a single cause: a seed that
    // does not parse, or beside seed 7 an index that is too large or not a number.
    struct Case {
        const char* seed;
        const char* draws;
    } cases[] = {{"12x", "0"}, {"-1", "0"}, {"7", "18446744073709551615"}, {"7", "16777217"}, {"7", "two"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.seed) + " " + c.draws);
        log.lines.clear();
        prefs.setString(GameRecorder::KEY_SEED, c.seed);
        prefs.setString(GameRecorder::KEY_DRAWS, c.draws);
        prefs.setString(GameRecorder::KEY_MOVES, "S1,S2");
        // Asking inPlay is what examines the stored record: the first call removes it and logs the
        // error, and the second finds nothing left and stays silent.
        EXPECT_FALSE(GameRecorder::inPlay());
        EXPECT_FALSE(prefs.hasKey(GameRecorder::KEY_MOVES));
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].level, LogLevel::Error);
        EXPECT_FALSE(GameRecorder::inPlay());
        EXPECT_EQ(log.lines.size(), 1u) << "said once";
    }
    // The loop left no moves behind, so a seed and an index alone are enough for a game in play.
    // The bound is inclusive: an index equal to MAX_DRAW_INDEX is still accepted.
    prefs.setString(GameRecorder::KEY_SEED, "7");
    prefs.setString(GameRecorder::KEY_DRAWS, std::to_string(GameRecorder::MAX_DRAW_INDEX));
    EXPECT_TRUE(GameRecorder::inPlay());
}

} // namespace
} // namespace km::test
