/*
 * Runs the command line program's simulate command and checks its exit status, error text and
 * output files. Each run writes games.jsonl, with one JSON object per game, and may leave .play
 * scripts beside it. The replay tests feed such a script back to the play command with the seed
 * from its header, then compare the last state printed with what simulate reported.
 */
#include "CliTest.h"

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

// A file that can't be opened reads as an empty string, so a missing output shows up in the
// caller's own check. Binary mode keeps the bytes as they are for exact comparison.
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
        dir = mkdtemp(tmpl.data());
    }
    ~SimulateTest() override { fs::remove_all(dir); }

    // Each run has its own output folder under dir, so one test can compare several. The error
    // file is shared and overwritten, so err() speaks only for the latest command, replays
    // included.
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
        // The 7 is the length of "--seed ". In "--seed 42 x" the match is at 0 and the next space
        // at 9, so 9 - 0 - 7 = 2 characters are taken: "42".
        size_t at = script.find("--seed ");
        return at == std::string::npos ? "" : script.substr(at + 7, script.find(' ', at + 7) - at - 7);
    }
    json replayLastState(const fs::path& script) {
        CliResult r =
            runCli("play --seed " + seedOf(readText(script)) + " " + script.string() + " 2>" + dir + "/err");
        EXPECT_EQ(r.status, 0) << err();
        // The search starts at size - 2 to step over the final newline. For "a\nb\n" it starts at
        // 2, finds the newline at 1 and takes "b\n"; with a single line nothing is found, and npos
        // + 1 is 0, the whole text.
        std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
        return json::parse(last);
    }

    std::string dir;
};

// The lab adds no second copy of the rules: what it reports of a game is what the same
// commands give when a player's driver runs them.
TEST_F(SimulateTest, DumpedGamesReplayExactlyWithPlay) {
    // Two games for each of two bots make four records. Indexes start at 0, so --dump-game 1 picks
    // the second game of each bot.
    CliResult r = simulate("--games 2 --seed 7 --bot random,greedy --jobs 2 --dump-game 1", "run");
    ASSERT_EQ(r.status, 0) << err();
    std::vector<json> all = games("run");
    ASSERT_EQ(all.size(), 4u);
    for (const json& g : all) {
        if (g["index"] != 1) continue;
        fs::path script = fs::path(dir) / "run" / ("game-1-" + g["bot"].get<std::string>() + ".play");
        ASSERT_TRUE(fs::exists(script)) << script;
        EXPECT_EQ(seedOf(readText(script)), std::to_string(g["seed"].get<uint32_t>()));
        json s = replayLastState(script);
        EXPECT_GT(g["shots"].get<int>(), 20);
        EXPECT_EQ(s["best"], g["score"]) << g.dump();
        std::ostringstream money;
        // The state gives money as text with two decimals, so the reported number is put in that
        // form before comparing: 12.5 becomes "12.50".
        money.setf(std::ios::fixed);
        money.precision(2);
        money << g["money"].get<double>();
        EXPECT_EQ(s["money"], money.str());
        EXPECT_EQ(s["views"].back(), "LosePanel");
    }
}

// With four jobs the games may finish in any order, so equal bytes show that neither the order of
// the records nor their content depends on timing.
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

// A game that cannot end properly is reported with its seed and shot, and its replay script
// brings the same board back.
TEST_F(SimulateTest, BrokenGameIsReportedWithAReplay) {
    // Works on a copy, because the next step deletes a file that the other tests need.
    fs::path assets = fs::path(dir) / "assets";
    fs::copy(KORRIMO_ASSET_DIR, assets, fs::copy_options::recursive);
    fs::remove(assets / "Panel" / "LosePanel.json"); // a full board has nowhere to go
    CliResult r = simulate("--games 1 --seed 5 --bot random --assets " + assets.string(), "broken");
    // Status 1 means that a game failed, as distinct from 2 for refused options.
    EXPECT_EQ(r.status, 1) << err();
    std::string message = err();
    EXPECT_NE(message.find("failed at shot"), std::string::npos) << message;
    EXPECT_NE(message.find("full board"), std::string::npos) << message;
    std::vector<json> g = games("broken");
    ASSERT_EQ(g.size(), 1u);
    EXPECT_NE(g[0]["failure"].get<std::string>(), "");
    // No --dump-game was given, so the script is there because the game failed.
    fs::path script = fs::path(dir) / "broken" / "game-0-random.play";
    ASSERT_TRUE(fs::exists(script));
    std::string text = readText(script);
    // Replayed against the same broken assets.
    CliResult replay = runCli("play --seed " + seedOf(text) + " --assets " + assets.string() + " " +
                              script.string() + " 2>" + dir + "/err");
    // The replay succeeds although the game failed, since play only has to run the recorded lines;
    // the match is judged by the board it ends on.
    ASSERT_EQ(replay.status, 0) << err();
    json last = json::parse(replay.out.substr(replay.out.rfind('\n', replay.out.size() - 2) + 1));
    int filled = 0;
    for (auto& row : last["board"])
        for (auto& v : row)
            filled += v.get<int>() != 0;
    // All 35 cells are taken, which agrees with the "full board" in the error message.
    EXPECT_EQ(filled, 35);
}

// With two games the valid indexes are 0 and 1, so --dump-game 2 is just past the end. The empty
// string checks that options can't be left out altogether.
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
