// Whole games through the driver, with the game's record handed to a recording leaderboard:
// the record the game keeps and submits replays on the board model to the very end the game
// showed, lost, with its score, through hammers, hands, a revival and restarts.
#include "GameFixture.h"

#include "gameplay/BlockDataManager.h"
#include "gameplay/GameRecorder.h"
#include "platform/prefs.h"
#include "platform/settings.h"

#include <deque>
#include <gtest/gtest.h>
#include <random>

namespace km::test {
namespace {

class RecordingDesk : public GameRecorder::Desk {
public:
    std::optional<GameTicket> takeTicket() override {
        if (tickets.empty()) return std::nullopt;
        GameTicket t = tickets.front();
        tickets.pop_front();
        return t;
    }
    void prefetchTicket() override { ++prefetches; }
    void submit(const GameSubmission& game) override { submitted.push_back(game); }

    std::deque<GameTicket> tickets;
    std::vector<GameSubmission> submitted;
    int prefetches = 0;
};

class RecordedGameTest : public GameTest {
protected:
    RecordedGameTest() { GameRecorder::setDesk(&desk); }
    ~RecordedGameTest() override {
        driver.reset();
        GameRecorder::setDesk(nullptr);
    }

    // A restart, or the first start, on the data folder.
    void startGame(uint32_t seed) {
        boot(seed);
        run("ads manual\npref int FisrtTime 1\nstart\nseconds 2.5");
    }
    std::string pref(std::string_view key) {
        return Prefs::get().hasKey(key) ? Prefs::get().getString(key) : std::string("<none>");
    }
    std::string top() { return state()["views"].back().get<std::string>(); }
    std::vector<BoardCell> blocks(const J& s) {
        std::vector<BoardCell> out;
        for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 5; ++c)
                if (s["board"][r][c].get<int>() > 0) out.push_back({r, c});
        return out;
    }
    // Closes an envelope that came up, so the board takes shots again.
    void closeEnvelope() {
        for (int i = 0; i < 5 && top() == "RedBagPanel"; ++i)
            // Giving up may show an interstitial first; the panel closes when it does.
            run("seconds 2.1\ntap BtnClose\nseconds 2.5");
    }
    // Shots into open columns (a pattern from `rng`), a hammer and a hand now and then, until
    // the lose panel opens or `shots` have been fired.
    void play(std::mt19937& rng, int shots, bool items) {
        for (int n = 0; n < shots; ++n) {
            closeEnvelope();
            if (top() == "LosePanel") return;
            J s = state();
            const std::vector<BoardCell> cells = blocks(s);
            const bool hammer = (n / 9) % 2 == 0;
            if (items && n % 9 == 4 && !cells.empty() && s[hammer ? "hammer" : "hand"].get<int>() > 0) {
                const BoardCell cell = cells[rng() % cells.size()];
                run(std::string(hammer ? "tap BtnHammer" : "tap BtnHand") + "\nframes 20\ntap-block " +
                    std::to_string(cell.row) + " " + std::to_string(cell.column) + "\nsettle");
                // The hand has nothing to give the largest block: the overlay stays until closed.
                if (state()["prop"].get<int>() != 0)
                    run(std::string(hammer ? "tap BtnCloseHammer" : "tap BtnCloseHand") + "\nframes 20");
                closeEnvelope();
                if (top() != "GameScenes") return;
                s = state();
            }
            std::vector<int> open;
            for (int c = 0; c < 5; ++c)
                if (s["board"][0][c].get<int>() == 0) open.push_back(c);
            if (open.empty()) return;
            run("shoot " + std::to_string(open[rng() % open.size()]));
            run("frames 1");
        }
    }
    ReplayResult replay(uint32_t seed, const std::string& moves) {
        auto list = decodeMoves(moves, 100000);
        EXPECT_TRUE(list) << moves;
        return replayGame(BlockDataManager::boardRules(), seed, false,
                          list ? *list : std::vector<GameMove>{});
    }

