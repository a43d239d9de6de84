// The tables and the reward list that ship in assets/: complete, loadable and sane.
#include "engine/Math.h"
#include "gameplay/BlockTemplate.h"
#include "gameplay/ProbabilityTemplate.h"
#include "platform/log.h"
#include "platform/money.h"
#include "platform/random.h"
#include "platform/resources.h"
#include "tables/JsonForLink.h"
#include "tables/TemplateMgr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace km {
namespace {

// Gives each test a fresh manager and a sink that records log lines, so a complaint while loading
// shows up as an entry in mLog. The sink that was active before is put back in TearDown, while
// mLog is still alive.
class ShippedTablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        mPreviousSink = Log::sink();
        Log::setSink(&mLog);
    }
    void TearDown() override { Log::setSink(mPreviousSink); }

    TemplateMgr mMgr; // our own, so no test fixture table can stand in for the shipped one
    RecordingLogSink mLog;
    LogSink* mPreviousSink = nullptr;
};

// Relative luminance as WCAG defines it: each sRGB channel in 0..1 is made linear, then weighted.
// The weights add up to 1, so black gives 0 and white gives 1.
double luminance(const Color& c) {
    auto channel = [](float v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

// The WCAG contrast ratio. Taking max and min makes the argument order irrelevant; equal colours
// give 1, black on white gives 1.05 / 0.05 = 21.
double contrast(const Color& a, const Color& b) {
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(ShippedTablesTest, EveryNumberHasAReadableBlock) {
    auto rows = mMgr.GetTemplateList<BlockTemplate>();
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(mLog.lines.empty()) << mLog.lines.front().text;
    ASSERT_EQ(rows.size(), 30u);
    EXPECT_EQ(rows.front()->Content, 2); // the block list's first row

    std::set<std::string> backgrounds;
    for (int e = 1; e <= 30; ++e) {
        // Runs from 2 to 2^30 = 1073741824, the largest power of two a 32-bit int holds. With
        // exactly 30 rows in the table, finding all 30 numbers leaves no room for extra rows.
        const int number = 1 << e;
        auto row = mMgr.GetTemplateByPropValue<BlockTemplate>("Content", number);
        ASSERT_NE(row, nullptr) << number;
        Color bg, text;
        ASSERT_TRUE(Color::parseHtml("#" + row->BgColor, bg)) << number;
        ASSERT_TRUE(Color::parseHtml("#" + row->TextColor, text)) << number;
        EXPECT_EQ(row->BgColor.size(), 6u) << number;
        EXPECT_EQ(bg.a, 1.0f) << number;
        // 4.5 is the WCAG AA minimum for text of normal size.
        EXPECT_GE(contrast(bg, text), 4.5) << number << " " << row->BgColor << " on " << row->TextColor;
        EXPECT_GT(row->TextSize, 0) << number;
        backgrounds.insert(row->BgColor);
    }
    // The set merges equal strings, so 30 entries mean no two numbers share a background.
    EXPECT_EQ(backgrounds.size(), 30u);
}

TEST_F(ShippedTablesTest, ProbabilityRowsAreFairAndGetHarder) {
    auto rows = mMgr.GetTemplateList<ProbabilityTemplate>();
    EXPECT_TRUE(mLog.lines.empty()) << mLog.lines.front().text;
    ASSERT_EQ(rows.size(), 27u);

    // Every draw is replayed through a scripted source so each listed number is seen to win.
    struct Replay : RandomSource {
        int range(int, int) override { return next; }
        int next = 0;
    } replay;
    Random::install(&replay);

    double previousMean = 0;
    long long num = 16;
    for (const auto& row : rows) {
        ASSERT_EQ(row->Num, num);
        EXPECT_EQ(mMgr.GetTemplateByPropValue<ProbabilityTemplate>("Num", row->Num), row);
        row->Init();
        ASSERT_GT(row->AllRegion, 0) << row->Num;

        std::map<int, int> wins;
        // Plays each value from 0 to AllRegion - 1 once instead of sampling, so wins[n] /
        // AllRegion is an exact share and the test cannot be flaky.
        for (int r = 0; r < row->AllRegion; ++r) {
            replay.next = r;
            wins[row->GetValueByProbability()]++;
        }
        double mean = 0;
        for (int n : ProbabilityTemplate::DRAWABLE_NUMBERS) {
            const int weight = row->GetNumProbability(n);
            if (n >= row->Num) {
                EXPECT_LE(weight, 0) << "Num " << row->Num << " draws " << n;
            } else if (weight > 0) {
                EXPECT_GT(wins[n], 0) << "Num " << row->Num << " lists " << n << " but never draws it";
            }
            // Averages the exponent rather than the number: half 2s and half 4s would give 1.5.
            // log2 returns a double, so the division by AllRegion keeps its fraction.
            mean += std::log2(n) * wins[n] / row->AllRegion;
        }
        // operator[] adds a zero for a number that was not drawn, so a missing key is harmless
        // here.
        const int small = wins[2] + wins[4] + wins[8];
        EXPECT_GT(small * 2, row->AllRegion) << "Num " << row->Num << " is not mostly small numbers";
        EXPECT_GE(mean, previousMean) << "Num " << row->Num << " is easier than the row before";
        previousMean = mean;
        num *= 2;
    }
    Random::install(nullptr);
    // 16 doubled 27 times is 2^31, which shows that the rows covered 2^4 to 2^30 without a gap.
    EXPECT_EQ(num, 1LL << 31);
    EXPECT_EQ(mMgr.GetTemplateByPropValue<ProbabilityTemplate>("num", 16), nullptr);
}

TEST_F(ShippedTablesTest, RewardListShrinksTowardsOneHundredYuan) {
    auto text = Resources::loadText("file/number");
    ASSERT_TRUE(text.has_value());
    auto tiers = JsonForLink::ExportJsonToArrayList(*text);
    ASSERT_TRUE(tiers.has_value());
    ASSERT_FALSE(tiers->empty());

    Money previousMoney, previousReward;
    bool first = true;
    for (const auto& tier : *tiers) {
        const auto* table = tier.table();
        ASSERT_NE(table, nullptr);
        for (const char* member : {"id", "index", "reward", "money", "time"}) {
            // count() comes first because at() throws on a missing key, which would hide which
            // member is absent.
            ASSERT_TRUE(table->count(member)) << member;
            ASSERT_NE(table->at(member).text(), nullptr) << member;
        }
        auto money = Money::parse(*table->at("money").text());
        auto reward = Money::parse(*table->at("reward").text());
        ASSERT_TRUE(money && reward);
        EXPECT_FALSE(reward->isNegative() || reward->isZero());
        // The first tier has no predecessor. After it money must strictly rise, while a reward may
        // repeat but not grow.
        if (!first) {
            EXPECT_GT(*money, previousMoney);
            EXPECT_LE(*reward, previousReward);
        }
        previousMoney = *money;
        previousReward = *reward;
        first = false;
    }
    // After the loop previousMoney holds the last tier's amount, so the list has to end at exactly
    // 100.
    EXPECT_EQ(previousMoney, *Money::parse("100"));
}

} // namespace
} // namespace km
