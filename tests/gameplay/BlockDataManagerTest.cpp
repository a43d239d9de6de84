/*
 * Checks how block models are looked up from a tab-separated table. The data passes through three
 * stages: the text asset, the tables held by TemplateMgr and the list that loadAllData builds from
 * them. A changed asset shows up after the tables are cleared and the list is loaded again, in
 * that order, which is what useTable does. Log output is captured so that a table failure can be
 * told from an empty table.
 */
#include "gameplay/BlockDataManager.h"

#include "platform/log.h"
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
    // The fixture asset must go before the reload, or the reload would read it again. The sink is
    // restored last, so messages from the reload still land in mLog.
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
    // Rows 1 and 3 both carry 4, so the lookup must return the earlier one, with Id 1.
    useTable("1\t4\tAAAAAA\t000000\n2\t2\tBBBBBB\t000000\n3\t4\tCCCCCC\t000000\n");
    auto four = BlockDataManager::getModelByNum(4);
    ASSERT_NE(four, nullptr);
    EXPECT_EQ(four->Id(), 1u);
    EXPECT_EQ(BlockDataManager::getModelByNum(2)->BgColor, "BBBBBB");
    EXPECT_EQ(BlockDataManager::getModelByNum(3), nullptr);
    EXPECT_EQ(BlockDataManager::getModelByNum(0), nullptr);
}

TEST_F(BlockDataManagerTest, NextBlockModelIsTheFirstRow) {
    // Id 7 stands before Id 1, so getting 8 proves that table order decides and not the smallest
    // Id.
    useTable("7\t8\tAAAAAA\t000000\n1\t2\tBBBBBB\t000000\n");
    EXPECT_EQ(BlockDataManager::GetNextBlockModel()->Content, 8);
}

TEST_F(BlockDataManagerTest, KeepsItsListUntilLoadedAgain) {
    useTable("1\t2\tAAAAAA\t000000\n");
    Resources::putMemoryAsset(PATH, std::string(HEADER) + "1\t2\tFFFFFF\t000000\n");
    TemplateMgr::Instance().clear();
    // Clearing the tables leaves the loaded list usable with its old colour until loadAllData
    // runs.
    EXPECT_EQ(BlockDataManager::getModelByNum(2)->BgColor, "AAAAAA");
    BlockDataManager::loadAllData();
    EXPECT_EQ(BlockDataManager::getModelByNum(2)->BgColor, "FFFFFF");
}

TEST_F(BlockDataManagerTest, EmptyTableIsAnOutOfRangeFailure) {
    useTable("");
    EXPECT_THROW(BlockDataManager::GetNextBlockModel(), std::out_of_range);
    EXPECT_EQ(BlockDataManager::getModelByNum(2), nullptr);
    // A table without rows is valid input and logs nothing, unlike a failed one.
    EXPECT_TRUE(mLog.lines.empty());
}

TEST_F(BlockDataManagerTest, FailedTableBehavesAsEmpty) {
    // Both rows use Id 1. The repeated key fails the whole table with one log line, so even the
    // first row's 2 is not found.
    useTable("1\t2\tAAAAAA\t000000\n1\t4\tBBBBBB\t000000\n");
    EXPECT_EQ(mLog.lines.size(), 1u);
    EXPECT_THROW(BlockDataManager::GetNextBlockModel(), std::out_of_range);
    EXPECT_EQ(BlockDataManager::getModelByNum(2), nullptr);
}

} // namespace
} // namespace km
