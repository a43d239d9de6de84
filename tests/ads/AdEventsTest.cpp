// The analytics events of the ad wrappers, sent from the ad SDK's thread.
#include "AdTestSupport.h"
#include "ads/InterstitialAd.h"
#include "ads/VideoAd.h"
#include "analytics/RecordingAnalytics.h"

namespace km::test {
namespace {

using Events = std::vector<std::string>;

// Each test builds a wrapper directly, without the ad manager, and compares everything sent with
// an exact list, so a missing, extra or reordered event fails.
class AdEventsTest : public AdEngineTest {
protected:
    // What reached the SDKs since the last call, without the super-property refreshes.
    Events sent() {
        // Some events leave from the SDK's thread and some from the main-thread queue; reading
        // before both have run dry would miss the late ones.
        settle();
        Events out;
        for (const std::string& s : analytics.summary())
            if (s != "analytics super") out.push_back(s);
        // Clearing here makes each call cover just one step of a test.
        analytics.clear();
        return out;
    }
    RecordingAnalytics analytics;
};

TEST_F(AdEventsTest, InterstitialReportsRequestFillShowAndRevenueUnderItsPlacement) {
    InterstitialAd ad(PLACEMENT_A);
    sdk.setImpressionRevenue(0.0012);
    ad.loadAd();
    ad.loadAd();
    EXPECT_EQ(sent(), (Events{"analytics track ad_inter_request_" + PLACEMENT_A}))
        << "one request while loading";
    ASSERT_TRUE(sdk.fail(PLACEMENT_A));
    EXPECT_EQ(sent(), (Events{"analytics track ad_inter_fill_failed_" + PLACEMENT_A}));
    // The failure ended the loading state, so this load is a new request with its own event.
    ad.loadAd();
    ASSERT_TRUE(sdk.fill(PLACEMENT_A));
    EXPECT_EQ(sent(), (Events{"analytics track ad_inter_request_" + PLACEMENT_A,
                              "analytics track ad_inter_fill_" + PLACEMENT_A}));
    ad.showAd();
    EXPECT_EQ(sent(), (Events{"analytics track Adnexo_ilrd", "attribution event Adnexo_ilrd",
                              "attribution event ad_inter_show_" + PLACEMENT_A,
                              "analytics track ad_inter_show_" + PLACEMENT_A}));
    ASSERT_TRUE(sdk.close());
    EXPECT_EQ(sent(), Events{}) << "a close sends nothing";
}

TEST_F(AdEventsTest, RewardedVideoReportsItsEventsWithoutPlacementAndItsTenthStart) {
    VideoAd ad(PLACEMENT_REWARD);
    // Eleven rounds show both sides of the milestone: it is sent with the tenth show and not again
    // with the eleventh.
    for (int show = 1; show <= 11; ++show) {
        SCOPED_TRACE(show);
        ad.loadAd();
        ASSERT_TRUE(sdk.fill(PLACEMENT_REWARD));
        EXPECT_EQ(sent(), (Events{"analytics track ad_rv_request", "analytics track ad_rv_fill"}));
        ad.showAd();
        Events started{"analytics track Adnexo_ilrd", "attribution event Adnexo_ilrd",
                       "attribution event ad_rv_show", "analytics track ad_rv_show"};
        // The count is kept on the main thread, so its milestone follows the SDK thread's events.
        if (show == 10) started.push_back("attribution event adRVshow_over10");
        EXPECT_EQ(sent(), started);
        ASSERT_TRUE(sdk.close(true));
        // Discards whatever the close sent, so that the next round's first check sees just its own
        // request and fill.
        sent();
    }
    ad.loadAd();
    ASSERT_TRUE(sdk.fail(PLACEMENT_REWARD));
    EXPECT_EQ(sent(), (Events{"analytics track ad_rv_request", "analytics track ad_rv_fill_failed"}));
}

} // namespace
} // namespace km::test
