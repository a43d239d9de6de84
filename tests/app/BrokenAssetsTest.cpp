// The whole game on a copy of the shipped assets with one thing broken: it either plays on
// and names the asset in its log at error level, or stops with one line on standard error
// that names it, never with an abort.
#include "CliTest.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

namespace km::test {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// text comparison.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const fs::path& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // game is started.
    std::ofstream(path, std::ios::binary) << text;
}

// Changes the first occurrence only. If from is absent, the assertion leaves just this helper,
// with the file untouched: the test is marked failed, but its caller carries on.
void replaceIn(const fs::path& path, const std::string& from, const std::string& to) {
    std::string text = readAll(path);
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in " << path;
    writeAll(path, text.replace(at, from.size(), to));
}

// Gives each test a temporary directory with its own assets, player data, script and captured
// error output, so the shipped assets stay unchanged.
class BrokenAssetsTest : public ::testing::Test {
protected:
    BrokenAssetsTest() {
        std::string tmpl = (fs::temp_directory_path() / "korrimo-assets-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable buffer and not a literal.
        dir = mkdtemp(tmpl.data());
        fs::copy(KORRIMO_ASSET_DIR, dir / "assets", fs::copy_options::recursive);
    }
    ~BrokenAssetsTest() override { fs::remove_all(dir); }
    // Runs the command-line game on the copied assets with a fixed seed. Standard error goes to a
    // file of its own, which err() reads and the next run overwrites.
    CliResult play(const std::string& script) {
        writeAll(dir / "script.play", script);
        return runCli("play --data " + (dir / "data").string() + " --seed 5 --assets " +
                      (dir / "assets").string() + " " + (dir / "script.play").string() + " 2>" +
                      (dir / "err").string());
    }
    std::string err() { return readAll(dir / "err"); }
    // The log's error lines.
    std::string errors() {
        std::istringstream in(readAll(dir / "data" / "game.log"));
        std::string line, out;
        // rfind with position 0 is a starts-with test, so an "E " further along a line does not
        // count.
        while (std::getline(in, line))
            if (line.rfind("E ", 0) == 0) out += line + "\n";
        return out;
    }
    fs::path dir;
};

// Starts, waits long enough to reach the game screen, shoots once and prints the state. As state
// comes last, its output shows that the earlier commands were carried out.
const char* const SCRIPT = "start\nseconds 2.5\nshoot 0\nstate\n";

TEST_F(BrokenAssetsTest, AnAssetTheGameCannotStartWithoutStopsItWithOneLine) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> breakIt;
        std::string line;
    } cases[] = {
        {"game screen missing", [](const fs::path& a) { fs::remove(a / "Scenes/GameScenes.json"); },
         "a routine of LoadingScenes stopped: 找不到相应的预制体 (Scenes/GameScenes)"},
        {"renamed number column",
         [](const fs::path& a) { replaceIn(a / "Templates/block.txt", "\tContent\t", "\tContents\t"); },
         "Templates/block line 1: no column named Content"},
        {"probability row without a positive weight",
         [](const fs::path& a) {
             // Zeroes the weights 100, 50 and 25 and leaves the rest of the row as it was, so the
             // row still parses and fails on its weights.
             replaceIn(a / "Templates/probability.txt", "1\t16\t100\t50\t25\t", "1\t16\t0\t0\t0\t");
         },
         "Templates/probability line 3: the row for Num 16 has no positive weight"},
        {"no block rows",
         [](const fs::path& a) {
             std::string text = readAll(a / "Templates/block.txt");
             // The inner find gives the first line break and the outer one starts just past it, so
             // second is the end of line two. Keeping second + 1 characters preserves both header
             // lines and drops the rows.
             size_t second = text.find('\n', text.find('\n') + 1);
             writeAll(a / "Templates/block.txt", text.substr(0, second + 1));
         },
         "Templates/block has no rows below its two header lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from whole assets with a single thing broken. The old copy has to go
        // first, as fs::copy reports an error for files that already exist. Removing data also
        // clears the saved state and the log, so errors() sees this run alone.
        fs::remove_all(dir / "assets");
        fs::remove_all(dir / "data");
        fs::copy(KORRIMO_ASSET_DIR, dir / "assets", fs::copy_options::recursive);
        c.breakIt(dir / "assets");
        CliResult r = play(SCRIPT);
        EXPECT_EQ(r.status, 2);
        std::string e = err();
        // Exactly one line break means one line of output, so a second message or a trace would
        // fail here.
        EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
        EXPECT_EQ(e.rfind("korrimo-cli play: line ", 0), 0u) << e;
        EXPECT_NE(e.find(c.line), std::string::npos) << e;
        // The same text must be in the log at error level, not just on standard error.
        EXPECT_NE(errors().find(c.line), std::string::npos) << errors();
    }
}

TEST_F(BrokenAssetsTest, AnAssetTheGameCanDoWithoutIsNamedInTheLogAndPlayGoesOn) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> breakIt;
        // Script lines run ahead of SCRIPT; empty when the damage is in the assets.
        std::string prefs;
        std::string logged;
    } cases[] = {
        {"red envelope panel missing", [](const fs::path& a) { fs::remove(a / "Panel/RedBagPanel.json"); },
         "", "cannot open RedBagPanel: 找不到相应的预制体 (Panel/RedBagPanel)"},
        {"block without its top probe",
         [](const fs::path& a) {
             // Removes the key together with its comma, so the file stays valid JSON and only the
             // reference is missing.
             replaceIn(a / "Prefabs/Block.json", R"("mTopChecker": "TopChecker",)", "");
         },
         "", "UI asset Prefabs/Block: the block has no probe mTopChecker"},
        {"block on an impossible layer",
         [](const fs::path& a) {
             // 1e20 is valid JSON but too large for the field, so the loader has to refuse the
             // value rather than the file.
             replaceIn(a / "Prefabs/Block.json", R"("layer": 8,)", R"("layer": 1e20,)");
         },
         "", "UI asset Prefabs/Block: node \"Block\" field \"layer\" = 1e+20 does not fit the field"},
        {"font size out of range",
         [](const fs::path& a) {
             replaceIn(a / "Prefabs/Block.json", R"("fontSize": 90)", R"("fontSize": 1e20)");
         },
         "", "UI asset Prefabs/Block: node \"num\" field \"fontSize\" = 1e+20 does not fit the field"},
        {"damaged saved board", [](const fs::path&) {},
         "pref str MapData [{\"Num\":4,\"Row\":9,\"Column\":0,\"HaveCoin\":false}]\n",
         "saved board MapData entry 0 (Row): 9 lies outside the board; dropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "assets");
        fs::remove_all(dir / "data");
        fs::copy(KORRIMO_ASSET_DIR, dir / "assets", fs::copy_options::recursive);
        c.breakIt(dir / "assets");
        // The preferences come before "start", so the damaged board is already stored when the
        // game loads it. Its entry has Row 9, which lies outside the board.
        CliResult r = play(c.prefs + SCRIPT);
        EXPECT_EQ(r.status, 0) << err();
        // The board comes from the final state command, so finding it shows that play went on past
        // the damage.
        EXPECT_NE(r.out.find("\"board\""), std::string::npos);
        EXPECT_NE(errors().find(c.logged), std::string::npos) << errors();
    }
}

} // namespace
} // namespace km::test
