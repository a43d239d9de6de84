/*
 * Checks the size that a banner requests and how its loaded state limits further loads. The size
 * is read back from the extras of the load request, and the request count shows which loads got
 * through.
 */
#include "ads/BannerAd.h"

#include "AdTestSupport.h"

namespace km::test {
namespace {

using BannerAdTest = AdEngineTest;

TEST_F(BannerAdTest, HeightFollowsTheScreenHeightAndTheWidthIsTheScreens) {
    struct Case {
        Vec2 screen;
        int height;
    };
    // The heights sit on the limits: 1280 still gives 60 and 1281 gives 100, while 1920 still
    // gives 100 and 1921 gives 150.
    for (Case c :
         {Case{{720, 1280}, 60}, Case{{720, 1281}, 100}, Case{{1080, 1920}, 100}, Case{{1440, 1921}, 150}}) {
        SCOPED_TRACE(c.screen.y);
        device->setScreenSize(c.screen);
        BannerAd ad(PLACEMENT_BANNER);
        ad.loadAd();
        auto extras = sdk.bannerExtras(PLACEMENT_BANNER);
        ASSERT_TRUE(extras.has_value());
        ASSERT_EQ(extras->count(AdSdk::KEY_BANNER_SIZE), 1u);
        const auto* size = std::get_if<AdSize>(&extras->at(AdSdk::KEY_BANNER_SIZE));
        ASSERT_NE(size, nullptr);
        EXPECT_EQ(size->height, c.height);
        EXPECT_EQ(size->width, static_cast<int>(c.screen.x));
        EXPECT_TRUE(size->usesPixel);
        // The log is not cleared between rounds, but the four heights differ, so each has one
        // line.
        EXPECT_EQ(log.count("log>>>>>>:screen>>>" + std::to_string(static_cast<int>(c.screen.y))), 1);
    }
}

TEST_F(BannerAdTest, ALoadedBannerStaysLoadedAndIgnoresLoads) {
    BannerAd ad(PLACEMENT_BANNER);
    ad.loadAd();
    ad.showAd(); // not loaded: nothing to show
    sdk.fail(PLACEMENT_BANNER);
    sdk.drain();
    EXPECT_FALSE(ad.isAdReady());
    ad.loadAd();
    EXPECT_EQ(sdk.loadRequests(PLACEMENT_BANNER), 2);

    sdk.fill(PLACEMENT_BANNER);
    sdk.drain();
    EXPECT_TRUE(ad.isAdReady());
    ad.loadAd();
    // Still 2, one before the failure and one after it.
    EXPECT_EQ(sdk.loadRequests(PLACEMENT_BANNER), 2);
    ad.showAd();
    sdk.drain();
    EXPECT_EQ(sdk.showRequests(PLACEMENT_BANNER), 1);
    EXPECT_EQ(sdk.bannerShowing(), PLACEMENT_BANNER);
}

} // namespace
} // namespace km::test
