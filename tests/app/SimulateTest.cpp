/*
 * Checks the lab game simulator from two sides: through the command line, by running simulate and
 * reading the files it leaves, and directly, through functions such as playGame, runGames and
 * checkMove. Games are written out as replay scripts and run again with the play command, whose
 * printed state lines must agree with what the lab reported. SimulateTest gives each of its tests
 * a temporary folder that holds the reports, the scripts and the captured standard error. The
 * board rule and greedy bot checks build small boards by hand and need neither the folder nor a
 * process.
 */
#include "CliTest.h"
#include "app/lab/Simulator.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

namespace km::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Reads in binary, so comparing two results compares the files byte for byte. A file that cannot
// be opened reads as an empty string, which is why tests that compare reports assert the exit
// status first.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SimulateTest : public ::testing::Test {
protected:
    SimulateTest() {
        std::string tmpl = (fs::temp_directory_path() / "korrimo-lab-XXXXXX").string();
        // mkdtemp replaces the six X characters inside tmpl itself and returns a pointer into it,
        // so the name has to be copied into dir before tmpl goes away.
        dir = mkdtemp(tmpl.data());
    }
    ~SimulateTest() override { fs::remove_all(dir); }

    // Standard error goes to one file that the next run overwrites, whether started here or by
    // replayLastState. So err() tells of the latest run only and must be read before another
    // starts.
    CliResult simulate(const std::string& args, const std::string& out) {
        return runCli("simulate " + args + " --out " + dir + "/" + out + " 2>" + dir + "/err");
    }
    std::string err() { return readText(dir + "/err"); }
    std::vector<json> games(const std::string& out) {
        std::vector<json> v;
        std::istringstream in(readText(dir + "/" + out + "/games.jsonl"));
        std::string l;
        while (std::getline(in, l))
            v.push_back(json::parse(l));
        return v;
    }
    // The seed a replay script names in its header.
    static std::string seedOf(const std::string& script) {
        // The seed runs from just after the seven characters of the flag to the next space: in
        // "--seed 42 x" the flag is at 0, the space at 9, and substr(7, 2) gives "42". Only a
        // space ends it, not a line break.
        size_t at = script.find("--seed ");
        return at == std::string::npos ? "" : script.substr(at + 7, script.find(' ', at + 7) - at - 7);
    }
    json replayLastState(const fs::path& script) {
        CliResult r =
            runCli("play --seed " + seedOf(readText(script)) + " " + script.string() + " 2>" + dir + "/err");
        // An ASSERT cannot be used here, because it returns without a value and this method has to
        // return json.
        EXPECT_EQ(r.status, 0) << err();
        // The output ends in a line break, so the search starts one character before it. For
        // "a\nb\n" it starts at 2, finds the break at 1 and keeps "b\n". With a single line
        // nothing is found, and npos + 1 wraps to 0, which keeps the whole text.
        std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
        return json::parse(last);
    }

    std::string dir;
};

// The lab adds no second copy of the rules: what it reports of a game is what the same
// commands give when a player's driver runs them.
TEST_F(SimulateTest, DumpedGamesReplayExactlyWithPlay) {
    CliResult r = simulate("--games 2 --seed 7 --bot random,greedy --jobs 2 --dump-game 1", "run");
    ASSERT_EQ(r.status, 0) << err();
    std::vector<json> all = games("run");
    // Two games for each of two bots make four rows. Indexes count from 0, so dumping game 1
    // leaves one script per bot, for the second game of each.
    ASSERT_EQ(all.size(), 4u);
    for (const json& g : all) {
        if (g["index"] != 1) continue;
        fs::path script = fs::path(dir) / "run" / ("game-1-" + g["bot"].get<std::string>() + ".play");
        ASSERT_TRUE(fs::exists(script)) << script;
        EXPECT_EQ(seedOf(readText(script)), std::to_string(g["seed"].get<uint32_t>()));
        json s = replayLastState(script);
        EXPECT_GT(g["shots"].get<int>(), 20);
        EXPECT_EQ(s["best"], g["score"]) << g.dump();
        // The row holds the balance as a number but the played state holds it as text with two
        // decimals, so 3.5 has to become "3.50" before they can be compared.
        std::ostringstream money;
        money.setf(std::ios::fixed);
        money.precision(2);
        money << g["money"].get<double>();
        EXPECT_EQ(s["money"], money.str());
        EXPECT_EQ(s["views"].back(), "LosePanel");
    }
}

