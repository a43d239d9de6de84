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

} // namespace
} // namespace km::lab