    RecordingDesk desk;
};

TEST_F(RecordedGameTest, TheSubmittedRecordReplaysToTheLossTheGameShowed) {
    for (uint32_t seed : {101u, 2024u, 3999999999u}) {
        SCOPED_TRACE(seed);
        driver.reset();
        std::filesystem::remove_all(dataDir);
        std::filesystem::create_directories(dataDir);
        desk = {};
        desk.tickets.push_back({"ticket-" + std::to_string(seed), std::to_string(seed)});
        std::mt19937 rng(seed);
        startGame(7);
        run("pref int key_hammer 5\npref int key_hand 5");
        ASSERT_EQ(pref(GameRecorder::KEY_TICKET), "ticket-" + std::to_string(seed));
        ASSERT_EQ(pref(GameRecorder::KEY_SEED), std::to_string(seed));
        play(rng, 12, true);
        // A restart mid-game: the process dies between two shots and starts on the saved board.
        ASSERT_EQ(top(), "GameScenes");
        const std::string before = pref(GameRecorder::KEY_MOVES);
        startGame(8);
        EXPECT_EQ(pref(GameRecorder::KEY_MOVES), before + ",R");
        EXPECT_EQ(pref(GameRecorder::KEY_TICKET), "ticket-" + std::to_string(seed));
        play(rng, 400, true);
        ASSERT_EQ(top(), "LosePanel");
        // The revival, behind an ad; then play on to the next loss.
        run("ad fill " + Settings::get().adNewInterstitial +
            "\nframes 1\ntap BtnReborn\nframes 1\nad close\nframes 3");
        ASSERT_EQ(top(), "GameScenes");
        EXPECT_TRUE(pref(GameRecorder::KEY_MOVES).ends_with(",V")) << "no server: the view has no id";
        play(rng, 400, true);
        ASSERT_EQ(top(), "LosePanel");
        const int64_t shown = state()["score"].get<int64_t>();
        const std::string moves = pref(GameRecorder::KEY_MOVES);
        EXPECT_TRUE(desk.submitted.empty()) << "nothing goes before the game has ended";
        run("tap BtnNoThanks\nframes 2");
        ASSERT_EQ(desk.submitted.size(), 1u);
        const GameSubmission& sent = desk.submitted[0];
        EXPECT_EQ(sent.ticket, "ticket-" + std::to_string(seed));
        EXPECT_EQ(sent.moves, moves);
        EXPECT_EQ(sent.score, shown);
        EXPECT_GT(shown, 0);
        const ReplayResult r = replay(seed, sent.moves);
        ASSERT_TRUE(r.valid) << "refused at move " << r.failedAt << " of " << sent.moves;
        EXPECT_TRUE(r.lost);
        EXPECT_EQ(r.score, shown);
        EXPECT_EQ(r.revivalViews.size(), 1u);
        EXPECT_GT(r.hammers + r.hands, 0);
        EXPECT_EQ(pref(GameRecorder::KEY_SEED), "<none>") << "the record goes with the submission";
        // A quit with the result on screen ends nothing twice.
        run("quit");
        EXPECT_EQ(desk.submitted.size(), 1u);
    }
}

// However the player leaves a lost game, it goes to the leaderboard once, and what goes
// replays to that loss.
TEST_F(RecordedGameTest, ALostGameIsSubmittedOnceWhicheverWayItEnds) {
    struct Case {
        const char* name;
        const char* script; // with the lose panel up
        bool restart;       // then the app starts again on the data folder
    } cases[] = {
        {"declined", "tap BtnNoThanks\nframes 2", false},
        {"the offer ran out", "frames 520", false},
        {"replay during the offer", "tap BtnReplay\nframes 2", false},
        {"quit during the offer", "frames 30\nquit", true},
        {"killed during the offer", "frames 30", true},
    };
    uint32_t seed = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver.reset();
        std::filesystem::remove_all(dataDir);
        std::filesystem::create_directories(dataDir);
        desk = {};
        desk.tickets.push_back({"tk", std::to_string(++seed)});
        std::mt19937 rng(seed);
        startGame(seed + 7);
        play(rng, 400, false);
        ASSERT_EQ(top(), "LosePanel");
        const int64_t shown = state()["score"].get<int64_t>();
        run(c.script);
        if (c.restart) startGame(seed + 1000);
        ASSERT_EQ(desk.submitted.size(), 1u);
        EXPECT_EQ(desk.submitted[0].score, shown);
        const ReplayResult r = replay(seed, desk.submitted[0].moves);
        EXPECT_TRUE(r.valid && r.lost);
        EXPECT_EQ(r.score, shown);
        EXPECT_NE(pref(GameRecorder::KEY_SEED), std::to_string(seed))
            << "the next game has a record of its own";
        run("quit");
        startGame(seed + 2000);
        EXPECT_EQ(desk.submitted.size(), 1u);
    }
}

