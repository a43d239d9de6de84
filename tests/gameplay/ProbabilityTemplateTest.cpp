/*
 * Checks how a row of weights is turned into cumulative bounds and how a random draw is mapped
 * through them to a number. The fixture installs a scripted random source, so a test sets the next
 * draw and can then read which range was requested. Init may be called first, but
 * GetValueByProbability builds missing bounds by itself.
 */
#include "gameplay/ProbabilityTemplate.h"

#include "platform/random.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>

namespace km {
namespace {

// Hands out the draws a test asks for and records the ranges it was asked for.
class ScriptedRandom : public RandomSource {
public:
    int range(int lo, int hiExclusive) override {
        asked.emplace_back(lo, hiExclusive);
        return next;
    }
    int next = 0;
    std::vector<std::pair<int, int>> asked;
};

class ProbabilityTemplateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The source is a member of the fixture, so TearDown has to uninstall it before the
        // fixture goes away.
        Random::install(&mRandom);
        mRow.Pro2 = 60;
        mRow.Pro4 = 30;
        mRow.Pro8 = 10;
    }
    void TearDown() override { Random::install(nullptr); }

    ScriptedRandom mRandom;
    ProbabilityTemplate mRow;
};

TEST_F(ProbabilityTemplateTest, InitBuildsCumulativeRegions) {
    EXPECT_EQ(mRow.AllRegion, -1);
    mRow.Init();
    EXPECT_EQ(mRow.Region2, 60);
    EXPECT_EQ(mRow.Region4, 90);
    EXPECT_EQ(mRow.Region8, 100);
    EXPECT_EQ(mRow.AllRegion, 100);
    // A weight of zero leaves its bound at -1 instead of repeating the bound before it.
    for (int r : {mRow.Region16, mRow.Region32, mRow.Region64, mRow.Region128, mRow.Region256, mRow.Region512,
                  mRow.Region1024, mRow.Region2048, mRow.Region4096}) {
        EXPECT_EQ(r, -1);
    }
}

TEST_F(ProbabilityTemplateTest, DrawOnABoundBelongsToTheLowerNumber) {
    std::map<int, int> outcomes;
    for (int r = 0; r < 100; ++r) {
        mRandom.next = r;
        outcomes[mRow.GetValueByProbability()]++;
    }
    // Bounds are inclusive: draws 0 to 60 give 2 (61 draws), 61 to 90 give 4, and 91 to 99 leave 9
    // for 8.
    EXPECT_EQ(outcomes, (std::map<int, int>{{2, 61}, {4, 30}, {8, 9}}));
    for (const auto& [lo, hi] : mRandom.asked) {
        EXPECT_EQ(lo, 0);
        EXPECT_EQ(hi, 100);
    }
    const std::pair<int, int> bounds[] = {{0, 2}, {60, 2}, {61, 4}, {90, 4}, {91, 8}, {99, 8}};
    for (const auto& [draw, number] : bounds) {
        mRandom.next = draw;
        EXPECT_EQ(mRow.GetValueByProbability(), number) << draw;
    }
}

TEST_F(ProbabilityTemplateTest, SecondInitKeepsTheFirstRegions) {
    mRow.Init();
    // Rebuilding would move Region4 to 560; bounds that exist already are kept.
    mRow.Pro4 = 500;
    mRow.Pro16 = 5;
    mRow.Init();
    EXPECT_EQ(mRow.Region4, 90);
    EXPECT_EQ(mRow.Region16, -1);
    EXPECT_EQ(mRow.AllRegion, 100);
}

TEST_F(ProbabilityTemplateTest, GapsAndNegativeWeightsAreNeverDrawn) {
    ProbabilityTemplate row;
    row.Pro4 = 10;
    // A negative weight is skipped, not subtracted: the sum goes from 10 to 30, not to 25.
    row.Pro8 = -5;
    row.Pro64 = 20;
    row.Init();
    EXPECT_EQ(row.Region2, -1);
    EXPECT_EQ(row.Region4, 10);
    EXPECT_EQ(row.Region8, -1);
    EXPECT_EQ(row.Region64, 30);
    EXPECT_EQ(row.AllRegion, 30);
    // 11 is just past the bound of 4, and 8 has no bound, so the draw falls through to 64.
    mRandom.next = 11;
    EXPECT_EQ(row.GetValueByProbability(), 64);
}

TEST_F(ProbabilityTemplateTest, AllWeightsZeroAlwaysGivesTwo) {
    ProbabilityTemplate row;
    mRandom.next = 0;
    EXPECT_EQ(row.GetValueByProbability(), 2);
    EXPECT_EQ(row.AllRegion, 0);
    ASSERT_EQ(mRandom.asked.size(), 1u);
    EXPECT_EQ(mRandom.asked[0], std::make_pair(0, 0));
}

TEST_F(ProbabilityTemplateTest, HugeWeightsDoNotWrapTheBounds) {
    ProbabilityTemplate row;
    row.Pro2 = INT_MAX - 10;
    // The first two weights add up to exactly INT_MAX; Pro8 no longer fits, so it gets no bound.
    row.Pro4 = 10;
    row.Pro8 = INT_MAX;
    row.Init();
    EXPECT_EQ(row.Region4, INT_MAX);
    EXPECT_EQ(row.Region8, -1);
    EXPECT_EQ(row.AllRegion, INT_MAX);
}

TEST_F(ProbabilityTemplateTest, GetNumProbability) {
    ProbabilityTemplate row;
    row.Pro2 = 1;
    row.Pro64 = 7;
    row.Pro4096 = 9;
    // A zero weight answers 0, while a number without a column answers -1.
    const std::pair<int, int> cases[] = {{2, 1},  {4, 0},  {64, 7},    {4096, 9},
                                         {3, -1}, {0, -1}, {8192, -1}, {-2, -1}};
    for (const auto& [value, weight] : cases)
        EXPECT_EQ(row.GetNumProbability(value), weight) << value;
}

} // namespace
} // namespace km
