/*
 * Checks the native ad wrapper against the fixture's fake device and ad SDK. The cases follow an
 * ad's life: the layout is worked out from the screen size, one load request goes out with its
 * extras, and a filled ad is drawn into a view and then removed. SDK results are read after
 * drain().
 */
#include "ads/NativeAd.h"

#include "AdTestSupport.h"
#include "framework/GameConfig.h"

namespace km::test {
namespace {

using NativeAdTest = AdEngineTest;

// For a 1080x1920 screen, x is (1080 - 896) / 2 = 92 and y is (1920 - 558) / 2 = 681, less the
// shift of 300 = 381. In the odd-sized case (1281 - 558) / 2 truncates to 361, and the shift of
// -10 moves it down to 371.
TEST_F(NativeAdTest, ParentElementIsCentredShiftPixelsAboveTheMiddle) {
    struct Case {
        Vec2 screen;
        int shift;
        int x;
        int y;
    };
    // Divisions truncate toward zero: (895 - 896) / 2 is 0.
    for (Case c :
         {Case{{1080, 1920}, 0, 92, 681}, Case{{1080, 1920}, 300, 92, 381}, Case{{895, 1281}, -10, 0, 371}}) {
        SCOPED_TRACE(c.shift);
        device->setScreenSize(c.screen);
        NativeAd ad(PLACEMENT_NATIVE);
        NativeAdConfig config = ad.getNativeConfig(c.shift);
        EXPECT_EQ(config.parent.x, c.x);
        EXPECT_EQ(config.parent.y, c.y);
        EXPECT_EQ(config.parent.width, 896);
        EXPECT_EQ(config.parent.height, 558);
        EXPECT_FALSE(config.parent.usesPixel);
    }
}

TEST_F(NativeAdTest, LoadSetsTheImageSizeExtrasOnce) {
    NativeAd ad(PLACEMENT_NATIVE);
    ad.loadAd();
    // The first load is still unanswered here, so this one must send nothing.
    ad.loadAd();
    EXPECT_EQ(sdk.loadRequests(PLACEMENT_NATIVE), 1);
    EXPECT_EQ(sdk.localExtras(PLACEMENT_NATIVE), (AdExtras{{"gdtad_width", "-1"},
                                                           {"gdtad_height", "-1"},
                                                           {"tt_image_width", "896"},
                                                           {"tt_image_height", "558"}}));
}

TEST_F(NativeAdTest, ShowRendersIntoANewViewAndRemoveCleansIt) {
    GameConfig::setDefaultLogDebug(false);
    NativeAd ad(PLACEMENT_NATIVE);
    ad.removeAd(); // nothing shown: nothing to clean
    ad.loadAd();
    sdk.fill(PLACEMENT_NATIVE);
    sdk.drain();
    ad.showNativeAd(0);
    sdk.drain();
    // Restored before the first ASSERT, which would leave the test early and keep debug logging
    // off for later tests.
    GameConfig::setDefaultLogDebug(true);

    EXPECT_EQ(log.count("Developer renderAdToScene--->"), 1) << "written whatever the debug switch says";
    ASSERT_NE(ad.mNativeAdView, nullptr);
    EXPECT_EQ(sdk.nativeView(), ad.mNativeAdView);
    EXPECT_EQ(ad.mNativeAdView->config().parent.y, 681);

    ad.removeAd();
    EXPECT_EQ(ad.mNativeAdView, nullptr);
    EXPECT_EQ(sdk.nativeShowing(), "");
}

} // namespace
} // namespace km::test
