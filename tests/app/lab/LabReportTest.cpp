#include "app/lab/LabReport.h"

#include <gtest/gtest.h>

namespace km::lab::test {
namespace {

// A set of games whose scores and shots step by `step` from `first`, each with a balance that
// grows a cent a shot.
SetSummary games(const std::string& label, int first, int step) {
    SetSummary set(label, Bot::Greedy);
    for (int i = 0; i < 40; ++i) {
        GameResult r;
        r.index = uint64_t(i);
        r.score = first + step * i;
        r.shots = 100 + i;
        r.highest = 512;
        r.envelopes = i % 5;
        r.merges.assign(size_t(r.shots), i % 3);
        for (int s = 1; s <= r.shots; ++s)
            r.moneyCents.push_back(s * 10);
        set.add(gameFigures(r));
    }
    return set;
}

bool has(const std::string& page, const std::string& text) {
    return page.find(text) != std::string::npos;
}

TEST(LabReportTest, ChartsNameTheirAxesAndBinsAndComparedSetsShowTheirDifference) {
    const std::string page = reportHtml(report({games("shipped", 1000, 50), games("mine", 1100, 50)}, 1, 40));
    for (const char* title : {">games</text>", ">% of merging shots</text>", ">yuan</text>"})
        EXPECT_TRUE(has(page, title)) << title;
    // Scores up to 3050 in 20 bins: 153 wide.
    EXPECT_TRUE(has(page, "score, bins 153 wide")) << "the score histogram names its bin width";
    EXPECT_TRUE(has(page, "<th>mine / greedy − shipped / greedy</th>"));
    EXPECT_TRUE(has(page, "<td class='d'>+100 (mean +100)</td>")) << "the score median moved by 100";
    // Grid lines at round values on the y axes, and ticks on the shot axis past 10.
    EXPECT_TRUE(has(page, "class='grid'"));
    EXPECT_TRUE(has(page, "class='x'>100</text>"));
    // The two sets' balance curves are the same: drawn in widths that leave both in sight.
    EXPECT_TRUE(has(page, "stroke-width='5'"));
    EXPECT_TRUE(has(page, "stroke-width='2.4'"));
}

TEST(LabReportTest, OneSetHasNoDifferenceColumn) {
    const std::string page = reportHtml(report({games("shipped", 1000, 50)}, 1, 40));
    EXPECT_FALSE(has(page, "class='d'"));
    EXPECT_FALSE(has(page, " − "));
}

} // namespace
} // namespace km::lab::test
