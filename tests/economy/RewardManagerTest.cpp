/*
 * Exercises the lookup that turns a stored balance into the next reward, using a JSON list of
 * tiers. A test usually puts its list in memory as the reward asset, writes a balance into an
 * in-memory Prefs and asks RewardManager for the tier. The manager holds on to the list it has
 * read, so tests that try several lists reset it before each one. Error lines land in a recording
 * sink, which lets the tests check how many were written and what they say.
 */
#include "economy/RewardManager.h"

#include "economy/DataManager.h"
#include "engine/MemoryPrefs.h"
#include "platform/log.h"
#include "platform/resources.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace km {
namespace {

// value() throws on text that Money::parse refuses, so a typo in a table stops the test instead of
// comparing as zero.
Money yuan(std::string_view text) {
    return Money::parse(text).value();
}

class RewardManagerTest : public ::testing::Test {
protected:
    // The manager's list outlives a fixture, so it is reset here as well as in TearDown, and a
    // test starts without the tiers of the one before.
    void SetUp() override {
        Prefs::install(&prefs);
        Log::setSink(&log);
        RewardManager::ResetForTests();
    }
    // Prefs and Log were given pointers to members of this fixture. Both are detached here because
    // the members are destroyed right after TearDown.
    void TearDown() override {
        RewardManager::ResetForTests();
        Resources::clearMemoryAssets();
        Log::setSink(nullptr);
        Prefs::install(nullptr);
    }
    // Replaces the asset only. Tiers that are already loaded stay in force until ResetForTests.
    void list(std::string text) { Resources::putMemoryAsset(RewardManager::REWARD_PATH, std::move(text)); }
    // The balance goes in as text through the preferences, where the manager looks it up. The
    // first call after a reset also loads the list, so load errors show up here.
    Money rewardAt(std::string_view balance) {
        prefs.setString(DataManager::KEY_MONEY, balance);
        return RewardManager::getNextReward().reward;
    }
    size_t errors() const {
        return size_t(std::count_if(log.lines.begin(), log.lines.end(), [](const RecordingLogSink::Line& l) {
            return l.level == LogLevel::Error;
        }));
    }

    MemoryPrefs prefs;
    RecordingLogSink log;
};

TEST_F(RewardManagerTest, PaysTheFirstTierWhoseThresholdLiesAboveTheBalance) {
    list(R"([{"id": 1, "index": 0, "reward": 0.3, "money": 1, "time": 4},
             {"id": 2, "index": 1, "reward": 0.2, "money": 5, "time": 9}])");
    // A threshold is exclusive: at 1 the first tier no longer lies above the balance and the
    // second pays 0.2, and at 5 no tier is left, so the reward is 0.
    const std::pair<const char*, const char*> table[] = {
        {"0", "0.3"}, {"0.9", "0.3"}, {"1", "0.2"}, {"1.2", "0.2"}, {"4.99", "0.2"}, {"5", "0"}, {"250", "0"},
    };
    for (auto [balance, reward] : table)
        EXPECT_EQ(rewardAt(balance), yuan(reward)) << balance;

    prefs.setString(DataManager::KEY_MONEY, "2");
    RewardInfo tier = RewardManager::getNextReward();
    EXPECT_EQ(tier.id, 2);
    EXPECT_EQ(tier.index, 1);
    EXPECT_EQ(tier.money, yuan("5"));
    EXPECT_EQ(tier.time, 9);
    EXPECT_EQ(errors(), 0u);
}

TEST_F(RewardManagerTest, TheShippedListPaysUpToAHundredYuanAndThenStops) {
    // No list is put in memory in this test, so the tiers come from the resource roots.
    EXPECT_EQ(rewardAt("0"), yuan("3"));
    EXPECT_EQ(rewardAt("99.99"), yuan("0.01"));
    // The steps meet exactly here: 99.99 plus its reward of 0.01 makes 100, the first balance that
    // pays nothing.
    EXPECT_EQ(rewardAt("100"), Money());
    // Every balance below the last threshold pays something.
    for (int cents = 0; cents < 10000; cents += 37) {
        // The two decimals are built digit by digit to keep a leading zero: 407 cents gives
        // "4.07", where printing the remainder alone would give "4.7".
        std::string balance =
            std::to_string(cents / 100) + "." + std::to_string(cents / 10 % 10) + std::to_string(cents % 10);
        EXPECT_GT(rewardAt(balance), Money()) << balance;
    }
    EXPECT_EQ(errors(), 0u);
}

TEST_F(RewardManagerTest, IsReadOnceAndKeptForTheProcess) {
    list(R"([{"reward": 0.3, "money": 1}])");
    EXPECT_EQ(rewardAt("0"), yuan("0.3"));
    list(R"([{"reward": 0.7, "money": 1}])");
    // The asset now says 0.7, but without a reset the tiers read first still answer.
    EXPECT_EQ(rewardAt("0"), yuan("0.3"));
}

TEST_F(RewardManagerTest, AMemberThatIsMissingCountsAsZero) {
    list(R"([{"money": 1}, {"reward": 0.5}, {"reward": 0.25, "money": 3}])");
    EXPECT_EQ(rewardAt("0"), Money());      // the first tier pays nothing
    EXPECT_EQ(rewardAt("1"), yuan("0.25")); // the second never applies: its threshold is 0
    prefs.setString(DataManager::KEY_MONEY, "0");
    RewardInfo tier = RewardManager::getNextReward();
    EXPECT_EQ(tier.id, 0);
    EXPECT_EQ(tier.time, 0);
}

