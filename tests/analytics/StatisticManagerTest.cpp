/*
 * Checks how the statistics manager sends events, user properties and ad revenue to the analytics
 * and attribution SDKs. The fixture swaps in memory preferences, a log recorder, a fixed clock and
 * known settings, and RecordingAnalytics lists what arrives. Tests send through the singleton and
 * then compare the list by position, so the order of the backends is part of what they check. The
 * last tests cover number text, the form of the app id and sending from another thread.
 */
#include "analytics/StatisticManager.h"

#include "RecordingAnalytics.h"
#include "economy/DataManager.h"
#include "engine/Engine.h"
#include "engine/MemoryPrefs.h"
#include "engine/headless/HeadlessDevice.h"
#include "framework/ThreadManager.h"
#include "platform/log.h"
#include "platform/settings.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace km::test {
namespace {

using Strings = std::vector<std::string>;

class StatisticManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Prefs::install(&prefs);
        Log::setSink(&log);
        // A fixed clock lets the time properties be compared for equality.
        WallClock::setSource([] { return *LocalDateTime::parse("2024-05-01 12:00:00"); });
        saved = Settings::get();
        Settings s = saved;
        s.analyticsAppId = "0123456789abcdef0123456789abcdef";
        Settings::install(s);
    }
    // The global preferences and log sink point at members of this fixture, so they must be
    // cleared before those members are destroyed. The recorder takes itself out in its own
    // destructor.
    void TearDown() override {
        Settings::install(saved);
        WallClock::setSource({});
        Log::setSink(nullptr);
        Prefs::install(nullptr);
    }
    StatisticManager& stats() { return StatisticManager::Instance(); }

    MemoryPrefs prefs;
    RecordingLogSink log;
    RecordingAnalytics sdk;
    Settings saved;
};

TEST_F(StatisticManagerTest, TargetsChooseTheBackendsAndTheirOrder) {
    struct Case {
        StatisticEnum target;
        Strings calls;
    };
    // NONE reaches both backends, attribution first. Analytics gets its super properties refreshed
    // just before the event is tracked. The value 7 stands for a target the manager doesn't know:
    // nothing is sent.
    const Case cases[] = {
        {StatisticEnum::NONE, {"attribution event e", "analytics super", "analytics track e"}},
        {StatisticEnum::ANALYTICS, {"analytics super", "analytics track e"}},
        {StatisticEnum::ATTRIBUTION, {"attribution event e"}},
        {StatisticEnum(7), {}},
    };
    for (const Case& c : cases) {
        sdk.clear();
        log.lines.clear();
        stats().sendEvent("e", c.target);
        EXPECT_EQ(sdk.summary(), c.calls) << int(c.target);
        ASSERT_FALSE(log.lines.empty());
        // The event is logged first for each target, even the unknown one, whose error line comes
        // later.
        EXPECT_EQ(log.lines[0].text, "log>>>>>>:埋点>>>e");
    }
    // The undefined target says so.
    EXPECT_EQ(log.lines.back().level, LogLevel::Error);
}

TEST_F(StatisticManagerTest, AnalyticsGetsTypedValuesAndAttributionTheirText) {
    stats().sendEvent("merge_up", StatisticEnum::NONE, {{"merge_time", 12}});
    stats().sendEvent("money_get", StatisticEnum::NONE, {{"money_get_number", *Money::parse("0.30")}});
    stats().sendEvent("bare", StatisticEnum::NONE);
    std::vector<RecordingAnalytics::Call> calls = sdk.calls();
    // Three events with three calls each: attribution event, super properties, analytics track. So
    // the attribution calls are at 0, 3 and 6, and the track calls at 2, 5 and 8.
    ASSERT_EQ(calls.size(), 9u);

    EXPECT_EQ(calls[0].texts, (AttributionValues{{"merge_time", "12"}}));
    ASSERT_TRUE(calls[2].properties);
    ASSERT_EQ(calls[2].properties->size(), 1u);
    // The analytics value must still be an int; a conversion to text for both backends would make
    // std::get throw.
    EXPECT_EQ(std::get<int>(calls[2].properties->at(0).second), 12);

    // Money loses its trailing zero as text: 0.30 is sent as "0.3".
    EXPECT_EQ(calls[3].texts, (AttributionValues{{"money_get_number", "0.3"}}));
    EXPECT_EQ(std::get<Money>(calls[5].properties->at(0).second), *Money::parse("0.3"));

    // No properties: an empty map to attribution, an event without any to analytics.
    EXPECT_TRUE(calls[6].texts.empty());
    EXPECT_FALSE(calls[8].properties.has_value());
    EXPECT_EQ(calls[8].appId, "");
}

