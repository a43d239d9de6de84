/*
 * Drives ScriptedAdSdk by simulated time and by direct commands, and checks the exact sequence of
 * callbacks that results. The fixture attaches a RecordingAdListener; a test loads or shows a
 * placement, moves time with ticks or calls fill, fail and close, and then compares names().
 * Callbacks are delivered apart from the call that causes them, so a drain has to come before the
 * recorded calls are read. The base fixture runs in Manual mode and the derived one in Auto.
 */
#include "sdk/ScriptedAdSdk.h"

#include "RecordingAdListener.h"

#include <gtest/gtest.h>

#include <set>

namespace km::test {
namespace {

using Mode = ScriptedAdSdk::Mode;
using Names = std::vector<std::string>;

const std::string A = "b0000000000001";
const std::string B = "b0000000000002";

class ScriptedAdSdkTest : public ::testing::Test {
protected:
    explicit ScriptedAdSdkTest(Mode mode = Mode::Manual) : sdk(mode) { listener.listenTo(sdk); }
    // Drains first, so that callbacks still queued find the listener registered and alive. It must
    // then unregister, because members are destroyed in reverse order and the listener goes before
    // the SDK.
    ~ScriptedAdSdkTest() override {
        sdk.drain();
        listener.stopListening(sdk);
    }
    // Sixty ticks make one simulated second. The closing drain makes sure that callbacks which
    // fell due are recorded before the test looks.
    void ticks(int n) {
        for (int i = 0; i < n; ++i)
            sdk.tick(1.0 / 60.0);
        sdk.drain();
    }

    ScriptedAdSdk sdk;
    RecordingAdListener listener;
};

class ScriptedAdSdkAutoTest : public ScriptedAdSdkTest {
protected:
    ScriptedAdSdkAutoTest() : ScriptedAdSdkTest(Mode::Auto) {}
};

TEST_F(ScriptedAdSdkAutoTest, DeliversOnItsWorkerThreadWithAnImpressionRecord) {
    sdk.setImpressionRevenue(0.0125);
    sdk.loadInterstitial(A, {});
    // Auto fills a load after one second: 59 ticks are about 0.98 s and leave it pending, and the
    // next tick completes it.
    ticks(59);
    EXPECT_TRUE(listener.calls.empty());
    EXPECT_FALSE(sdk.hasInterstitialReady(A));
    ticks(1);
    EXPECT_EQ(listener.names(), Names{"inter.load " + A});
    EXPECT_EQ(sdk.readyPlacements(), Names{A});

    sdk.showInterstitial(A, {});
    sdk.drain();
    EXPECT_TRUE(sdk.fullScreenAdShowing());
    EXPECT_EQ(sdk.showing(), A);
    EXPECT_FALSE(sdk.hasInterstitialReady(A)) << "a shown ad is used up";
    ticks(60);
    EXPECT_FALSE(sdk.fullScreenAdShowing());
    ASSERT_EQ(listener.names(), (Names{"inter.load " + A, "inter.show " + A, "inter.close " + A}));

    // A set keeps equal ids once, so size 1 means that one thread delivered everything, and the
    // count of 0 means it was not the test's own thread.
    std::set<std::thread::id> threads;
    for (const auto& call : listener.calls)
        threads.insert(call.thread);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);

    // Copied, not referenced, because the later load and show add to calls and may move its
    // elements. Index 1 is the show; the load at index 0 carries no record.
    const AdImpressionInfo shown = listener.calls[1].info;
    EXPECT_EQ(shown.adunit_id, A);
    EXPECT_EQ(shown.adunit_format, "Interstitial");
    EXPECT_DOUBLE_EQ(shown.publisher_revenue, 0.0125);
    EXPECT_EQ(shown.currency, "USD");
    EXPECT_FALSE(shown.id.empty());
    EXPECT_FALSE(shown.adsource_id.empty());
    EXPECT_FALSE(shown.network_placement_id.empty());
    EXPECT_EQ(listener.calls[2].info.id, shown.id) << "the close reports the impression it closes";

