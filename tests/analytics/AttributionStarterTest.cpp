/*
 * Runs the attribution starter component in a headless scene and compares the SDK calls it makes
 * with the expected list. RecordingAnalytics stands in for the SDK, and the settings supply the
 * key and package id. Calls appear once frames run, so each case sets the component's fields,
 * steps the engine and then reads the record.
 */
#include "analytics/AttributionStarter.h"

#include "RecordingAnalytics.h"
#include "engine/EngineFixture.h"
#include "platform/settings.h"

#include <gtest/gtest.h>

namespace km::test {
namespace {

using Strings = std::vector<std::string>;

class AttributionStarterTest : public EngineTest {
protected:
    // Settings are global: the current ones are copied first, changed for the test and put back by
    // the destructor, so other tests see them untouched.
    AttributionStarterTest() : saved(Settings::get()) {
        Settings s = saved;
        s.attributionDevKey = "settings-key";
        s.packageId = "com.example.pkg";
        Settings::install(s);
    }
    ~AttributionStarterTest() override { Settings::install(saved); }
    AttributionStarter& add() {
        return engine->createObject("AttributionStarter").addComponent<AttributionStarter>();
    }

    Settings saved;
    RecordingAnalytics sdk;
};

TEST_F(AttributionStarterTest, StartsTheSdkInItsStepsOnce) {
    struct Case {
        const char* name;
        std::string devKey;
        bool isDebug;
        bool conversions;
        Strings calls;
    };
    // The order of the calls matters as well as their content: all switches are set before init,
    // and start comes last. In the second case the component's own key wins over settings-key.
    const Case cases[] = {
        {"defaults",
         "",
         false,
         true,
         {"attribution collect_imei true", "attribution collect_android_id true",
          "attribution out_of_store tavo", "attribution debug false", "attribution init settings-key",
          "attribution start"}},
        {"debug, no conversion listener, key from the scene",
         "scene-key",
         true,
         false,
         {"attribution collect_imei true", "attribution collect_android_id true",
          "attribution out_of_store tavo", "attribution debug true", "attribution init scene-key",
          "attribution start"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sdk.clear();
        AttributionStarter& starter = add();
        // Set between adding the component and the first frame, because the start calls made in
        // frames() depend on these fields.
        starter.devKey = c.devKey;
        starter.isDebug = c.isDebug;
        starter.getConversionData = c.conversions;
        // More than one frame, to show that later frames don't repeat the six calls.
        frames(3);
        EXPECT_EQ(sdk.summary(), c.calls);
        std::vector<RecordingAnalytics::Call> calls = sdk.calls();
        ASSERT_EQ(calls.size(), 6u);
        EXPECT_EQ(calls[4].appId, "com.example.pkg");
        EXPECT_EQ(starter.appID, "com.example.pkg");
        // The component is its own conversion listener; with getConversionData off, init gets a
        // null one.
        EXPECT_EQ(calls[4].listener, c.conversions ? &starter : nullptr);
        starter.gameObject().destroy();
        // The removal is looked for after a further frame. It is expected in both cases, even
        // where init was given no listener.
        frames(1);
        EXPECT_EQ(sdk.summary().back(), "attribution remove_listener");
    }
}

TEST_F(AttributionStarterTest, CallbacksOnlyLogAndParseTheirData) {
    AttributionStarter& starter = add();
    // Lets the start calls happen now; the clear() in the loop then drops them from the record.
    frames(1);
    struct Case {
        std::function<void()> call;
        Strings calls;
    };
    // The two success callbacks log and then parse their text; the two failure callbacks only log.
    const Case cases[] = {
        {[&] { starter.onConversionDataSuccess("{\"a\":1}"); },
         {"attribution log didReceiveConversionData", "attribution parse {\"a\":1}"}},
        {[&] { starter.onConversionDataFail("boom"); },
         {"attribution log didReceiveConversionDataWithError"}},
        {[&] { starter.onAppOpenAttribution("{\"b\":2}"); },
         {"attribution log onAppOpenAttribution", "attribution parse {\"b\":2}"}},
        {[&] { starter.onAppOpenAttributionFailure("no"); }, {"attribution log onAppOpenAttributionFailure"}},
    };
    for (const Case& c : cases) {
        sdk.clear();
        c.call();
        EXPECT_EQ(sdk.summary(), c.calls);
    }
    sdk.clear();
    starter.onConversionDataFail("the error text");
    // summary() shows only the method name of a log call, so the text itself is checked in the
    // call's values.
    EXPECT_EQ(sdk.calls().at(0).texts, (AttributionValues{{"text", "the error text"}}));
}

} // namespace
} // namespace km::test
