/*
 * Drives the rewarded video wrapper through load, fill, show and close, and checks what reaches
 * its slots, its reward flag and the log. SlotRecorder notes the slot calls, which arrive during
 * drain(), so each check follows one.
 */
#include "ads/VideoAd.h"

#include "AdTestSupport.h"
#include "SlotRecorder.h"
#include "economy/DataManager.h"

namespace km::test {
namespace {

using VideoAdTest = AdEngineTest;
using Calls = std::vector<std::string>;

TEST_F(VideoAdTest, ClosedWithoutRewardCallsNoSlotWithRewardCallsCloseOnce) {
    VideoAd ad(PLACEMENT_REWARD);
    SlotRecorder slots;
    slots.attach(ad);
    // A failed ASSERT in here leaves only the lambda; the test itself goes on.
    auto watch = [&](bool rewarded) {
        ad.loadAd();
        sdk.fill(PLACEMENT_REWARD);
        sdk.drain();
        ASSERT_TRUE(ad.isAdReady());
        ad.showAd();
        sdk.drain();
        EXPECT_FALSE(ad.isReward) << "a new show starts unrewarded";
        // Drops the calls from loading and showing, so that only those from closing are compared.
        slots.calls.clear();
        ASSERT_TRUE(sdk.close(rewarded));
        sdk.drain();
    };

    watch(false);
    EXPECT_EQ(slots.calls, Calls{});
    EXPECT_FALSE(ad.isReward);
    EXPECT_EQ(log.lines().back(), tagged("VideoAd", PLACEMENT_REWARD + " onRewardedVideoAdPlayClosed"));

    watch(true);
    EXPECT_EQ(slots.calls, (Calls{"reward " + PLACEMENT_REWARD, "close " + PLACEMENT_REWARD}));
    EXPECT_TRUE(ad.isReward);

    settle();
    // One watch went unrewarded and still counts: 2, not 1.
    EXPECT_EQ(DataManager::getRvCount(), 2);
}

TEST_F(VideoAdTest, LoadTwiceSendsOneRequest) {
    VideoAd ad(PLACEMENT_REWARD);
    ad.loadAd();
    ad.loadAd();
    EXPECT_EQ(sdk.loadRequests(PLACEMENT_REWARD), 1);
    EXPECT_EQ(log.count(tagged("VideoAd", "load video ad>>>" + PLACEMENT_REWARD)), 1);
    // A failed load ends the pending request, so the next loadAd() sends a second one.
    sdk.fail(PLACEMENT_REWARD);
    sdk.drain();
    ad.loadAd();
    EXPECT_EQ(sdk.loadRequests(PLACEMENT_REWARD), 2);
}

} // namespace
} // namespace km::test
