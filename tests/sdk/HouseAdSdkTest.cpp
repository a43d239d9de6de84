/*
 * Steps the HouseAdSdk clock by hand and checks when ads fill, when a full-screen card may be
 * closed, and which callbacks reach the listener in what order. State such as secondsLeft is read
 * from the SDK directly, while callbacks are collected by RecordingAdListener. Since delivery may
 * lag behind a call, the parameterised tests drain the SDK before they look at the recorded names.
 */
#include "sdk/HouseAdSdk.h"

#include "RecordingAdListener.h"

#include <gtest/gtest.h>

namespace km::test {
namespace {

using Names = std::vector<std::string>;
const std::string A = "b0000000000001";
const std::string BANNER = "b0000000000004";

// Every case runs with the worker thread and with polled delivery (the browser page's).
class HouseAdSdkTest : public ::testing::TestWithParam<StandInAdSdk::Delivery> {
protected:
    HouseAdSdkTest() { listener.listenTo(sdk); }
    ~HouseAdSdkTest() override {
        // Pending callbacks are delivered while the listener still exists. It is declared after
        // sdk and so is destroyed first.
        sdk.drain();
        listener.stopListening(sdk);
    }
    void seconds(double s) {
        // Adding 0.5 rounds to the nearest frame, so a product just under 120 still gives 120
        // ticks for two seconds.
        for (int i = 0; i < static_cast<int>(s * 60 + 0.5); ++i)
            sdk.tick(1.0 / 60.0);
        sdk.drain();
    }

    HouseAdSdk sdk{GetParam()};
    RecordingAdListener listener;
};

TEST_P(HouseAdSdkTest, FillsAfterAShortDelay) {
    sdk.loadInterstitial(A, {});
    seconds(1.0);
    EXPECT_FALSE(sdk.hasInterstitialReady(A));
    seconds(HouseAdSdk::FILL_SECONDS - 1.0);
    EXPECT_TRUE(sdk.hasInterstitialReady(A));
}

TEST_P(HouseAdSdkTest, CardClosesOnlyOnceItsCountdownHasRunOut) {
    sdk.loadRewardedVideo(A, {});
    seconds(HouseAdSdk::FILL_SECONDS);
    sdk.showRewardedVideo(A);
    sdk.drain();
    EXPECT_EQ(sdk.showing(), A);
    EXPECT_DOUBLE_EQ(sdk.secondsLeft(), HouseAdSdk::COUNTDOWN_SECONDS);

    seconds(2.0);
    // Many steps of 1/60 add up with small rounding errors, hence the tolerance.
    EXPECT_NEAR(sdk.secondsLeft(), HouseAdSdk::COUNTDOWN_SECONDS - 2.0, 1e-6);
    EXPECT_FALSE(sdk.canClose());
    // An early close is refused and leaves the card up, as the checks after the countdown show.
    EXPECT_FALSE(sdk.close());

    seconds(HouseAdSdk::COUNTDOWN_SECONDS - 2.0);
    // Exact equality holds only if the remaining time stops at zero instead of going slightly
    // negative.
    EXPECT_EQ(sdk.secondsLeft(), 0);
    EXPECT_TRUE(sdk.canClose());
    EXPECT_TRUE(sdk.fullScreenAdShowing()) << "waits for the player";
    EXPECT_TRUE(sdk.close());
    sdk.drain();
    EXPECT_FALSE(sdk.fullScreenAdShowing());
    // The reward is reported before the end of the video, and the closing call repeats that it was
    // earned.
    EXPECT_EQ(listener.names(), (Names{"rv.load " + A, "rv.start " + A, "rv.reward " + A, "rv.end " + A,
                                       "rv.closed " + A + " rewarded"}));
}

TEST_P(HouseAdSdkTest, BannerIsABottomStrip) {
    sdk.loadBanner(BANNER, {});
    sdk.showBanner(BANNER, AdBannerPosition::Bottom);
    // A show before the fill is dropped, not queued: the list below has a single impression, from
    // the second call.
    EXPECT_EQ(sdk.bannerShowing(), "") << "not loaded yet";
    seconds(HouseAdSdk::FILL_SECONDS);
    sdk.showBanner(BANNER, AdBannerPosition::Bottom);
    sdk.drain();
    EXPECT_EQ(sdk.bannerShowing(), BANNER);
    EXPECT_FALSE(sdk.fullScreenAdShowing());
    EXPECT_EQ(listener.names(), (Names{"banner.load " + BANNER, "banner.impress " + BANNER}));
}

TEST(HouseAdSdkPolledTest, CallbacksComeOnTheTickingThreadAtTheEndOfATick) {
    HouseAdSdk sdk(StandInAdSdk::Delivery::Polled);
    RecordingAdListener listener;
    listener.listenTo(sdk);
    // A callback that calls back in (a show on the load) is answered within the same tick.
    listener.onCall = [&sdk](const RecordingAdListener::Call& call) {
        if (call.what == "inter.load " + A) sdk.showInterstitial(A, {});
    };
    sdk.loadInterstitial(A, {});
    // Stops one frame short of the fill time; the double-length tick that follows carries the
    // clock past it.
    for (int i = 0; i < int(HouseAdSdk::FILL_SECONDS * 60) - 1; ++i)
        sdk.tick(1.0 / 60.0);
    EXPECT_TRUE(listener.calls.empty());
    sdk.tick(2.0 / 60.0);
    // No drain is called here, so both callbacks must have been delivered by that one tick.
    EXPECT_EQ(listener.names(), (Names{"inter.load " + A, "inter.show " + A}));
    for (const auto& call : listener.calls)
        EXPECT_EQ(call.thread, std::this_thread::get_id()) << call.what;
    EXPECT_EQ(sdk.showing(), A);
    listener.stopListening(sdk);
}

// Two instantiations run every TEST_P case once per delivery mode and put the mode in the test's
// name.
INSTANTIATE_TEST_SUITE_P(Worker, HouseAdSdkTest, ::testing::Values(StandInAdSdk::Delivery::Worker));
INSTANTIATE_TEST_SUITE_P(Polled, HouseAdSdkTest, ::testing::Values(StandInAdSdk::Delivery::Polled));

} // namespace
} // namespace km::test