TEST_F(SimulateTest, OutputDoesNotDependOnTheNumberOfJobs) {
    ASSERT_EQ(simulate("--games 5 --seed 3 --bot random --jobs 1", "one").status, 0) << err();
    ASSERT_EQ(simulate("--games 5 --seed 3 --bot random --jobs 4", "four").status, 0) << err();
    EXPECT_EQ(readText(dir + "/one/games.jsonl"), readText(dir + "/four/games.jsonl"));
    EXPECT_EQ(readText(dir + "/one/report.json"), readText(dir + "/four/report.json"));
    // Different games get different seeds, and so different games.
    std::vector<json> g = games("one");
    ASSERT_EQ(g.size(), 5u);
    EXPECT_NE(g[0]["seed"], g[1]["seed"]);
    json report = json::parse(readText(dir + "/one/report.json"));
    ASSERT_EQ(report["sets"].size(), 1u);
    EXPECT_EQ(report["sets"][0]["games"], 5);
    EXPECT_EQ(report["sets"][0]["failures"].size(), 0u);
    EXPECT_NE(readText(dir + "/one/report.html").find("<svg"), std::string::npos);
}

// The lab's own rules are the board model's: a sample of its games, played again through the
// whole game by `korrimo-cli play`, ends on the same score, board and balance.
TEST_F(SimulateTest, LabGamesEndAsTheWholeGameEndsThem) {
    const lab::LabTables tables = lab::loadTables("");
    struct Case {
        lab::Bot bot;
        uint64_t index;
    };
    for (Case c : {Case{lab::Bot::Random, 3}, Case{lab::Bot::Greedy, 4}, Case{lab::Bot::Greedy, 11},
                   Case{lab::Bot::Lookahead, 5}}) {
        lab::GameSetup setup;
        setup.index = c.index;
        setup.seed = lab::gameSeed(21, c.index);
        setup.bot = c.bot;
        // The setup keeps only a pointer, so tables has to outlive every game played with it.
        setup.tables = &tables;
        lab::GameResult g = lab::playGame(setup);
        ASSERT_EQ(g.failure, "") << lab::botName(c.bot);
        ASSERT_GT(g.envelopes, 1) << "the sample should open envelopes behind ads too";
        fs::path script = fs::path(dir) / ("game-" + std::to_string(c.index) + ".play");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the script before play opens it.
        std::ofstream(script) << lab::replayScript(g);
        SCOPED_TRACE(std::string(lab::botName(c.bot)) + " seed " + std::to_string(g.seed));
        CliResult r =
            runCli("play --seed " + std::to_string(g.seed) + " " + script.string() + " 2>" + dir + "/err");
        ASSERT_EQ(r.status, 0) << err();
        // The last state line is the game declined; the one before it holds the lost board.
        size_t last = r.out.rfind('\n', r.out.size() - 2);
        // With "a\nb\nc\n", last is 3 and before is 1: the final state is what follows position 3,
        // and the lost board is the one character between the two breaks, "b".
        size_t before = r.out.rfind('\n', last - 1);
        json s = json::parse(r.out.substr(last + 1));
        json lost = json::parse(r.out.substr(before + 1, last - before - 1));
        EXPECT_EQ(s["best"], g.score);
        EXPECT_EQ(s["money"], g.money);
        EXPECT_EQ(s["views"].back(), "LosePanel");
        // The result lists only occupied cells while the state prints the whole grid, so the cells
        // without a block must start as 0.
        std::vector<std::vector<int>> board(7, std::vector<int>(5, 0));
        for (const SavedBlock& b : g.board)
            board[size_t(b.Row)][size_t(b.Column)] = b.Num;
        EXPECT_EQ(lost["board"], json(board));
        EXPECT_EQ(lost["score"], g.score);
    }
}

// A game that throws, or whose board breaks a rule, is reported with its seed and the shot it
// failed on; the games around it play on.
TEST_F(SimulateTest, BrokenGamesAreReportedAndTheRunGoesOn) {
    const lab::LabTables tables = lab::loadTables("");
    std::vector<lab::GameSetup> setups(4);
    for (size_t i = 0; i < setups.size(); ++i) {
        setups[i].index = i;
        setups[i].seed = lab::gameSeed(9, i);
        setups[i].tables = &tables;
    }
    setups[1].afterShot = [](BoardModel&, MoveOutcome&) { throw std::runtime_error("broken on purpose"); };
    int shots = 0;
    // The setup is copied when it is handed out, but the copy still refers to this one counter.
    // Calls 1 to 5 leave the board alone; the sixth fills it with 2s and 4s in a checkerboard, so
    // no neighbours match, while the outcome still does not say lost.
    setups[2].afterShot = [&shots](BoardModel& b, MoveOutcome&) {
        if (++shots < 6) return;
        for (int r = 0; r < BoardModel::ROWS; ++r)
            for (int c = 0; c < BoardModel::COLUMNS; ++c)
                b.place({r, c}, 2 << ((r + c) % 2));
    };
    std::vector<lab::GameResult> results;
    lab::runGames(
        setups.size(), [&](size_t i) { return setups[i]; }, 3,
        [&](size_t i, lab::GameResult& r) {
            // Games must be delivered in index order, whichever ends first: the number of results
            // already stored is the index due next.
            EXPECT_EQ(i, results.size());
            results.push_back(std::move(r));
        });
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].failure, "");
    EXPECT_EQ(results[3].failure, "");
    EXPECT_EQ(results[1].failure, "crash: broken on purpose");
    EXPECT_EQ(results[1].failedShot, 1);
    EXPECT_EQ(results[2].failure, "invariant: a full board not taken as lost");
    EXPECT_EQ(results[2].failedShot, 6);
    std::string replay = lab::replayScript(results[2]);
    EXPECT_NE(replay.find("--seed " + std::to_string(results[2].seed)), std::string::npos) << replay;
    EXPECT_NE(replay.find("# Failed at shot 6"), std::string::npos) << replay;
}