    sdk.loadInterstitial(A, {});
    ticks(60);
    sdk.showInterstitial(A, {});
    sdk.drain();
    EXPECT_NE(listener.calls.back().info.id, shown.id) << "each impression has its own id";
}

TEST_F(ScriptedAdSdkAutoTest, RewardedVideoEarnsItsRewardBeforeClosing) {
    sdk.loadRewardedVideo(B, {});
    ticks(60);
    sdk.showRewardedVideo(B);
    ticks(60);
    EXPECT_EQ(listener.names(), (Names{"rv.load " + B, "rv.start " + B, "rv.reward " + B, "rv.end " + B,
                                       "rv.closed " + B + " rewarded"}));
}

TEST_F(ScriptedAdSdkTest, ModesDecideWhatHappensOnItsOwn) {
    struct Case {
        Mode mode;
        bool fillsWithinTenSeconds;
    };
    for (Case c : {Case{Mode::Auto, true}, Case{Mode::None, false}, Case{Mode::Manual, false}}) {
        SCOPED_TRACE(ScriptedAdSdk::modeName(c.mode));
        ScriptedAdSdk scripted(c.mode);
        RecordingAdListener heard;
        scripted.setInterstitialListener(&heard);
        scripted.loadInterstitial(A, {});
        // Ten simulated seconds, ten times what Auto needs for a fill, so a missing ad is not
        // merely a late one.
        for (int i = 0; i < 600; ++i)
            scripted.tick(1.0 / 60.0);
        scripted.drain();
        EXPECT_EQ(scripted.hasInterstitialReady(A), c.fillsWithinTenSeconds);
        EXPECT_EQ(heard.calls.size(), c.fillsWithinTenSeconds ? 1u : 0u);
        // heard is destroyed before scripted at the end of each pass, so it has to be taken out
        // first.
        scripted.removeInterstitialListener(&heard);
    }
    EXPECT_EQ(ScriptedAdSdk::parseMode("none"), Mode::None);
    // Mode names are matched with case: "none" parses and "Auto" does not.
    EXPECT_EQ(ScriptedAdSdk::parseMode("Auto"), std::nullopt);
}

TEST_F(ScriptedAdSdkTest, ManualDoesExactlyWhatItIsTold) {
    EXPECT_FALSE(sdk.fill(A)) << "nothing pending";
    sdk.loadInterstitial(A, {});
    sdk.loadInterstitial(A, {});
    sdk.loadRewardedVideo(B, {});
    EXPECT_EQ(sdk.loadRequests(A), 2);
    // Both loads of A count as requests, yet this one failure settles them with a single callback.
    // The fill without a placement then finds B.
    EXPECT_TRUE(sdk.fail(A, "3001", "timeout"));
    EXPECT_TRUE(sdk.fill());
    sdk.drain();
    EXPECT_EQ(listener.names(), (Names{"inter.loadFail " + A + " 3001 timeout", "rv.load " + B}));
    EXPECT_EQ(sdk.readyPlacements(), Names{B});

    sdk.showRewardedVideo(B);
    ticks(600);
    EXPECT_TRUE(sdk.fullScreenAdShowing()) << "stays until closed";
    EXPECT_TRUE(sdk.close(false));
    EXPECT_FALSE(sdk.close());
    sdk.drain();
    EXPECT_EQ(listener.calls.back().what, "rv.closed " + B + " unrewarded");
    // The four are the failed load of A and then load, start and close of B.
    EXPECT_EQ(listener.calls.size(), 4u) << "no reward, no play end";
}

TEST_F(ScriptedAdSdkTest, FailedShowsLeaveTheAdReady) {
    sdk.showInterstitial(A, {}); // nothing loaded
    sdk.loadInterstitial(A, {});
    sdk.fill(A);
    // Arms a failure for the next show. The first show above failed for another reason, having
    // nothing loaded.
    sdk.showFail();
    sdk.showInterstitial(A, {});
    sdk.drain();
    EXPECT_EQ(listener.names(),
              (Names{"inter.failedToShow " + A, "inter.load " + A, "inter.failedToShow " + A}));
    EXPECT_TRUE(sdk.hasInterstitialReady(A));
    EXPECT_FALSE(sdk.fullScreenAdShowing());

    sdk.showInterstitial(A, {});
    sdk.drain();
    EXPECT_EQ(listener.calls.back().what, "inter.show " + A) << "the failure was for one show only";
}

TEST_F(ScriptedAdSdkTest, SwitchingToAutoTimesPendingWorkFromThen) {
    sdk.loadInterstitial(A, {});
    // Two seconds pass in Manual. If they counted, the load would fill right after the switch;
    // instead it needs a full 60 ticks from setMode.
    ticks(120);
    sdk.setMode(Mode::Auto);
    ticks(59);
    EXPECT_FALSE(sdk.hasInterstitialReady(A));
    ticks(1);
    EXPECT_TRUE(sdk.hasInterstitialReady(A));
}

TEST_F(ScriptedAdSdkTest, DrainWaitsForWhatCallbacksQueue) {
    listener.onCall = [this](const RecordingAdListener::Call& call) {
        // Runs inside A's callback and queues B's while drain is already waiting. The condition
        // keeps B's own load from filling again.
        if (call.what == "inter.load " + A) sdk.fill(B);
    };
    sdk.loadInterstitial(A, {});
    sdk.loadInterstitial(B, {});
    sdk.fill(A);
    sdk.drain();
    EXPECT_EQ(listener.names(), (Names{"inter.load " + A, "inter.load " + B}));
}

TEST_F(ScriptedAdSdkTest, InitReportsSuccessOrTheScriptedFailure) {
    auto first = std::make_shared<RecordingAdListener>();
    auto second = std::make_shared<RecordingAdListener>();
    sdk.init("a0123456789abc", "key", first);
    // Set after the first init, which still succeeds; the failure applies to the init that
    // follows.
    sdk.failInit("no network");
    sdk.init("a0123456789abc", "key", second);
    sdk.drain();
    EXPECT_EQ(first->names(), Names{"init.success"});
    EXPECT_EQ(second->names(), Names{"init.fail no network"});
    EXPECT_EQ(sdk.initCalls(), 2);
}

} // namespace
} // namespace km::test
