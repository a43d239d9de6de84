/*
 * Checks the probability tables that the driver's tables command prints as JSON. Without arguments
 * it lists, for every row, how many outcomes each number gets; with --sample it draws from one row
 * and prints the counts. The tests check that the shares add up, then hold the sampled frequencies
 * against those shares, and finally try arguments that must be refused.
 */
#include "CliTest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace km::test {
namespace {

using nlohmann::json;

TEST(CliTablesTest, SharesFollowTheGreaterOrEqualRuleForEveryRow) {
    CliResult r = runCli("tables");
    ASSERT_EQ(r.status, 0);
    json doc = json::parse(r.out);
    ASSERT_TRUE(doc["rows"].is_array());
    ASSERT_GE(doc["rows"].size(), 20u);
    EXPECT_EQ(doc["rows"][0]["Num"], 16);
    for (const json& row : doc["rows"]) {
        long long total = 0;
        int largest = 0;
        for (auto& [num, n] : row["shares"].items()) {
            total += n.get<long long>();
            // The keys are numbers written as text and have to be compared as integers, since "16"
            // sorts before "2" as a string.
            largest = std::max(largest, std::stoi(num));
        }
        EXPECT_EQ(total, row["AllRegion"].get<long long>()) << row.dump();
        EXPECT_LT(largest, row["Num"].get<int>())
            << "a draw never reaches the highest number: " << row.dump();
    }
    // The first number wins one outcome more than its weight: 2 is the first drawable number.
    const json& first = doc["rows"][0];
    EXPECT_GT(first["shares"]["2"].get<int>(), 0);
}

TEST(CliTablesTest, SampleIsReproducibleAndMatchesTheShares) {
    CliResult a = runCli("tables --sample 20000 --seed 42 --max 1024");
    CliResult b = runCli("tables --sample 20000 --seed 42 --max 1024");
    CliResult c = runCli("tables --sample 20000 --seed 43 --max 1024");
    ASSERT_EQ(a.status, 0);
    EXPECT_EQ(a.out, b.out);
    EXPECT_NE(a.out, c.out);
    json doc = json::parse(a.out);
    EXPECT_EQ(doc["max"], 1024);
    EXPECT_EQ(doc["seed"], 42);
    json rows = json::parse(runCli("tables").out)["rows"];
    // Stays null when no row has Num 1024, which the assertion after the loop turns into a
    // failure.
    json row;
    for (const json& r : rows)
        if (r["Num"] == 1024) row = r;
    ASSERT_FALSE(row.is_null());
    double all = row["AllRegion"].get<double>();
    long long drawn = 0;
    for (auto& [num, n] : doc["counts"].items()) {
        drawn += n.get<long long>();
        double expected = row["shares"][num].get<double>() / all;
        // For 20000 draws the standard deviation of a frequency is at most sqrt(0.25 / 20000),
        // about 0.0035, so 0.02 leaves more than five of them. The seed is fixed, so the result
        // does not change from run to run.
        EXPECT_NEAR(n.get<double>() / 20000.0, expected, 0.02) << num;
    }
    EXPECT_EQ(drawn, 20000);
}

// popen captures standard output only, so the redirection keeps the expected error messages out of
// the test's own output.
TEST(CliTablesTest, BadArgumentsExitWithStatus2) {
    EXPECT_EQ(runCli("tables --sample 5 --seed 1 --max 3 2>/dev/null").status, 2);
    EXPECT_EQ(runCli("tables --sample x 2>/dev/null").status, 2);
    EXPECT_EQ(runCli("nonsense 2>/dev/null").status, 2);
}

} // namespace
} // namespace km::test
