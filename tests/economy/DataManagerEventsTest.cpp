// The events and user properties the player data store sends as its counters and times change.
#include "economy/DataManager.h"

#include "analytics/RecordingAnalytics.h"
#include "engine/MemoryPrefs.h"

#include <gtest/gtest.h>

namespace km::test {
namespace {

using Strings = std::vector<std::string>;

// The data store is used through static functions and keeps its values in Prefs, so a fresh
// MemoryPrefs gives each test a new player. The recorder collects the outgoing calls, and tests
// move time by assigning now.
class DataManagerEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Prefs::install(&prefs);
        // The source reads now on every call, so a later assignment takes effect at once. It
        // captures the fixture, which is why TearDown has to remove it.
        WallClock::setSource([this] { return now; });
    }
    void TearDown() override {
        WallClock::setSource({});
        Prefs::install(nullptr);
    }
    // Everything but the super-property refreshes, which come before every analytics event.
    Strings sent() {
        // Clears the recorder after reading, so each call returns just what was sent since the
        // previous one, in order.
        Strings out;
        for (const std::string& s : sdk.summary())
            if (s != "analytics super") out.push_back(s);
        sdk.clear();
        return out;
    }
    // Registration runs before login, which is the order the expected event lists rely on. The
    // text must be a full date and time, as the parsed result is used directly.
    void startAt(const char* when) {
        now = *LocalDateTime::parse(when);
        DataManager::setRegTime();
        DataManager::setLoginTime();
    }

    MemoryPrefs prefs;
    RecordingAnalytics sdk;
    LocalDateTime now = *LocalDateTime::parse("2024-03-10 09:00:00");
};

TEST_F(DataManagerEventsTest, EveryMergeReportsTheRunningCountAndTheFirstFewReachAttribution) {
    struct Case {
        std::vector<int> merges;
        std::vector<int> counts;     // "merge_time" of each "merge_up"
        std::vector<int> milestones; // the "newuser_merge_" sent, in order
    };
    // A milestone is sent when the running total lands on it exactly. In the first case the totals
    // are 1, 2, 3, 5, 6, 7, 9, 10, 11, which hit 1, 3, 5, 7 and 10.
    const Case cases[] = {
        {{1, 1, 1, 2, 1, 1, 2, 1, 1}, {1, 2, 3, 5, 6, 7, 9, 10, 11}, {1, 3, 5, 7, 10}},
        {{2, 2, 1}, {2, 4, 5}, {5}}, // counts stepped over never send theirs
        {{4, 4, 4}, {4, 8, 12}, {}},
    };
    for (const Case& c : cases) {
        // Assigning in place keeps the installed store the same object while its count goes back
        // to zero.
        prefs = MemoryPrefs();
        sdk.clear();
        for (int m : c.merges)
            DataManager::addMergeNum(m);
        std::vector<int> counts, milestones;
        // Until a "merge_up" is seen this is -1, so a milestone arriving ahead of its merge fails
        // the comparison below.
        int lastCount = -1;
        for (const auto& call : sdk.calls()) {
            if (call.name == "merge_up") {
                ASSERT_EQ(call.backend, "analytics");
                ASSERT_TRUE(call.properties);
                ASSERT_EQ(call.properties->size(), 1u);
                EXPECT_EQ(call.properties->at(0).first, "merge_time");
                lastCount = std::get<int>(call.properties->at(0).second);
                counts.push_back(lastCount);
            } else if (call.name.rfind("newuser_merge_", 0) == 0) {
                EXPECT_EQ(call.backend, "attribution");
                // 14 is the length of "newuser_merge_", which leaves just the number.
                int n = std::stoi(call.name.substr(14));
                EXPECT_EQ(n, lastCount) << "right after the merge that reached it";
                milestones.push_back(n);
            }
        }
        EXPECT_EQ(counts, c.counts);
        EXPECT_EQ(milestones, c.milestones);
    }
}

// Going one past 30 shows that each event is sent once at its count and not again afterwards. Both
// counters rise together, so their events alternate.
TEST_F(DataManagerEventsTest, AdViewCountsReportTheirTenthTwentiethAndThirtieth) {
    for (int i = 0; i < 31; ++i) {
        DataManager::addRvCount();
        DataManager::addInterCount();
    }
    EXPECT_EQ(sent(), (Strings{"attribution event adRVshow_over10", "attribution event adFSVshow_over_10",
                               "attribution event adRVshow_over20", "attribution event adFSVshow_over_20",
                               "attribution event adRVshow_over30", "attribution event adFSVshow_over_30"}));
}

// Registration is reported on the first start only, and the second-day events only on the day
// after it. A later start on the same day, or on the third day, sends just the start and the login
// time.
TEST_F(DataManagerEventsTest, StartsReportRegistrationLoginAndTheSecondDayOnce) {
    startAt("2024-03-10 09:00:00");
    EXPECT_EQ(sent(), (Strings{"analytics track Reg_new", "analytics user_set_once",
                               "analytics track start_new", "analytics user_set"}));
    startAt("2024-03-10 18:00:00");
    EXPECT_EQ(sent(), (Strings{"analytics track start_new", "analytics user_set"}));
    startAt("2024-03-11 08:00:00");
    EXPECT_EQ(sent(), (Strings{"analytics track start_new", "attribution event day2open",
                               "analytics track day2open", "analytics user_set"}));
    startAt("2024-03-12 08:00:00");
    EXPECT_EQ(sent(), (Strings{"analytics track start_new", "analytics user_set"}));
}

TEST_F(DataManagerEventsTest, TheUserPropertiesCarryTheTimeOfTheStart) {
    startAt("2024-03-10 09:00:05");
    std::vector<RecordingAnalytics::Call> calls;
    for (const auto& c : sdk.calls())
        if (c.op == "user_set" || c.op == "user_set_once") calls.push_back(c);
    // One user_set_once carries the registration time and one user_set the login time. The 5
    // seconds in the start time would expose a value cut to the minute.
    ASSERT_EQ(calls.size(), 2u);
    const LocalDateTime start = *LocalDateTime::parse("2024-03-10 09:00:05");
    EXPECT_EQ(*calls[0].properties, (AnalyticsProperties{{"creat_time", start}}));
    EXPECT_EQ(*calls[1].properties, (AnalyticsProperties{{"latest_login_time", start}}));
    EXPECT_EQ(calls[0].appId, StatisticManager::APP_ID());
}

} // namespace
} // namespace km::test
