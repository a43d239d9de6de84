#include "app/lab/LabReport.h"

#include <gtest/gtest.h>

namespace km::lab {
namespace {

// Every histogram keeps to the bins it was given, covers its largest value and loses no game.
TEST(LabReport, HistogramsNeverHaveMoreBinsThanAsked) {
    for (int max : {0, 1, 9, 10, 11, 19, 20, 21, 99, 100, 1001}) {
        SetSummary set("shipped", Bot::Greedy);
        int games = 0, largest = 0;
        for (int v = 0; v <= max; v += std::max(1, max / 37)) {
            largest = v;
            GameResult r;
            r.score = v;
            r.shots = v;
            r.envelopes = v;
            set.add(gameFigures(r));
            ++games;
        }
        nlohmann::ordered_json s = set.summary();
        for (auto [key, bins] :
             {std::pair{"score_histogram", 20}, {"shots_histogram", 20}, {"envelopes_histogram", 10}}) {
            const auto& h = s[key];
            SCOPED_TRACE(std::string(key) + " max " + std::to_string(max));
            size_t n = h["counts"].size();
            int width = h["width"].get<int>();
            EXPECT_LE(n, size_t(bins));
            EXPECT_GT(long(width) * long(n), long(largest));
            long total = 0;
            for (auto& c : h["counts"])
                total += c.get<long>();
            EXPECT_EQ(total, games);
        }
    }
}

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
} // namespace km::lab
