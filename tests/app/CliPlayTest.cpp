/*
 * Runs the command-line player as a child process on short scripts, then checks its exit status,
 * the JSON state lines it prints and the text it leaves on standard error. Each test has a
 * temporary folder for the script, the game data and the captured error text. A further play() in
 * the same test overwrites the script and the error text but leaves the data folder alone, so the
 * game carries on from what the earlier run saved. For that reason err() describes the latest run
 * and has to be read before the next one.
 */
#include "CliTest.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace km::test {
namespace {

using nlohmann::json;

class CliPlayTest : public ::testing::Test {
protected:
    CliPlayTest() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korrimo-cli-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer; dir then keeps a copy.
        dir = mkdtemp(tmpl.data());
    }
    ~CliPlayTest() override { std::filesystem::remove_all(dir); }
    CliResult play(const std::string& script, const std::string& extra = "") {
        std::string path = dir + "/script.play";
        // The unnamed stream closes at the end of this statement, so the script is fully on disk
        // before the child opens it.
        std::ofstream(path) << script;
        // runCli captures standard output alone, so the shell sends the error text to a file for
        // err(). The shell also splits extra into separate arguments, and an empty extra adds just
        // a space.
        return runCli("play --data " + dir + "/data --seed 9 " + extra + " " + path + " 2>" + dir + "/err");
    }
    std::string err() {
        std::ifstream in(dir + "/err");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::vector<json> lines(const std::string& out) {
        std::vector<json> v;
        std::istringstream in(out);
        std::string l;
        // Every output line must be a complete JSON value: parse throws on anything else, an empty
        // line included, and that fails the test.
        while (std::getline(in, l))
            v.push_back(json::parse(l));
        return v;
    }
    std::string dir;
};

TEST_F(CliPlayTest, StateLinesCarryEveryFieldAndPrefsApplyBeforeStart) {
    CliResult r =
        play("# a comment line\npref int key_coin 77\npref str key_money 12.5\nstart   # trailing comment\n"
             "seconds 2.5\nstate\nshoot 4\nstate\n");
    ASSERT_EQ(r.status, 0) << err();
    auto states = lines(r.out);
    ASSERT_EQ(states.size(), 2u);
    for (const char* key :
         {"frame", "time",          "board",  "coins",    "score",  "best",    "coin",      "current_coin",
          "money", "current_money", "hammer", "hand",     "ready",  "reserve", "can_click", "merge_count",
          "prop",  "views",         "toast",  "map_data", "sounds", "ticks"})
        EXPECT_TRUE(states[0].contains(key)) << key;
    EXPECT_EQ(states[0]["coin"], 77);
    // Money is reported as text with two decimals, so 12.5 comes back as "12.50", while coin stays
    // a number.
    EXPECT_EQ(states[0]["money"], "12.50");
    EXPECT_EQ(states[0]["board"].size(), 7u);
    EXPECT_EQ(states[0]["board"][0].size(), 5u);
    // Rows and columns count from 0. On an empty board the shot into column 4 comes to rest in row
    // 6, the last of the seven.
    EXPECT_EQ(states[1]["board"][6][4], 2);
    EXPECT_EQ(states[1]["sounds"][0], "Shoot");
    EXPECT_EQ(states[0]["frame"], 150); // 2.5 s at 60 frames a second
}

TEST_F(CliPlayTest, FailingLinesExitWithStatus2AndNameTheLine) {
    // Script lines count from 1. Column 9 is outside the five columns, and the hold times -1 and
    // 61 lie just beyond the two ends of the accepted range.
    struct Case {
        std::string script;
        std::string mentions;
    } cases[] = {
        {"start\nframes 2\nfly away\n", "line 3"},
        {"start\nseconds 2.5\ntap NoSuchButton\n", "line 3"},
        {"frames 10\n", "line 1"},
        {"start\nshoot 9\n", "line 2"},
        {"pref int key_coin lots\n", "line 1"},
        {"start\nad hold -1\n", "ad hold takes 0 to 60 seconds: -1"},
        {"start\nad hold 61\n", "ad hold takes 0 to 60 seconds: 61"},
        {"start\nad hold soon\n", "not a number: soon"},
    };
    for (const Case& c : cases) {
        CliResult r = play(c.script);
        EXPECT_EQ(r.status, 2) << c.script;
        EXPECT_NE(err().find(c.mentions), std::string::npos) << err();
    }
}

TEST_F(CliPlayTest, AHugeOrBinaryBadLineIsQuotedShortAndEscaped) {
    // 10 << 20 is 10,485,760 characters, which the script file can carry although a command-line
    // argument could not.
    struct Case {
        std::string line;
        std::string mentions;
    } cases[] = {
        {"shoot " + std::string(10 << 20, '7'), "out of range"},
        {"tap " + std::string(10 << 20, 'B'), "no active element"},
        {std::string(10 << 20, 'z'), "unknown command"},
        {"shoot \x1b[2J\x07\x01", "not an integer: \\x1b[2J\\x07\\x01"},
    };
    for (const Case& c : cases) {
        CliResult r = play("start\nseconds 2.5\n" + c.line + "\n");
        EXPECT_EQ(r.status, 2);
        const std::string e = err();
        EXPECT_NE(e.find("line 3: "), std::string::npos) << e.substr(0, 300);
        EXPECT_NE(e.find(c.mentions), std::string::npos) << e.substr(0, 300);
        EXPECT_LT(e.size(), 600u) << "the line is quoted short";
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // counted as control bytes. The newline is left out because it is counted separately
        // below.
        EXPECT_EQ(
            std::count_if(e.begin(), e.end(), [](char ch) { return (unsigned char)ch < 0x20 && ch != '\n'; }),
            0)
            << "no raw control bytes reach the terminal";
        EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << "one line";
    }
}

TEST_F(CliPlayTest, TheDataFolderKeepsTheGameBetweenRuns) {
    ASSERT_EQ(play("start\nseconds 2.5\nshoot 0\nframes 5\nquit\n").status, 0) << err();
    CliResult r = play("start\nseconds 2.5\nstate\n");
    ASSERT_EQ(r.status, 0) << err();
    auto s = lines(r.out);
    ASSERT_EQ(s.size(), 1u);
    // The second script never shoots, so this block can only come from the board the first run
    // saved.
    EXPECT_EQ(s[0]["board"][6][0], 2);
    EXPECT_NE(s[0]["map_data"], nullptr);
}

} // namespace
} // namespace km::test