TEST(LabBoardRules, BrokenBoardsAreNamed) {
    const lab::LabTables tables = lab::loadTables("");
    // Blocks are given as number, row, column. Row 6 is the end that fills first and blocks hang
    // from it, so an 8 at row 4 with row 5 empty has a gap above it. An empty expected text means
    // the board passes.
    struct Case {
        std::vector<SavedBlock> blocks;
        bool lost;
        const char* expected;
    };
    std::vector<SavedBlock> full;
    for (int r = 0; r < BoardModel::ROWS; ++r)
        for (int c = 0; c < BoardModel::COLUMNS; ++c)
            full.push_back({2 << ((r + c) % 2), r, c, false});
    for (const Case& c : std::vector<Case>{
             {{{4, 6, 0}, {8, 5, 0}}, false, ""},
             {{{4, 6, 0}, {8, 4, 0}}, false, "invariant: a gap above the block at row 4, column 0"},
             {{{6, 6, 2}}, false, "invariant: a block shows 6"},
             {full, false, "invariant: a full board not taken as lost"},
             {full, true, ""},
             {{{4, 6, 0}}, true, "invariant: a game lost with free cells"},
         }) {
        BoardModel b(tables.rules);
        for (const SavedBlock& s : c.blocks)
            b.place({s.Row, s.Column}, s.Num);
        MoveOutcome out;
        // The claim of a loss is tested both ways: a full board must be reported as lost, and a
        // board with free cells must not be.
        out.lost = c.lost;
        EXPECT_EQ(lab::checkMove(b, out), c.expected);
    }
}

// Ties go to the leftmost column, as the README says.
TEST(LabBots, GreedyTakesTheFirstMergeElseTheRoomiestColumnLeftmostFirst) {
    // In the fourth case a 4 shot into column 1 stops at row 5 under the 2, next to the 4 in
    // column 2. Column 2 would merge as well, but column 1 is further left, and the empty columns
    // 3 and 4 count only when nothing merges.
    const lab::LabTables tables = lab::loadTables("");
    struct Case {
        std::vector<SavedBlock> blocks;
        int32_t ready;
        int column;
    };
    for (const Case& c : std::vector<Case>{
             {{}, 2, 0},                                            // all tie
             {{{4, 6, 0}, {4, 6, 1}}, 2, 2},                        // columns 2 to 4 tie
             {{{4, 6, 0}, {8, 6, 3}}, 8, 2},                        // lands beside the 8 in column 3
             {{{8, 6, 0}, {2, 6, 1}, {16, 6, 2}, {4, 5, 2}}, 4, 1}, // beside the 4, not the roomiest
             {{{2, 6, 0}, {4, 6, 1}, {4, 5, 1}}, 2, 0},             // lands under the 2 in column 0
         }) {
        BoardModel b(tables.rules);
        for (const SavedBlock& s : c.blocks)
            b.place({s.Row, s.Column}, s.Num);
        b.setNext(c.ready, c.ready);
        EXPECT_EQ(lab::greedyColumn(b), c.column);
    }
}

// Each case must end with status 2 and a message under the command's own name. Asking to dump game
// 2 of 2 is just out of range, since the indexes are 0 and 1, and the empty case shows that
// leaving out the number of games is refused too.
TEST_F(SimulateTest, BadOptionsAreRefused) {
    for (const char* args :
         {"", "--games 0", "--games 2 --bot clever", "--games 2 --dump-game 2", "--games 2 --jobs 0",
          "--games 2 --assets /nonexistent-folder", "--games 2 --frobnicate"}) {
        CliResult r = simulate(args, "x");
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(err().find("korrimo-cli simulate: "), std::string::npos) << args;
    }
}

} // namespace
} // namespace km::test