TEST_F(StatisticManagerTest, SuperPropertiesComeFromThePlayerDataOnEachMainThreadEvent) {
    DataManager::setRegTime();
    DataManager::setLoginTime();
    DataManager::addMoney(*Money::parse("1.25"));
    // Drops anything the player data setters above may have sent, leaving only the event's own
    // calls.
    sdk.clear();
    stats().sendEvent("e", StatisticEnum::ANALYTICS);
    std::vector<RecordingAnalytics::Call> calls = sdk.calls();
    ASSERT_EQ(calls.size(), 2u);
    // Refers into the local copy in calls, which has to stay alive while super is used.
    const AnalyticsProperties& super = *calls[0].properties;
    ASSERT_EQ(super.size(), 5u);
    // The same moment as the fixture's clock, so the registration and login times both equal it.
    const LocalDateTime now = *LocalDateTime::parse("2024-05-01 12:00:00");
    EXPECT_EQ(super[0], (std::pair<std::string, AnalyticsValue>{"channel_id", std::string("tavo")}));
    EXPECT_EQ(super[1], (std::pair<std::string, AnalyticsValue>{"regtime", now}));
    EXPECT_EQ(super[2], (std::pair<std::string, AnalyticsValue>{"last_login_time", now}));
    EXPECT_EQ(super[3],
              (std::pair<std::string, AnalyticsValue>{"user_amount_dollar", *Money::parse("1.25")}));
    EXPECT_EQ(super[4], (std::pair<std::string, AnalyticsValue>{"user_total_active_days", 1}));
    EXPECT_EQ(calls[0].appId, "");
}

TEST_F(StatisticManagerTest, UserPropertiesGoToTheProjectAppId) {
    // The distinct id is the recorder's fixed answer, which shows that distinctId() asks the SDK.
    const AnalyticsProperties p{{"account_id", 42}, {"distinct_id", stats().distinctId()}};
    stats().userSet(p);
    stats().UserSetOnce(p);
    stats().userAdd(p);
    EXPECT_EQ(sdk.summary(),
              (Strings{"analytics user_set", "analytics user_set_once", "analytics user_add"}));
    // All three operations must carry the app id from the settings and pass the properties on
    // unchanged.
    for (const auto& c : sdk.calls()) {
        EXPECT_EQ(c.appId, "0123456789abcdef0123456789abcdef");
        EXPECT_EQ(*c.properties, p);
    }
    EXPECT_EQ(std::get<std::string>(p[1].second), "d15t1nct");
}

TEST_F(StatisticManagerTest, ImpressionRevenueGoesToAnalyticsThenAttribution) {
    // The numbers differ from one another, so a value that lands under the wrong key shows up.
    AdImpressionInfo info;
    info.network_firm_id = 8;
    info.adsource_id = "src-1";
    info.adsource_index = 3;
    info.id = "imp-9";
    info.publisher_revenue = 0.0012;
    info.currency = "CNY";
    info.adunit_id = "b5f3c9e1b7d212";
    info.adunit_format = "Interstitial";
    info.precision = "exact";
    info.network_placement_id = "np-4";
    info.segment_id = 2;
    stats().sendILRD(info);

    std::vector<RecordingAnalytics::Call> calls = sdk.calls();
    ASSERT_EQ(calls.size(), 2u) << "no super-property refresh first";
    EXPECT_EQ(calls[0].backend + " " + calls[0].name, "analytics Adnexo_ilrd");
    const AnalyticsProperties& a = *calls[0].properties;
    // Fourteen properties; attribution gets the same ones in the same order plus af_revenue.
    // Positions 4, 5, 9 and 13 are publisher_revenue, network_name, adgroup_priority and
    // segment_id, which stay numbers here and become text for attribution.
    ASSERT_EQ(a.size(), 14u);
    EXPECT_EQ(std::get<double>(a[4].second), 0.0012);
    EXPECT_EQ(std::get<int>(a[5].second), 8);
    EXPECT_EQ(std::get<int>(a[9].second), 3);
    EXPECT_EQ(std::get<int>(a[13].second), 2);

    EXPECT_EQ(calls[1].backend + " " + calls[1].name, "attribution Adnexo_ilrd");
    // Some keys take their value from a field of another name: network_name is the network_firm_id
    // 8, adgroup_priority the adsource_index 3 and adgroup_id the adsource_id. The revenue appears
    // twice, the second time as af_revenue.
    const AttributionValues expected{
        {"adunit_id", "b5f3c9e1b7d212"},
        {"adunit_name", ""},
        {"adunit_format", "Interstitial"},
        {"currency", "CNY"},
        {"publisher_revenue", "0.0012"},
        {"network_name", "8"},
        {"network_placement_id", "np-4"},
        {"adgroup_name", ""},
        {"adgroup_type", ""},
        {"adgroup_priority", "3"},
        {"precision", "exact"},
        {"adgroup_id", "src-1"},
        {"id", "imp-9"},
        {"segment_id", "2"},
        {"af_revenue", "0.0012"},
    };
    EXPECT_EQ(calls[1].texts, expected);
    // Compares the key names over the 14 analytics entries, so the extra fifteenth attribution
    // entry is left out.
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i].first, expected[i].first);
}

