/*
 * Checks the interstitial wrapper against a scripted SDK, from load and show requests to the
 * callbacks it passes on. The fixture runs the SDK in manual mode, so a test decides when a
 * request fills or fails and then calls drain() to have the result delivered. Other tests call the
 * wrapper's callbacks directly and need no request at all.
 */
#include "ads/InterstitialAd.h"

#include "AdTestSupport.h"
#include "SlotRecorder.h"
#include "economy/DataManager.h"

#include <functional>

namespace km::test {
namespace {

using InterstitialAdTest = AdEngineTest;

TEST_F(InterstitialAdTest, LoadTwiceSendsOneRequestAndAFailureAllowsTheNext) {
    InterstitialAd ad(PLACEMENT_A);
    ad.loadAd();
    ad.loadAd();
    EXPECT_EQ(sdk.loadRequests(PLACEMENT_A), 1);
    EXPECT_EQ(log.count(tagged("InterstitialAd", "load>>>" + PLACEMENT_A)), 1);

    // fail() only scripts the outcome; the wrapper learns of it in drain(), which is why isLoading
    // is read after that.
    sdk.fail(PLACEMENT_A);
    sdk.drain();
    EXPECT_FALSE(ad.isLoading);
    ad.loadAd();
    EXPECT_EQ(sdk.loadRequests(PLACEMENT_A), 2);

    // Answers the second request, so the wrapper now holds an ad and the count has to stay at 2.
    sdk.fill(PLACEMENT_A);
    sdk.drain();
    ad.loadAd(); // ready: nothing to load
    EXPECT_EQ(sdk.loadRequests(PLACEMENT_A), 2);
}

// Both calls must stop inside the wrapper: not even a request under the empty id may reach the
// SDK.
TEST_F(InterstitialAdTest, EmptyPlacementDoesNothing) {
    InterstitialAd ad("");
    ad.loadAd();
    ad.showAd();
    EXPECT_EQ(sdk.loadRequests(""), 0);
    EXPECT_EQ(sdk.showRequests(""), 0);
}

// Runs the callbacks from a table, so a new one needs just a row with its log text and its
// expected slot call.
TEST_F(InterstitialAdTest, EachCallbackLogsItsTextAndCallsItsSlot) {
    InterstitialAd ad(PLACEMENT_A);
    SlotRecorder slots;
    slots.attach(ad);
    AdImpressionInfo info;
    const std::string id = PLACEMENT_A;

    struct Case {
        std::function<void()> call;
        std::string logText;
        std::string slot; // empty: none
    };
    const std::vector<Case> cases = {
        {[&] { ad.onInterstitialAdLoad(id); }, "onInterstitialAdLoad", "success " + id},
        {[&] { ad.onInterstitialAdLoadFail(id, "4001", "no fill"); },
         "onInterstitialAdLoadFail>>>code==4001>>>message=no fill", "error " + id + " 4001 no fill"},
        {[&] { ad.onInterstitialAdShow(id, info); }, "onInterstitialAdShow", "show " + id},
        {[&] { ad.onInterstitialAdFailedToShow(id); }, "onInterstitialAdFailedToShow", ""},
        {[&] { ad.onInterstitialAdClose(id, info); }, "onInterstitialAdClose", "close " + id},
        {[&] { ad.onInterstitialAdClick(id, info); }, "onInterstitialAdClick", "click " + id},
        {[&] { ad.onInterstitialAdStartPlayingVideo(id, info); }, "onInterstitialAdStartPlayingVideo", ""},
        {[&] { ad.onInterstitialAdEndPlayingVideo(id, info); }, "onInterstitialAdEndPlayingVideo", ""},
        {[&] { ad.onInterstitialAdFailedToPlayVideo(id, "1", "decoder"); },
         "onInterstitialAdFailedToPlayVideo", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logText);
        // Recorder and ad are shared by the cases, so earlier calls are cleared and the log is
        // read from its current length on.
        slots.calls.clear();
        const size_t before = log.lines().size();
        c.call();
        // The callback's own line comes first; the events it sends log after it.
        ASSERT_GT(log.lines().size(), before);
        EXPECT_EQ(log.lines()[before], tagged("InterstitialAd", id + c.logText));
        // An empty slot text demands that no slot was called, not merely that the call goes
        // unchecked.
        EXPECT_EQ(slots.calls,
                  c.slot.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.slot});
    }
}

TEST_F(InterstitialAdTest, ShowCountsOnceOnTheMainThread) {
    InterstitialAd ad(PLACEMENT_A);
    ad.loadAd();
    sdk.fill(PLACEMENT_A);
    sdk.drain();
    ad.showAd();
    ad.showAd(); // used up by the first
    // settle() rather than drain(): it also steps the engine until the main-thread queue is empty,
    // so a count posted there has arrived before it is read.
    settle();
    EXPECT_EQ(sdk.showRequests(PLACEMENT_A), 1);
    EXPECT_EQ(DataManager::getInterCount(), 1);
}

// The revival names the view that paid for it: the close callback already sees that view,
// and a show without a network view leaves none behind.
TEST_F(InterstitialAdTest, TheCloseCallbackSeesTheViewThatClosed) {
    InterstitialAd ad(PLACEMENT_A);
    std::vector<std::string> seen;
    // closedView() is read inside the slot, so the wrapper has to store the view before it calls
    // out.
    ad.onAdLoadClose.set([&](const std::string&) { seen.push_back(ad.closedView()); });
    AdImpressionInfo served;
    served.view_id = "9f3a";
    ad.onInterstitialAdClose(PLACEMENT_A, served);
    // The second close carries no view and must replace "9f3a" rather than leave it standing.
    ad.onInterstitialAdClose(PLACEMENT_A, AdImpressionInfo{});
    EXPECT_EQ(seen, (std::vector<std::string>{"9f3a", ""}));
}

} // namespace
} // namespace km::test
