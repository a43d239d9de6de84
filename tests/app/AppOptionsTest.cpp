/*
 * Checks how command-line arguments become AppOptions and how the data folder is prepared. The
 * flags passed to the parser say which options a program takes, so the same argument can be
 * accepted for one and refused for another. Mistakes come back as OptionError, whose text is
 * compared word for word.
 */
#include "app/AppOptions.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace km::test {
namespace {

using Args = std::vector<std::string>;

TEST(AppOptionsTest, AcceptedOptionsFillTheirFields) {
    AppOptions o = parseAppOptions({"--data", "d", "--seed", "4294967295", "--assets", "a", "--settings",
                                    "s.json", "--out", "pics", "--size", "540x960", "game.play"},
                                   ACCEPT_SCRIPT | ACCEPT_OUT | ACCEPT_SIZE);
    EXPECT_EQ(o.game.dataDir, "d");
    // The largest 32-bit unsigned value, which is the top of the allowed range.
    EXPECT_EQ(o.game.seed, 4294967295u);
    EXPECT_EQ(o.game.assetsDir, "a");
    EXPECT_EQ(o.game.settingsFile, "s.json");
    EXPECT_EQ(o.outDir, "pics");
    EXPECT_EQ(o.width, 540);
    EXPECT_EQ(o.height, 960);
    EXPECT_EQ(o.script, "game.play");

    // The script can come from a bare argument under ACCEPT_SCRIPT or from --play under
    // ACCEPT_PLAY; both fill the same field.
    EXPECT_EQ(parseAppOptions({"--play", "p.play", "--out", "o"}, ACCEPT_PLAY | ACCEPT_OUT).script, "p.play");
    // An absent seed stays unset, so it can be told apart from a seed of 0.
    EXPECT_FALSE(parseAppOptions({}, ACCEPT_PLAY).game.seed.has_value());
}

TEST(AppOptionsTest, BadOptionsAreRefusedWithTheirName) {
    // Each row holds at least one argument, because the failure texts below read args[0]. The seed
    // rows try a sign, one past the maximum (4294967296) and trailing letters. The size rows try a
    // missing height, a width of 8 below the minimum of 16, and a negative height.
    const struct {
        Args args;
        unsigned accepted;
        const char* message;
    } cases[] = {
        {{"--seed"}, ACCEPT_SCRIPT, "--seed needs a value"},
        {{"--seed", "-1"}, ACCEPT_SCRIPT, "seed must be 0 to 4294967295"},
        {{"--seed", "4294967296"}, ACCEPT_SCRIPT, "seed must be 0 to 4294967295"},
        {{"--seed", "12x"}, ACCEPT_SCRIPT, "seed must be 0 to 4294967295"},
        {{"--out", "o"}, ACCEPT_SCRIPT, "unknown option --out"},
        {{"--play", "p"}, ACCEPT_SCRIPT, "unknown option --play"},
        {{"--size", "540"}, ACCEPT_SIZE, "size must be WIDTHxHEIGHT, 16 to 8192 pixels each"},
        {{"--size", "8x960"}, ACCEPT_SIZE, "size must be WIDTHxHEIGHT, 16 to 8192 pixels each"},
        {{"--size", "540x-9"}, ACCEPT_SIZE, "size must be WIDTHxHEIGHT, 16 to 8192 pixels each"},
        {{"a.play", "b.play"}, ACCEPT_SCRIPT, "only one script"},
        {{"--play", "a", "--play", "b"}, ACCEPT_PLAY, "only one script"},
        {{"a.play"}, ACCEPT_PLAY, "unexpected argument a.play"},
        {{"--verbose"}, ACCEPT_SCRIPT, "unknown option --verbose"},
    };
    for (const auto& c : cases) {
        try {
            parseAppOptions(c.args, c.accepted);
            // Reached only when the parser didn't throw. An exception of another type isn't caught
            // here and fails the test too.
            ADD_FAILURE() << "accepted " << c.args[0];
        } catch (const OptionError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.args[0];
        }
    }
}

TEST(AppOptionsTest, DataFolderIsMadeOrRefused) {
    GameOptions none;
    prepareDataDir(none);
    // The chosen folder is written back into the options. This must stop the test if it is empty,
    // or the paths below would start at the root of the file system.
    ASSERT_FALSE(none.dataDir.empty());
    EXPECT_TRUE(std::filesystem::is_directory(none.dataDir));

    GameOptions nested;
    // Neither a nor b exists yet, so the missing parent has to be made as well.
    nested.dataDir = none.dataDir + "/a/b";
    prepareDataDir(nested);
    EXPECT_TRUE(std::filesystem::is_directory(nested.dataDir));

    std::string file = none.dataDir + "/file";
    { std::ofstream(file) << "x"; }
    // A path that names an ordinary file can't serve as the folder and is refused.
    GameOptions onFile;
    onFile.dataDir = file;
    EXPECT_THROW(prepareDataDir(onFile), OptionError);
    // The nested folders and the file lie inside this one, so a single call removes them all.
    std::filesystem::remove_all(none.dataDir);
}

} // namespace
} // namespace km::test