TEST_F(StatisticManagerTest, RevenueTextHasFifteenSignificantDigitsInPlainDecimal) {
    // In binary, 0.1 + 0.2 is slightly more than 0.3; rounding to 15 digits removes the excess.
    // 1e-7 and 1e20 must be written out without an exponent, and 7.0 without a decimal point.
    const std::pair<double, const char*> cases[] = {
        {0.0012, "0.0012"},
        {0.1 + 0.2, "0.3"},
        {1e-7, "0.0000001"},
        {123456.789, "123456.789"},
        {1e20, "100000000000000000000"},
        {-2.5, "-2.5"},
        {0.0, "0"},
        {7.0, "7"},
        {1.0 / 3.0, "0.333333333333333"},
    };
    for (auto [value, text] : cases)
        EXPECT_EQ(StatisticManager::decimalText(value), text) << value;
}

TEST_F(StatisticManagerTest, AppIdMustBeThirtyTwoLowercaseHexDigits) {
    // The refused ids include one with capitals, one of 31 digits, one of 33, and one of the right
    // length that ends in g.
    const std::pair<const char*, bool> cases[] = {
        {"0123456789abcdef0123456789abcdef", true},
        {"0123456789ABCDEF0123456789ABCDEF", false},
        {"0123456789abcdef0123456789abcde", false},
        {"0123456789abcdef0123456789abcdef0", false},
        {"korrimo-dev", false},
        {"", false},
        {"0123456789abcdef0123456789abcdeg", false},
    };
    for (auto [text, ok] : cases) {
        Settings s;
        s.analyticsAppId = text;
        // Both functions must agree: checkAppId throws for just those ids that isAppId turns down.
        EXPECT_EQ(StatisticManager::isAppId(text), ok) << text;
        if (ok)
            EXPECT_NO_THROW(StatisticManager::checkAppId(s));
        else
            EXPECT_THROW(StatisticManager::checkAppId(s), std::runtime_error) << text;
    }
    // Reads the settings file at the default path, so an id of the wrong form in that file fails
    // this test.
    Settings shipped = Settings::load(Settings::defaultPath(), Settings{});
    EXPECT_TRUE(StatisticManager::isAppId(shipped.analyticsAppId)) << "the development settings start";
}

// The ad SDK's thread must not read the player data store, which belongs to the main thread.
TEST_F(StatisticManagerTest, ThreadEventOffTheMainThreadKeepsTheLastSuperProperties) {
    Engine engine(std::make_unique<HeadlessDevice>());
    ThreadManager::Instance(); // records this thread as the main one
    ASSERT_EQ(ThreadManager::mainThreadId(), std::this_thread::get_id());
    std::thread ad([this] { stats().sendEvent("from_ad", StatisticEnum::NONE); });
    // Joined before the record is read, so both calls are sure to be in it.
    ad.join();
    // With no "analytics super" between the two calls, the player data was not gathered for this
    // event.
    EXPECT_EQ(sdk.summary(), (Strings{"attribution event from_ad", "analytics track from_ad"}));
}

} // namespace
} // namespace km::test
