#include "sdk/HouseAdSdk.h"

#include "RecordingAdListener.h"

#include <gtest/gtest.h>

namespace km::test {
namespace {

using Names = std::vector<std::string>;
const std::string A = "b0000000000001";
const std::string BANNER = "b0000000000004";

class HouseAdSdkTest : public ::testing::Test {
protected:
    HouseAdSdkTest() { listener.listenTo(sdk); }
    ~HouseAdSdkTest() override {
        sdk.drain();
        listener.stopListening(sdk);
    }
    void seconds(double s) {
        for (int i = 0; i < static_cast<int>(s * 60 + 0.5); ++i)
            sdk.tick(1.0 / 60.0);
        sdk.drain();
    }

    HouseAdSdk sdk;
    RecordingAdListener listener;
};

TEST_F(HouseAdSdkTest, FillsAfterAShortDelay) {
    sdk.loadInterstitial(A, {});
    seconds(1.0);
    EXPECT_FALSE(sdk.hasInterstitialReady(A));
    seconds(HouseAdSdk::FILL_SECONDS - 1.0);
    EXPECT_TRUE(sdk.hasInterstitialReady(A));
}

TEST_F(HouseAdSdkTest, CardClosesOnlyOnceItsCountdownHasRunOut) {
    sdk.loadRewardedVideo(A, {});
    seconds(HouseAdSdk::FILL_SECONDS);
    sdk.showRewardedVideo(A);
    sdk.drain();
    EXPECT_EQ(sdk.showing(), A);
    EXPECT_DOUBLE_EQ(sdk.secondsLeft(), HouseAdSdk::COUNTDOWN_SECONDS);

    seconds(2.0);
    EXPECT_NEAR(sdk.secondsLeft(), HouseAdSdk::COUNTDOWN_SECONDS - 2.0, 1e-6);
    EXPECT_FALSE(sdk.canClose());
    EXPECT_FALSE(sdk.close());

    seconds(HouseAdSdk::COUNTDOWN_SECONDS - 2.0);
    EXPECT_EQ(sdk.secondsLeft(), 0);
    EXPECT_TRUE(sdk.canClose());
    EXPECT_TRUE(sdk.fullScreenAdShowing()) << "waits for the player";
    EXPECT_TRUE(sdk.close());
    sdk.drain();
    EXPECT_FALSE(sdk.fullScreenAdShowing());
    EXPECT_EQ(listener.names(), (Names{"rv.load " + A, "rv.start " + A, "rv.reward " + A, "rv.end " + A,
                                       "rv.closed " + A + " rewarded"}));
}

TEST_F(HouseAdSdkTest, BannerIsABottomStrip) {
    sdk.loadBanner(BANNER, {});
    sdk.showBanner(BANNER, AdBannerPosition::Bottom);
    EXPECT_EQ(sdk.bannerShowing(), "") << "not loaded yet";
    seconds(HouseAdSdk::FILL_SECONDS);
    sdk.showBanner(BANNER, AdBannerPosition::Bottom);
    sdk.drain();
    EXPECT_EQ(sdk.bannerShowing(), BANNER);
    EXPECT_FALSE(sdk.fullScreenAdShowing());
    EXPECT_EQ(listener.names(), (Names{"banner.load " + BANNER, "banner.impress " + BANNER}));
}

} // namespace
} // namespace km::test