TEST_F(RecordedGameTest, RestartsDrawTheSamePairAgainAndKeepTheTicketAndTheRecord) {
    desk.tickets.push_back({"t1", "77"});
    std::mt19937 rng(5);
    startGame(3);
    play(rng, 6, false);
    const std::string moves = pref(GameRecorder::KEY_MOVES);
    J first;
    for (int restart = 0; restart < 3; ++restart) {
        startGame(40 + restart); // another process seed: the draws are the game's, not the process's
        J s = state();
        EXPECT_EQ(s["ready"], s["reserve"]);
        if (restart == 0)
            first = s;
        else {
            EXPECT_EQ(s["ready"], first["ready"]) << "no reroll by restarting";
            EXPECT_EQ(s["board"], first["board"]);
        }
        EXPECT_EQ(pref(GameRecorder::KEY_MOVES), moves + ",R") << "restarts in a row are one";
        EXPECT_EQ(pref(GameRecorder::KEY_TICKET), "t1");
        EXPECT_EQ(pref(GameRecorder::KEY_SEED), "77");
    }
    // The model, restarted from the same record, shows the same pair.
    const ReplayResult r = replay(77, pref(GameRecorder::KEY_MOVES));
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.board->ready(), first["ready"].get<int>());
    // And play goes on from there as the model says.
    run("shoot 2");
    const ReplayResult after = replay(77, pref(GameRecorder::KEY_MOVES));
    ASSERT_TRUE(after.valid);
    EXPECT_EQ(after.board->ready(), state()["ready"].get<int>());
    EXPECT_EQ(after.board->reserve(), state()["reserve"].get<int>());
}

TEST_F(RecordedGameTest, AGameWithoutATicketIsLocalAndNeverSubmitted) {
    std::mt19937 rng(9);
    startGame(21);
    EXPECT_EQ(pref(GameRecorder::KEY_TICKET), "<none>");
    const std::string seed = pref(GameRecorder::KEY_SEED);
    ASSERT_TRUE(parseSeed(seed)) << seed;
    play(rng, 400, false);
    ASSERT_EQ(top(), "LosePanel");
    const int64_t shown = state()["score"].get<int64_t>();
    const ReplayResult r = replay(*parseSeed(seed), pref(GameRecorder::KEY_MOVES));
    EXPECT_TRUE(r.valid && r.lost);
    EXPECT_EQ(r.score, shown) << "a local game keeps the same record";
    const int prefetches = desk.prefetches;
    run("tap BtnNoThanks\nframes 2");
    EXPECT_TRUE(desk.submitted.empty());
    EXPECT_GT(desk.prefetches, prefetches) << "the end of any game asks for the next ticket";
    // The next game takes the ticket that has come meanwhile.
    desk.tickets.push_back({"late", "5"});
    run("tap BtnReplay\nframes 2");
    EXPECT_EQ(pref(GameRecorder::KEY_TICKET), "late");
    EXPECT_EQ(pref(GameRecorder::KEY_SEED), "5");
    // Two local games of two processes draw from seeds of their own.
    const std::string other = seed;
    driver.reset();
    std::filesystem::remove_all(dataDir);
    std::filesystem::create_directories(dataDir);
    startGame(22);
    EXPECT_NE(pref(GameRecorder::KEY_SEED), other);
}

} // namespace
} // namespace km::test
