/*
 * Checks lookups, reloads and failures of the block list against small tables kept in memory.
 * useTable stores the text as an asset, clears TemplateMgr and then loads BlockDataManager, in
 * that order, so that the list is built from the new rows. The closing test instead compares
 * BoardModel's draws with those of the probability rows.
 */
#include "gameplay/BlockDataManager.h"

#include "gameplay/ProbabilityTemplate.h"
#include "platform/log.h"
#include "platform/random.h"
#include "platform/resources.h"
#include "tables/TemplateMgr.h"

#include <gtest/gtest.h>

namespace km {
namespace {

constexpr const char* PATH = "Templates/block";
constexpr const char* HEADER = "Id\tContent\tBgColor\tTextColor\nkey\tnumber\tbg\ttext\n";

// Swaps the block table for a fixture one and puts the shipped one back afterwards.
class BlockDataManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        mPreviousSink = Log::sink();
        Log::setSink(&mLog);
    }
    // The fixture asset goes first, so that the reload reads the shipped table. The sink is put
    // back last, which keeps lines logged by that reload in mLog.
    void TearDown() override {
        Resources::removeMemoryAsset(PATH);
        TemplateMgr::Instance().clear();
        BlockDataManager::loadAllData();
        Log::setSink(mPreviousSink);
    }
    void useTable(const std::string& rows) {
        Resources::putMemoryAsset(PATH, HEADER + rows);
        TemplateMgr::Instance().clear();
        BlockDataManager::loadAllData();
    }

    RecordingLogSink mLog;
    LogSink* mPreviousSink = nullptr;
};

TEST_F(BlockDataManagerTest, FindsTheFirstRowWithTheNumber) {
    useTable("1\t4\tAAAAAA\t000000\n2\t2\tBBBBBB\t000000\n3\t4\tCCCCCC\t000000\n");
    auto four = BlockDataManager::getModelByNum(4);
    ASSERT_NE(four, nullptr);
    EXPECT_EQ(four->Id(), 1u);
    EXPECT_EQ(BlockDataManager::getModelByNum(2)->BgColor, "BBBBBB");
    EXPECT_EQ(BlockDataManager::getModelByNum(3), nullptr);
    EXPECT_EQ(BlockDataManager::getModelByNum(0), nullptr);
}

// Id 7 stands before Id 1 in the text, so the 8 shows that the order of the rows decides, not the
// Id.
TEST_F(BlockDataManagerTest, NextBlockModelIsTheFirstRow) {
    useTable("7\t8\tAAAAAA\t000000\n1\t2\tBBBBBB\t000000\n");
    EXPECT_EQ(BlockDataManager::GetNextBlockModel()->Content, 8);
}

TEST_F(BlockDataManagerTest, KeepsItsListUntilLoadedAgain) {
    useTable("1\t2\tAAAAAA\t000000\n");
    Resources::putMemoryAsset(PATH, std::string(HEADER) + "1\t2\tFFFFFF\t000000\n");
    TemplateMgr::Instance().clear();
    EXPECT_EQ(BlockDataManager::getModelByNum(2)->BgColor, "AAAAAA");
    BlockDataManager::loadAllData();
    EXPECT_EQ(BlockDataManager::getModelByNum(2)->BgColor, "FFFFFF");
}

// A table with headings and no rows loads without a log line; the lookup answers null while asking
// for the next block throws.
TEST_F(BlockDataManagerTest, EmptyTableIsAnOutOfRangeFailure) {
    useTable("");
    EXPECT_THROW(BlockDataManager::GetNextBlockModel(), std::out_of_range);
    EXPECT_EQ(BlockDataManager::getModelByNum(2), nullptr);
    EXPECT_TRUE(mLog.lines.empty());
}

// Both rows carry Id 1. That one logged failure drops the whole table, so even the 2 of the first
// row is not found.
TEST_F(BlockDataManagerTest, FailedTableBehavesAsEmpty) {
    useTable("1\t2\tAAAAAA\t000000\n1\t4\tBBBBBB\t000000\n");
    EXPECT_EQ(mLog.lines.size(), 1u);
    EXPECT_THROW(BlockDataManager::GetNextBlockModel(), std::out_of_range);
    EXPECT_EQ(BlockDataManager::getModelByNum(2), nullptr);
}

// The board model on these rules draws what the game's own rows draw, from the same seed.
TEST_F(BlockDataManagerTest, BoardRulesHoldTheNumbersAndDrawAsTheProbabilityRows) {
    useTable("1\t2\tAAAAAA\t000000\n2\t4\tBBBBBB\t000000\n3\t8\tCCCCCC\t000000\n");
    const BoardRules rules = BlockDataManager::boardRules();
    EXPECT_EQ(rules.numbers, (std::vector<int32_t>{2, 4, 8}));
    const auto rows = TemplateMgr::Instance().GetTemplateList<ProbabilityTemplate>();
    ASSERT_FALSE(rows.empty());
    ASSERT_EQ(rules.probabilities.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rules.probabilities[i].num, rows[i]->Num);
        EXPECT_EQ(rules.probabilities[i].pro[1], rows[i]->Pro4);
    }
    const ProbabilityTemplate* sixteen =
        TemplateMgr::Instance().GetTemplateByPropValue<ProbabilityTemplate>("Num", int32_t(16)).get();
    ASSERT_NE(sixteen, nullptr);
    BoardModel model(rules, BoardDraws(42));
    model.newGame(false);
    // Both sides start from seed 42, and draws are matched by position: the first with ready, the
    // following ones with reserve after one nextNumbers call. One extra draw on either side would
    // shift the rest.
    Random::seed(42);
    const int first = sixteen->GetValueByProbability();
    EXPECT_EQ(model.ready(), first);
    for (int i = 0; i < 200; ++i) {
        model.nextNumbers(false);
        ASSERT_EQ(model.reserve(), sixteen->GetValueByProbability()) << i;
    }
    Random::install(nullptr);
}

} // namespace
} // namespace km
