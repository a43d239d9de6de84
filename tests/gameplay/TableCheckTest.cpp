/*
 * Checks the two game tables, blocks and draw probabilities, from text held in memory.
 * TableCheck::problems must return a message for a table the game cannot be played with, while
 * logDoubts writes a line to the log for a cell the game can live with. Each case starts from a
 * small playable pair of tables and changes one thing, and the expected messages give the line and
 * column of that change.
 */
#include "gameplay/TableCheck.h"

#include "platform/log.h"
#include "platform/resources.h"
#include "tables/TemplateMgr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace km::test {
namespace {

const std::string BLOCK_HEAD =
    "Id\tContent\tBgColor\tTextColor\tTextSize\tProbability\tAppearId\nk\tn\tb\tt\ts\tp\ta\n";
const std::string BLOCKS = BLOCK_HEAD +
                           "1\t2\tEEE4DA\t2E2620\t100\t100\t1\n2\t4\tEDE0C8\t2E2620\t100\t50\t1\n"
                           "3\t8\tF2B179\t2E2620\t100\t25\t1\n";
const std::string PRO_HEAD =
    "Id\tNum\tPro2\tPro4\tPro8\tPro16\tPro32\tPro64\tPro128\tPro256\tPro512\tPro1024\tPro2048\t"
    "Pro4096\nk\tn\tw\tw\tw\tw\tw\tw\tw\tw\tw\tw\tw\tw\n";
const std::string PROS = PRO_HEAD + "1\t16\t100\t50\t25\t0\t0\t0\t0\t0\t0\t0\t0\t0\n";

class TableCheckTest : public ::testing::Test {
protected:
    // Memory assets are global to Resources and would otherwise stay for the next test.
    ~TableCheckTest() override { Resources::clearMemoryAssets(); }
    std::vector<std::string> check(const std::string& blocks, const std::string& pros) {
        // Both texts are in place before the TemplateMgr is made, and each call makes a new one,
        // so nothing read for an earlier case can be carried over.
        Resources::putMemoryAsset("Templates/block", blocks);
        Resources::putMemoryAsset("Templates/probability", pros);
        TemplateMgr tables;
        return TableCheck::problems(tables);
    }
};

TEST_F(TableCheckTest, ThePlayableTablesPass) {
    EXPECT_EQ(check(BLOCKS, PROS), std::vector<std::string>{});
}

TEST_F(TableCheckTest, EachUnplayableTableIsNamedWithItsLineAndColumn) {
    struct Case {
        const char* what;
        std::string blocks, pros;
        // Columns count from 1 with Id first, so Pro16 is column 6. There its weight of 7 makes 16
        // drawable while the block table stops at 8.
        std::string problem;
    } cases[] = {
        {"no block rows", BLOCK_HEAD, PROS,
         "Templates/block has no rows below its two header lines; the game has no block rows"},
        {"block table without a header", "", PROS,
         "Templates/block could not be read as a table (the lines before say why); the game has no block "
         "rows"},
        {"renamed number column",
         "Id\tContnet\tBgColor\tTextColor\tTextSize\tProbability\tAppearId\nk\tn\tb\tt\ts\tp\ta\n1\t2\tEEE4DA"
         "\t0\t1\t1\t1\n",
         PROS,
         "Templates/block line 1: no column named Content (a renamed column leaves every row at its "
         "default)"},
        {"a block number that is not a power of two", BLOCKS + "4\t12\tFFFFFF\t000000\t90\t0\t0\n", PROS,
         "Templates/block line 6 column 2 (Content): 12 is not a block number (2, 4, 8, ...)"},
        {"a number column holding words", BLOCKS + "4\ttwo\tFFFFFF\t000000\t90\t0\t0\n", PROS,
         "Templates/block line 6 column 2 (Content): not a whole number, so the row has no block number"},
        {"a row with no positive weight", BLOCKS, PROS + "2\t32\t0\t0\t-5\t0\t0\t0\t0\t0\t0\t0\t0\t0\n",
         "Templates/probability line 4: the row for Num 32 has no positive weight, so it can draw nothing"},
        {"a drawable number without a look", BLOCKS, PROS + "2\t32\t1\t0\t0\t7\t0\t0\t0\t0\t0\t0\t0\t0\n",
         "Templates/probability line 4 column 6 (Pro16): 16 can be drawn but Templates/block has no row for "
         "it"},
        {"no row for the first game", BLOCKS, PRO_HEAD + "1\t32\t100\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n",
         "Templates/probability has no row whose Num is 16, the row every new game draws from"},
        {"no probability rows", BLOCKS, PRO_HEAD,
         "Templates/probability has no rows below its two header lines; the game has no drawable number"},
        {"duplicate ids", BLOCKS, PROS + "1\t32\t1\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n",
         "Templates/probability could not be read as a table (the lines before say why); the game has no "
         "drawable "
         "number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> problems = check(c.blocks, c.pros);
        // Looks for the message among the results instead of comparing the whole list, since one
        // change can cause several: with no block rows, the numbers 2, 4 and 8 can be drawn but
        // have no row either.
        EXPECT_NE(std::find(problems.begin(), problems.end(), c.problem), problems.end())
            << (problems.empty() ? std::string("no problem found") : problems.front());
    }
    // Words are not taken for the number 0.
    for (const std::string& p : check(BLOCKS + "4\ttwo\tFFFFFF\t000000\t90\t0\t0\n", PROS))
        EXPECT_EQ(p.find("0 is not a block number"), std::string::npos) << p;
}

// The game plays on with these; each is one line naming the file, the line and the column.
TEST_F(TableCheckTest, DoubtfulCellsAreLoggedWhereTheyAre) {
    RecordingLogSink log;
    Log::setSink(&log);
    // "12345" fails for its length, five digits where six or eight are needed. The row with weight
    // -50 still passes as playable because Pro2 and Pro8 stay positive.
    struct Case {
        const char* what;
        std::string blocks, pros;
        LogLevel level;
        std::string line;
    } cases[] = {
        {"a colour that does not parse", BLOCKS + "4\t16\tZZZZZZ\t000000\t90\t0\t0\n", PROS, LogLevel::Error,
         "Templates/block line 6 column 3 (BgColor): \"ZZZZZZ\" is not a colour (RRGGBB or RRGGBBAA); the "
         "block "
         "of 16 keeps the colour it had"},
        {"a text colour that does not parse", BLOCKS + "4\t16\tFFFFFF\t12345\t90\t0\t0\n", PROS,
         LogLevel::Error,
         "Templates/block line 6 column 4 (TextColor): \"12345\" is not a colour (RRGGBB or RRGGBBAA); the "
         "block "
         "of 16 keeps the colour it had"},
        {"a weight below 0", BLOCKS, PRO_HEAD + "1\t16\t100\t-50\t25\t0\t0\t0\t0\t0\t0\t0\t0\t0\n",
         LogLevel::Warning,
         "Templates/probability line 3 column 4 (Pro4): weight -50 is below 0; 4 is never drawn from this "
         "row"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.lines.clear();
        Resources::putMemoryAsset("Templates/block", c.blocks);
        Resources::putMemoryAsset("Templates/probability", c.pros);
        TemplateMgr tables;
        // The same tables must give no problem here and one line below, which keeps the two kinds
        // of finding apart.
        EXPECT_EQ(TableCheck::problems(tables), std::vector<std::string>{}) << "the game plays on";
        TableCheck::logDoubts(tables);
        // The lines were cleared before the tables were made, so this count also shows that
        // reading them logged nothing.
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].level, c.level);
        EXPECT_EQ(log.lines[0].text, c.line);
    }
    // The playable tables must raise no doubt, or the line counts above would mean little.
    log.lines.clear();
    Resources::putMemoryAsset("Templates/block", BLOCKS);
    Resources::putMemoryAsset("Templates/probability", PROS);
    TemplateMgr tables;
    TableCheck::logDoubts(tables);
    EXPECT_TRUE(log.lines.empty());
    Log::setSink(nullptr);
}

} // namespace
} // namespace km::test