// A list that cannot be trusted pays no envelope at all (rather than a wrong band's), says so
// once, and never throws.
TEST_F(RewardManagerTest, AMalformedTierIsNamedWithItsField) {
    // Messages are compared whole. Tiers are counted from 0, so a good tier followed by a bad one
    // is reported as tier 1. The amount limit is exclusive, which is why exactly 1e9 is refused.
    const std::pair<const char*, const char*> table[] = {
        {R"([1])", "reward list file/number tier 0: not an object; no envelope will pay"},
        {R"([{"reward": 0.3, "money": 1}, {"reward": 0.2, "money": null}])",
         "reward list file/number tier 1 (money): not a number of yuan from 0 to below a billion; no "
         "envelope will pay"},
        {R"([{"id": 1.5, "reward": 0.3, "money": 1}])",
         "reward list file/number tier 0 (id): not a 32-bit whole number; no envelope will pay"},
        {R"([{"reward": -0.3, "money": 1}])", "reward list file/number tier 0 (reward): not a number of yuan "
                                              "from 0 to below a billion; no envelope will pay"},
        {R"([{"reward": 0.3, "money": 1}, {"reward": 1e300, "money": 5}])",
         "reward list file/number tier 1 (reward): not a number of yuan from 0 to below a billion; no "
         "envelope will pay"},
        {R"([{"reward": 0.3, "money": 1e9}])", "reward list file/number tier 0 (money): not a number of yuan "
                                               "from 0 to below a billion; no envelope will pay"},
        {R"([])", "reward list file/number holds no tiers; no envelope will pay"},
    };
    for (const auto& [text, line] : table) {
        SCOPED_TRACE(text);
        // Without the reset the manager would keep the previous entry's result, and without
        // clearing the log the count below would add up over the table.
        RewardManager::ResetForTests();
        log.lines.clear();
        list(text);
        rewardAt("0");
        // Has to be an ASSERT: the iterator found next is dereferenced, which needs at least one
        // error line.
        ASSERT_EQ(errors(), 1u);
        auto error = std::find_if(log.lines.begin(), log.lines.end(),
                                  [](const RecordingLogSink::Line& l) { return l.level == LogLevel::Error; });
        EXPECT_EQ(error->text, line);
    }
}

TEST_F(RewardManagerTest, TheLargestBalanceIsWhereTheEnvelopesStopPayingFromZero) {
    // Rewards are added from 0 until none is paid: 0.3 four times gives 1.2, past the threshold 1,
    // then 0.2 nineteen times gives 5. A reward may overshoot its own threshold, as 3 does with 2.
    const std::pair<const char*, const char*> table[] = {
        {R"([{"reward": 0.3, "money": 1}, {"reward": 0.2, "money": 5}])", "5"}, // 0.3 x 4, then 0.2 x 19
        {R"([{"reward": 3, "money": 2}, {"reward": 0, "money": 10}])", "3"},    // a tier paying 0 stops
        {R"([{"reward": 0.3, "money": 0}])", "0"},                              // no tier above 0
        {R"([])", "0"},
    };
    for (const auto& [text, most] : table) {
        SCOPED_TRACE(text);
        RewardManager::ResetForTests();
        list(text);
        EXPECT_EQ(RewardManager::largestBalance(), yuan(most));
    }
}

TEST_F(RewardManagerTest, AMissingOrMalformedListPaysNothingAndLogsOneError) {
    // One bad tier spoils the whole list, even behind a good one. A quoted number is refused as an
    // amount, and 99999999999 does not fit a 32-bit id.
    const char* table[] = {
        "",
        "{ not json",
        R"({"reward": 0.3, "money": 1})",
        R"([1, 2])",
        R"([{"reward": "0.3", "money": 1}])",
        R"([{"reward": 0.3, "money": 1}, {"reward": 0.2, "money": null}])",
        R"([{"reward": -0.3, "money": 1}])",
        R"([{"id": 1.5, "reward": 0.3, "money": 1}])",
        R"([{"id": 99999999999, "reward": 0.3, "money": 1}])",
        R"([{"reward": 1e300, "money": 1}])",
        R"([])",
    };
    for (const char* text : table) {
        SCOPED_TRACE(text);
        RewardManager::ResetForTests();
        log.lines.clear();
        list(text);
        for (const char* balance : {"0", "0.5", "3"})
            EXPECT_EQ(rewardAt(balance), Money());
        // Three balances were asked for, yet one error is expected: a failed load is remembered
        // and not tried again on the next call.
        EXPECT_EQ(errors(), 1u);
    }

    // No file at all.
    RewardManager::ResetForTests();
    // Clearing the memory asset is not enough, since the list could still be found under the
    // roots, so these are emptied too.
    log.lines.clear();
    Resources::clearMemoryAssets();
    std::vector<std::string> roots = Resources::roots();
    Resources::setRoots({});
    EXPECT_EQ(rewardAt("0"), Money());
    EXPECT_EQ(rewardAt("0"), Money());
    // The roots are global and later tests read through them. The checks above are EXPECTs, so a
    // failure there still reaches this line.
    Resources::setRoots(roots);
    EXPECT_EQ(errors(), 1u);
}

} // namespace
} // namespace km
