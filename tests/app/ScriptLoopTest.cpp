/*
 * Runs short scripts through runScript against a real driver and checks how each line is shared
 * out. A line is stripped of its comment and split into words, then offered to the hook, and goes
 * to the driver only if the hook returns false. An error from either side comes back as a
 * ScriptLineError that carries the line's number and text.
 */
#include "app/ScriptLoop.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace km::test {
namespace {

class ScriptLoopTest : public ::testing::Test {
protected:
    ScriptLoopTest() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korrimo-loop-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        boot();
    }
    ~ScriptLoopTest() override {
        driver.reset();
        std::filesystem::remove_all(dir);
    }
    // A fresh game on a fresh store.
    void boot() {
        // The old driver is released before its store folder is removed. On the first call there
        // is neither, and both steps then do nothing.
        driver.reset();
        std::filesystem::remove_all(dir + "/d");
        GameOptions o;
        o.dataDir = dir + "/d";
        std::filesystem::create_directories(o.dataDir);
        o.seed = 5;
        driver = std::make_unique<ScriptDriver>(o, out);
    }
    std::string dir;
    std::ostringstream out;
    std::unique_ptr<ScriptDriver> driver;
};

TEST_F(ScriptLoopTest, HookTakesItsLinesAndTheDriverRunsTheRest) {
    std::vector<std::vector<std::string>> seen;
    std::istringstream script(
        "start # boot\n\n   # only a comment\nmark one two\nframes 3 # after\nstate\nmark\n");
    // The hook records the words before it decides, so seen also holds the lines it passes on:
    // start, mark, frames, state and mark make five.
    runScript(*driver, script, [&](const std::vector<std::string>& words) {
        seen.push_back(words);
        return words[0] == "mark";
    });
    // Blank and comment-only lines never reach the hook; comments are cut before it.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0], std::vector<std::string>{"start"});
    EXPECT_EQ(seen[1], (std::vector<std::string>{"mark", "one", "two"}));
    EXPECT_EQ(seen[2], (std::vector<std::string>{"frames", "3"}));
    // Exactly 3 shows that "frames 3" reached the driver once and that the other lines added no
    // frames.
    EXPECT_EQ(driver->host().engine().clock().frameCount, 3u);
    EXPECT_NE(out.str().find("\"frame\":3"), std::string::npos);
}

// Lines count from 1, and the message quotes the line with its comment, as in "bad # c". In the
// last case "bad" would fail if it were reached, so a silent end proves that quit stopped the
// script.
TEST_F(ScriptLoopTest, FailuresNameTheirLineAndQuitEndsTheScript) {
    const struct {
        const char* script;
        const char* message; // empty: runs to its end
    } cases[] = {
        {"start\nframes x\n", "line 2: not an integer: x (frames x)"},
        {"start\nbad # c\n", "line 2: unknown command 'bad' (bad # c)"},
        {"start\nboom\n", "line 2: from the hook (boom)"},
        {"start\nquit\nbad\n", ""},
    };
    for (const auto& c : cases) {
        // Every case begins with start, so it needs a game that hasn't been started or quit by the
        // case before.
        boot();
        std::istringstream script(c.script);
        auto hook = [](const std::vector<std::string>& words) -> bool {
            if (words[0] == "boom") throw ScriptError("from the hook");
            return false;
        };
        try {
            runScript(*driver, script, hook);
            // Reached only when nothing was thrown, which is right just for the case with an empty
            // message.
            EXPECT_STREQ("", c.message) << c.script;
        } catch (const ScriptLineError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.script;
        }
    }
}

} // namespace
} // namespace km::test
