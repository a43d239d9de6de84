// The analytics and attribution stand-ins: what each call writes to the event log.
#include "sdk/StandInAnalyticsSdk.h"
#include "sdk/StandInAttributionSdk.h"

#include "analytics/StatisticManager.h"
#include "engine/Engine.h"
#include "engine/MemoryPrefs.h"
#include "engine/headless/HeadlessDevice.h"
#include "framework/ThreadManager.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace km::test {
namespace {

using J = nlohmann::ordered_json;

class StandInSdkTest : public ::testing::Test {
protected:
    StandInSdkTest() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korrimo-sdk-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs the writable buffer of a
        // std::string and not a literal.
        dir = mkdtemp(tmpl.data());
        log = std::make_unique<EventLog>(dir + "/events.log");
        analytics = std::make_unique<StandInAnalyticsSdk>(*log, "00112233445566778899aabbccddeeff");
        attribution = std::make_unique<StandInAttributionSdk>(*log, "00112233445566778899aabbccddeeff");
    }
    // The installed pointers are global and would outlive the objects of this fixture, so they are
    // cleared before the members are destroyed.
    ~StandInSdkTest() override {
        AnalyticsSdk::install(nullptr);
        AttributionSdk::install(nullptr);
        std::filesystem::remove_all(dir);
    }
    // Reads the whole log from offset 0 and checks the fields common to all lines on the way, so
    // each test that calls it covers them too. A line that is not valid JSON makes parse throw,
    // which fails the test.
    std::vector<J> lines() {
        std::vector<J> out;
        for (const std::string& l : EventLog::readFrom(log->path(), 0, log->end()).lines) {
            out.push_back(J::parse(l));
            // On a non-const object, operator[] adds a null for a missing key, so an absent field
            // shows up as a failed comparison.
            EXPECT_EQ(out.back()["distinct_id"], "00112233445566778899aabbccddeeff");
            EXPECT_TRUE(out.back()["time"].is_number_integer());
        }
        return out;
    }

    std::string dir;
    // Declared before the two objects built from it, so it is destroyed after them.
    std::unique_ptr<EventLog> log;
    std::unique_ptr<StandInAnalyticsSdk> analytics;
    std::unique_ptr<StandInAttributionSdk> attribution;
};

TEST_F(StandInSdkTest, AnalyticsLinesKeepTheValueTypesAndCarryTheSuperProperties) {
    // One property for each value type under test, in an order that is not alphabetical, which the
    // key check at the end relies on.
    const AnalyticsProperties props{
        {"count", 12},
        {"yuan", *Money::parse("0.30")},
        {"ratio", 2.0},
        {"when", *LocalDateTime::parse("2024-03-10 09:30:07")},
        {"text", std::string("say \"hi\"\n\t\x01")},
    };
    // Sent before any super properties are set: null properties are written as JSON null, while
    // the super field is an empty object.
    analytics->track("before_super", nullptr, "");
    analytics->setSuperProperties({{"channel_id", std::string("tavo")}}, "");
    analytics->track("merge_up", &props, "");
    analytics->userSetOnce({{"creat_time", *LocalDateTime::parse("2024-03-10 09:30:07")}}, "appid");

    std::vector<J> l = lines();
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0]["backend"], "analytics");
    EXPECT_EQ(l[0]["op"], "track");
    EXPECT_TRUE(l[0]["properties"].is_null());
    EXPECT_EQ(l[0]["super"], J::object());

    EXPECT_EQ(l[1]["op"], "set_super_properties");
    EXPECT_EQ(l[1]["properties"], J({{"channel_id", "tavo"}}));

    const J& p = l[2]["properties"];
    EXPECT_EQ(l[2]["name"], "merge_up");
    // The JSON library compares numbers by value across types, so 12 would equal 12.0. The type
    // has to be checked on its own.
    EXPECT_TRUE(p["count"].is_number_integer());
    EXPECT_EQ(p["count"], 12);
    EXPECT_EQ(p["yuan"].get<double>(), 0.3);
    EXPECT_TRUE(p["ratio"].is_number_float()) << "a double stays a double even when whole";
    EXPECT_EQ(p["when"], "2024-03-10 09:30:07");
    EXPECT_EQ(p["text"], "say \"hi\"\n\t\x01");
    EXPECT_EQ(l[2]["super"], J({{"channel_id", "tavo"}}));
    // Keys in the order given.
    std::vector<std::string> keys;
    // ordered_json keeps the order of the text. The default json type would sort the keys to
    // count, ratio, text, when, yuan and hide a wrong order.
    for (auto& [k, v] : p.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"count", "yuan", "ratio", "when", "text"}));

    EXPECT_EQ(l[3]["op"], "user_set_once");
    EXPECT_EQ(l[3]["app_id"], "appid");
}