namespace km::test {
namespace {

TEST_F(CliPlayTest, OfflineRunsReportNoServerAndABadCipherSettingStopsTheStart) {
    CliResult ok = play("start\nframes 1\nnet-wait\nstate\n");
    ASSERT_EQ(ok.status, 0) << err();
    EXPECT_TRUE(lines(ok.out)[0]["server"].is_null());
    EXPECT_TRUE(lines(ok.out)[0]["rank"].is_null()) << "no standing without a server";

    // The bad key and the bad IV are each 16 characters long, so it is the kind of character that
    // fails, not the length. A missing IV gives the same message as a malformed one.
    struct Case {
        const char* cipher;
        const char* mentions;
    } cases[] = {
        {R"({"key":"k0rr1m0-dev-key!","iv":"4205839017362514"})",
         "cipher key must be 16 ASCII letters or digits"},
        {R"({"key":"K0rr1m0DevKey026","iv":"k0rr1m0-dev-iv!!"})", "cipher IV must be 16 decimal digits"},
        {R"({"key":"K0rr1m0DevKey026"})", "cipher IV must be 16 decimal digits"},
    };
    for (const Case& c : cases) {
        std::ofstream(dir + "/settings.json") << R"({"cipher":)" << c.cipher << "}";
        CliResult r = play("start\n", "--settings " + dir + "/settings.json");
        EXPECT_EQ(r.status, 2) << c.cipher;
        EXPECT_NE(err().find(c.mentions), std::string::npos) << err();
        // Both malformed values begin with this text, so one search covers the key and the IV.
        EXPECT_EQ(err().find("k0rr1m0-dev"), std::string::npos) << "the value itself is not repeated";
    }
}

} // namespace
} // namespace km::test
