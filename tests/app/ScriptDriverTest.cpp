// The play-script driver in process: what it refuses, and the state line on odd stored data.
#include "app/ScriptDriver.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace km::test {
namespace {

using J = nlohmann::ordered_json;

// Each test gets its own temporary folder, output stream and driver, so stored data never passes
// from one test to the next.
class ScriptDriverTest : public ::testing::Test {
protected:
    ScriptDriverTest() {
        // mkdtemp overwrites the six X's in place, so it needs a writable string and not a
        // literal.
        std::string tmpl = (std::filesystem::temp_directory_path() / "korrimo-driver-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        GameOptions o;
        o.dataDir = dir;
        o.seed = 3;
        driver = std::make_unique<ScriptDriver>(o, out);
    }
    ~ScriptDriverTest() override {
        // The driver goes first, so that it is done with its files before the folder under them is
        // deleted.
        driver.reset();
        std::filesystem::remove_all(dir);
    }
    void startGame() {
        driver->execute("start");
        driver->execute("seconds 2.5");
    }
    // Counts the non-zero cells, 0 being an empty one. The state is held in a named value because
    // the loop walks references into it; looping over a temporary's "board" would leave them
    // dangling.
    int blocksOnBoard() {
        int n = 0;
        const J s = driver->state();
        for (const J& row : s["board"])
            for (const J& cell : row)
                n += cell.get<int>() != 0;
        return n;
    }
    // The message a line fails with, or "" when it runs.
    std::string failure(const std::string& line) {
        // Only ScriptError becomes text. Another exception type escapes and fails the test, so it
        // can't pass for a refusal.
        try {
            driver->execute(line);
        } catch (const ScriptError& e) {
            return e.what();
        }
        return "";
    }

    std::string dir;
    std::ostringstream out;
    std::unique_ptr<ScriptDriver> driver;
};

TEST_F(ScriptDriverTest, NumbersOutOfRangeAndExtraArgumentsAreRefusedNotWrappedOrIgnored) {
    startGame();
    // The large values are picked by what they would wrap to in 32 bits: -4294967296 gives column
    // 0, 4294967302 gives 6 and 4294967396 gives 100, each of which could pass for a normal
    // argument.
    struct Case {
        const char* line;
        const char* mentions;
    } cases[] = {
        // 2^32 + 3 would wrap to column 3.
        {"shoot 4294967299", "out of range"},
        {"shoot -4294967296", "out of range"},
        {"shoot 99999999999999999999999", "out of range"},
        {"shoot 5", "out of range"},
        {"shoot 1 2", "extra: 2"},
        {"shoot 1 x", "extra: x"},
        {"tap-block 4294967302 0", "out of range"},
        {"tap-block 6 4294967296", "out of range"},
        {"tap-block 6 0 1", "extra: 1"},
        {"press 10 10 10", "extra: 10"},
        {"frames 5 5", "extra: 5"},
        {"frames 99999999999999999999", "out of range"},
        // Its low 32 bits are 1,853,106,160 frames.
        {"frames -5521474836496", "negative frame count"},
        {"frames -1", "negative frame count"},
        {"seconds 1 s", "extra: s"},
        // Far past any frame count: refused, not rounded into some count of frames.
        {"seconds -1e300", "negative time"},
        {"seconds -0.001", "negative time"},
        {"settle now", "extra: now"},
        {"state please", "extra: please"},
        {"focus-lost 1", "extra: 1"},
        {"pref int key_coin 4294967396", "out of range"},
        {"pref int key_coin 5 6", "extra: 6"},
        {"pref float SoundVolume 0.5 1", "extra: 1"},
        {"pref del key_coin key_hand", "extra: key_hand"},
        {"ads auto none", "extra: none"},
    };
    // A line that runs yields "", in which no fragment is found, so an accepted line fails here as
    // well as one refused for another reason.
    for (const Case& c : cases) {
        const std::string why = failure(c.line);
        EXPECT_NE(why.find(c.mentions), std::string::npos) << c.line << " -> '" << why << "'";
    }
    // All the cases share one game, so a single look at the board and the coins covers them
    // together. It has to come before the valid shot below, which fills a cell.
    EXPECT_EQ(blocksOnBoard(), 0) << "no refused line shot";
    EXPECT_EQ(driver->state()["coin"], 2048) << "no refused line wrote the store";
    EXPECT_EQ(failure("shoot 3"), "");
    EXPECT_EQ(driver->state()["board"][6][3], 2);
}

// \xff and \xfe can't occur in UTF-8, and \xc3 needs a continuation byte but meets "(". Each of
// the three becomes one U+FFFD (ef bf bd), while the "(" stays.
TEST_F(ScriptDriverTest, StateLineSurvivesAStoredBoardThatIsNotUtf8) {
    startGame();
    driver->execute(std::string("pref str MapData [\xff\xfe{\"Num\":") + "\xc3(" + "]");
    for (int i = 0; i < 2; ++i) {
        // Emptied on each pass, since the parser rejects a second state line after the first.
        out.str("");
        ASSERT_EQ(failure("state"), "") << "state line " << i;
        J s = J::parse(out.str());
        EXPECT_EQ(s["map_data"], "[\xef\xbf\xbd\xef\xbf\xbd{\"Num\":\xef\xbf\xbd(]")
            << "replacement characters";
    }
    EXPECT_EQ(failure("shoot 0"), "") << "the game goes on";
}

TEST(ScriptDriverPrintable, EscapesControlBytesAndCutsLongText) {
    // One text is split after \x01 because a hex escape would swallow the "b" that follows, and
    // the text with a zero byte gives its length because it would otherwise end there.
    struct Case {
        std::string text;
        size_t max;
        std::string shown;
    } cases[] = {
        {"shoot 1", 60, "shoot 1"},
        {std::string("a\x01"
                     "b\x1b[2J\x7f"),
         60, "a\\x01b\\x1b[2J\\x7f"},
        {std::string("\0z", 2), 60, "\\x00z"},
        {"颜色", 60, "颜色"},
        {std::string(100, 'x'), 10, std::string(10, 'x') + "... (100 bytes)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScriptDriver::printable(c.text, c.max), c.shown);
}

} // namespace
} // namespace km::test