TEST_F(StandInSdkTest, AttributionRecordsItsSwitchesAndEventsButNeverTheDeveloperKey) {
    attribution->setCollectIMEI(true);
    attribution->setCollectAndroidID(false);
    attribution->setOutOfStore("douyin");
    attribution->initSDK("s3cret-dev-key", "com.korrimo.merge", nullptr);
    attribution->startSDK();
    attribution->sendEvent("newuser_merge_1", {});
    attribution->sendEvent("Adnexo_ilrd", {{"publisher_revenue", "0.0012"}, {"af_revenue", "0.0012"}});

    std::vector<J> l = lines();
    ASSERT_EQ(l.size(), 7u);
    std::vector<std::string> ops;
    for (const J& line : l) {
        EXPECT_EQ(line["backend"], "attribution");
        ops.push_back(line["op"]);
    }
    EXPECT_EQ(ops, (std::vector<std::string>{"collect_imei", "collect_android_id", "out_of_store", "init",
                                             "start", "event", "event"}));
    // Switches are recorded as the strings "true" and "false", not as JSON booleans.
    EXPECT_EQ(l[0]["properties"]["value"], "true");
    EXPECT_EQ(l[1]["properties"]["value"], "false");
    EXPECT_EQ(l[2]["properties"]["channel"], "douyin");
    // The init line tells only whether a key and a listener were given; the null listener becomes
    // "false".
    EXPECT_EQ(
        l[3]["properties"],
        J({{"dev_key_set", "true"}, {"app_id", "com.korrimo.merge"}, {"conversion_listener", "false"}}));
    EXPECT_EQ(l[5]["name"], "newuser_merge_1");
    EXPECT_EQ(l[5]["properties"], J::object());
    EXPECT_EQ(l[6]["properties"]["af_revenue"], "0.0012");

    // Searches the raw file and not the parsed fields, so the key would be found wherever it was
    // written. Looking for its beginning also catches a shortened key.
    std::ifstream in(log->path());
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all.find("s3cret"), std::string::npos);
}

TEST_F(StandInSdkTest, CallbackTextParsesIntoPairs) {
    // Values that are not strings keep their JSON spelling, so true becomes "true" and 3 becomes
    // "3". Text that is not a JSON object gives an empty map, even when it is valid JSON like the
    // array.
    const std::pair<const char*, std::map<std::string, std::string>> cases[] = {
        {R"({"af_status":"Organic","is_first_launch":true,"n":3})",
         {{"af_status", "Organic"}, {"is_first_launch", "true"}, {"n", "3"}}},
        {"not json", {}},
        {"[1,2]", {}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(attribution->parseCallbackData(text), expected) << text;
}

TEST_F(StandInSdkTest, TheDistinctIdIsMadeOnceAndKept) {
    const std::string file = dir + "/distinct_id";
    std::string first = StandInAnalyticsSdk::loadOrCreateDistinctId(file);
    EXPECT_TRUE(StatisticManager::isAppId(first)) << first; // the same form: 32 lowercase hex digits
    EXPECT_EQ(StandInAnalyticsSdk::loadOrCreateDistinctId(file), first);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read again.
    std::ofstream(file, std::ios::trunc) << "garbage\n";
    std::string remade = StandInAnalyticsSdk::loadOrCreateDistinctId(file);
    EXPECT_TRUE(StatisticManager::isAppId(remade));
    // An unusable file leads to a new id; the earlier one is not recovered.
    EXPECT_NE(remade, first);
}

// The game's main thread and the ad SDK's callback thread send at the same time.
TEST_F(StandInSdkTest, ThreadsOfTheGameAndTheAdSdkSendAtOnce) {
    // The engine and the thread manager are set up on this thread before the second one starts, so
    // this thread acts as the game's main thread.
    Engine engine(std::make_unique<HeadlessDevice>());
    ThreadManager::Instance();
    MemoryPrefs prefs;
    Prefs::install(&prefs);
    AnalyticsSdk::install(analytics.get());
    AttributionSdk::install(attribution.get());
    // A constexpr constant can be used in the lambda below without being captured.
    constexpr int EACH = 2000;
    std::thread ad([] {
        AdImpressionInfo info;
        info.publisher_revenue = 0.5;
        // Half as many rounds, because each of the two calls writes a line to both backends: 1000
        // rounds give 2000 show lines and 2000 revenue lines.
        for (int i = 0; i < EACH / 2; ++i) {
            StatisticManager::Instance().sendEvent("ad_inter_show_x", StatisticEnum::NONE);
            StatisticManager::Instance().sendILRD(info);
        }
    });
    for (int i = 0; i < EACH; ++i)
        StatisticManager::Instance().sendEvent("merge_up", StatisticEnum::ANALYTICS, {{"merge_time", i}});
    // The join must come before prefs is uninstalled and before the log is read, since the other
    // thread may still be sending until then.
    ad.join();
    Prefs::install(nullptr);

    int merges = 0, shows = 0, revenue = 0, supers = 0;
    // Starts at -1 so that the first expected merge_time is 0.
    int lastMerge = -1;
    for (const J& line : lines()) {
        const std::string name = line.value("name", "");
        if (line["op"] == "set_super_properties") ++supers;
        if (name == "merge_up") {
            // Lines of the two threads may interleave in any way, but those of this thread must
            // keep their order with none lost or doubled.
            EXPECT_EQ(line["properties"]["merge_time"], lastMerge + 1);
            lastMerge = line["properties"]["merge_time"];
            EXPECT_EQ(line["super"]["user_total_active_days"], 1);
            ++merges;
        }
        if (name == "ad_inter_show_x") ++shows;
        if (name == "Adnexo_ilrd") ++revenue;
    }
    EXPECT_EQ(merges, EACH);
    EXPECT_EQ(shows, EACH);   // both backends
    EXPECT_EQ(revenue, EACH); // both backends
    // One refresh for each of the 2000 events from this thread. A refresh from the ad thread would
    // push the count above that.
    EXPECT_EQ(supers, EACH) << "only the main thread refreshes them";
}

} // namespace
} // namespace km::test
