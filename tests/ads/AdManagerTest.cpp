/*
 * Takes the ad manager through launch, loads, shows and closes against the scripted SDK. A test
 * orders an answer with fill, fail or close and then settles, so that the SDK's thread and the
 * main-thread queue are both done before it looks. Request counts, log lines and recorded
 * callbacks then show who acted, how often and in which order. Tests that call launch begin with
 * the first loads already requested; the others begin before the SDK's init, where a ready check
 * or a show starts the load itself.
 */
#include "ads/AdManager.h"

#include "AdTestSupport.h"
#include "ads/InterstitialAdRelay.h"
#include "economy/DataManager.h"

#include <thread>

namespace km::test {
namespace {

// A close callback's view of its call.
struct CloseCalls {
    std::vector<std::string> ids;
    std::vector<std::thread::id> threads;
    // An entry of 0 means that the caller's callback ran before the manager's own handler.
    std::vector<int> managerHandlerLogsBefore; // how often the manager's handler had logged by then
};

// The SDK is in manual mode here, so a load stays unanswered and a shown ad stays open until the
// test says otherwise.
class AdManagerTest : public AdEngineTest {
protected:
    void SetUp() override {
        // The base puts the test ids, the SDK and the log in place, so it has to run before the
        // manager is fetched and starts using them.
        AdEngineTest::SetUp();
        manager = AdManager::Instance();
    }
    AdManager* manager = nullptr;

    // Launch: start, the 2 s delay, init, and cacheAd on the main thread.
    void launch() {
        // 125 frames of 1/60 s are about 2.08 s, just past the delay.
        run(125);
        ASSERT_EQ(sdk.initCalls(), 1);
    }

    // The returned callback keeps a reference to calls, which must therefore outlive the close,
    // but its own copy of the log line. It writes from the thread that reports the close, so tests
    // settle before they read the record.
    AdManager::IdCallback recorder(CloseCalls& calls, const std::string& handlerLog) {
        return [&calls, handlerLog, this](const std::string& id) {
            calls.ids.push_back(id);
            calls.threads.push_back(std::this_thread::get_id());
            calls.managerHandlerLogsBefore.push_back(log.count(handlerLog));
        };
    }
};

TEST_F(AdManagerTest, InitialisesTheSdkTwoSecondsAfterStartAndCachesEveryPlacement) {
    // 110 frames are about 1.83 s, still short of the delay; the 15 that follow bring it to about
    // 2.08 s. The margin also leaves room for frames that settling may add.
    run(110);
    EXPECT_EQ(sdk.initCalls(), 0);
    run(15);
    ASSERT_EQ(sdk.initCalls(), 1);
    EXPECT_EQ(sdk.initAppId(), APP_ID);
    EXPECT_TRUE(sdk.initKeyIs(APP_KEY));
    EXPECT_EQ(log.count(tagged("AdInitListener", "ad init success")), 1);
    // The app key must not turn up in any log line.
    EXPECT_FALSE(log.anyContains(APP_KEY));

    EXPECT_EQ(sdk.loadRequests(PLACEMENT_A), 1);
    EXPECT_EQ(sdk.loadRequests(PLACEMENT_B), 1);
    EXPECT_EQ(sdk.loadRequests(PLACEMENT_BANNER), 1);
    // Launch leaves the reward and native placements alone; a native wrapper does not even exist
    // until something asks for it.
    EXPECT_EQ(sdk.loadRequests(PLACEMENT_REWARD), 0);
    EXPECT_EQ(sdk.loadRequests(PLACEMENT_NATIVE), 0);
    EXPECT_NE(manager->interstitialAd(), nullptr);
    EXPECT_NE(manager->newInterstitialAd(), nullptr);
    EXPECT_NE(manager->bannerAd(), nullptr);
    EXPECT_EQ(manager->nativeAd(), nullptr);
}

TEST_F(AdManagerTest, InitFailureIsLoggedAndNothingIsCachedOrRetried) {
    sdk.failInit("no network");
    // 300 frames are 5 s, about 3 s beyond the first attempt, so a prompt retry would show up as a
    // second init call.
    run(300);
    EXPECT_EQ(sdk.initCalls(), 1);
    EXPECT_EQ(log.count(tagged("AdInitListener", "ad init fail>>>no network")), 1);
    EXPECT_EQ(manager->interstitialAd(), nullptr);
    EXPECT_EQ(sdk.loadRequests(PLACEMENT_BANNER), 0);

    // Ready checks still start loads.
    EXPECT_FALSE(manager->hasInterAd());
    EXPECT_EQ(sdk.loadRequests(PLACEMENT_A), 1);
}

// Reward shows are served from placement B through the wrapper that newInterstitialAd returns, not
// from PLACEMENT_REWARD.
TEST_F(AdManagerTest, RewardedCloseRunsOnceOnTheSdkThreadThenTheManagerReloads) {
    launch();
    sdk.fill(PLACEMENT_B);
    settle();
    ASSERT_TRUE(manager->hasRewardAd());

    CloseCalls calls;
    manager->showRewardAd(recorder(calls, tagged("AdManager", "callBackRewardClose")));
    settle();
    EXPECT_EQ(sdk.showing(), PLACEMENT_B);
    EXPECT_TRUE(calls.ids.empty());

    ASSERT_TRUE(sdk.close());
    settle();
    ASSERT_EQ(calls.ids, std::vector<std::string>{PLACEMENT_B});
    // Callers get their close on the SDK's thread, so code passed in must not assume that it runs
    // on the main thread.
    EXPECT_NE(calls.threads[0], std::this_thread::get_id());
    EXPECT_EQ(calls.managerHandlerLogsBefore[0], 0) << "the caller's close runs before the manager's handler";
    EXPECT_EQ(log.count(tagged("AdManager", "callBackRewardClose")), 1);
    // One request came from launch and the second from the close.
    EXPECT_EQ(sdk.loadRequests(PLACEMENT_B), 2) << "the next ad is requested at once";

    // The close has to leave the slots empty; a callback left behind would run again at the next
    // show's close.
    auto ad = manager->newInterstitialAd();
    EXPECT_TRUE(ad->onAdLoadClose.empty());
    EXPECT_TRUE(ad->onAdLoadSuccess.empty());
    EXPECT_TRUE(ad->onAdLoadError.empty());
    EXPECT_TRUE(ad->onAdLoadClick.empty());
    EXPECT_TRUE(ad->onAdLoadShow.empty());

    // A second close report for the same show, from another thread, calls nothing.
    AdImpressionInfo info;
    info.adunit_id = PLACEMENT_B;
    // The report goes straight to the relay, and the join ensures that it has been handled before
    // the counts are read.
    std::thread([&] { InterstitialAdRelay::Instance().onInterstitialAdClose(PLACEMENT_B, info); }).join();
    EXPECT_EQ(calls.ids.size(), 1u);
    EXPECT_EQ(log.count(tagged("AdManager", "callBackRewardClose")), 1);

    // The next show's close is the only one that runs at the next close.
    sdk.fill(PLACEMENT_B);
    settle();
    CloseCalls later;
    ASSERT_TRUE(manager->hasRewardAd());
    manager->showRewardAd(recorder(later, tagged("AdManager", "callBackRewardClose")));
    ASSERT_TRUE(sdk.close());
    settle();
    EXPECT_EQ(calls.ids.size(), 1u);
    EXPECT_EQ(later.ids, std::vector<std::string>{PLACEMENT_B});
}

// A close callback waits in the wrapper's slot until a close arrives. A show that fails brings no
// close, so the next show has to replace the waiting callback, or both would run at once.
TEST_F(AdManagerTest, SecondShowBeforeTheCloseKeepsOnlyTheSecondCallback) {
    launch();
    sdk.fill(PLACEMENT_A);
    settle();
    ASSERT_TRUE(manager->hasInterAd());

    CloseCalls first, second;
    sdk.showFail(); // the first show never reaches the screen: its close stays in the slot
    manager->showInterstitialAd(recorder(first, tagged("AdManager", "callBackInterstitialClose")));
    settle();
    EXPECT_EQ(log.count(tagged("InterstitialAd", PLACEMENT_A + "onInterstitialAdFailedToShow")), 1);
    EXPECT_EQ(sdk.showing(), "");

    ASSERT_TRUE(manager->hasInterAd());
    manager->showInterstitialAd(recorder(second, tagged("AdManager", "callBackInterstitialClose")));
    settle();
    ASSERT_TRUE(sdk.close());
    settle();

    EXPECT_TRUE(first.ids.empty());
    EXPECT_EQ(second.ids, std::vector<std::string>{PLACEMENT_A});
    EXPECT_EQ(second.managerHandlerLogsBefore[0], 0);
    // One close gives one handler run, although two shows had each set up the slot.
    EXPECT_EQ(log.count(tagged("AdManager", "callBackInterstitialClose")), 1);
}

// There is no launch here, so the show itself brings about the first load. Its callback is not
// kept for when that ad arrives: after the fill, the close reaches just the callback of the second
// show.
TEST_F(AdManagerTest, ShowWithoutAReadyAdStartsALoadAndDropsTheCallback) {
    CloseCalls dropped;
    manager->showRewardAd(recorder(dropped, tagged("AdManager", "callBackRewardClose")));
    settle();
    EXPECT_EQ(sdk.loadRequests(PLACEMENT_B), 1);
    EXPECT_EQ(sdk.showRequests(PLACEMENT_B), 0);

    sdk.fill(PLACEMENT_B);
    settle();
    CloseCalls shown;
    ASSERT_TRUE(manager->hasRewardAd());
    manager->showRewardAd(recorder(shown, tagged("AdManager", "callBackRewardClose")));
    ASSERT_TRUE(sdk.close());
    settle();
    EXPECT_TRUE(dropped.ids.empty());
    EXPECT_EQ(shown.ids, std::vector<std::string>{PLACEMENT_B});
}

TEST_F(AdManagerTest, AFailedLoadEndsLoadingAndTheNextReadyCheckAsksAgain) {
    launch();
    EXPECT_FALSE(manager->hasRewardAd());
    // The request made at launch is still unanswered, so the ready check adds none; after the
    // failure the same check brings the count to 2.
    EXPECT_EQ(sdk.loadRequests(PLACEMENT_B), 1) << "a load is under way";
    ASSERT_TRUE(sdk.fail(PLACEMENT_B));
    settle();
    EXPECT_FALSE(manager->hasRewardAd());
    EXPECT_EQ(sdk.loadRequests(PLACEMENT_B), 2);
}

TEST_F(AdManagerTest, BannerIsShownWhenItLoads) {
    launch();
    EXPECT_EQ(sdk.bannerShowing(), "");
    // Nothing here calls a show; the fill alone must lead to one.
    sdk.fill(PLACEMENT_BANNER);
    settle();
    EXPECT_EQ(sdk.bannerShowing(), PLACEMENT_BANNER);
    EXPECT_EQ(sdk.showRequests(PLACEMENT_BANNER), 1);
}

TEST_F(AdManagerTest, FailedBannerLoadIsNotRetried) {
    launch();
    sdk.fail(PLACEMENT_BANNER);
    // 600 frames are 10 s, in which neither a timer nor the failure handler may ask again.
    run(600);
    EXPECT_EQ(sdk.loadRequests(PLACEMENT_BANNER), 1);
    EXPECT_EQ(sdk.showRequests(PLACEMENT_BANNER), 0);
    EXPECT_EQ(log.count(tagged("BannerAd", PLACEMENT_BANNER + " onAdLoadFail")), 1);
}

TEST_F(AdManagerTest, ShowsCountOnTheMainThread) {
    launch();
    sdk.fill(PLACEMENT_A);
    settle();
    manager->showInterstitialAd([](const std::string&) {});
    // Draining delivers the SDK's callbacks without stepping the engine, so the queued count stays
    // visible as 0 until settle runs a frame.
    sdk.drain();
    // The show was reported; the count waits for the main thread's next frame.
    EXPECT_EQ(log.count(tagged("InterstitialAd", PLACEMENT_A + "onInterstitialAdShow")), 1);
    EXPECT_EQ(DataManager::getInterCount(), 0);
    settle();
    EXPECT_EQ(DataManager::getInterCount(), 1);
}

TEST_F(AdManagerTest, NativePath) {
    manager->removeNativeAd(); // with no wrapper: makes one and loads it
    settle();
    ASSERT_NE(manager->nativeAd(), nullptr);
    EXPECT_EQ(sdk.loadRequests(PLACEMENT_NATIVE), 1);

    std::vector<std::string> clicks;
    manager->showNativeAd(300, [&](const std::string& id) { clicks.push_back(id); });
    EXPECT_EQ(sdk.nativeShowing(), "") << "not ready: only a load";
    EXPECT_EQ(sdk.loadRequests(PLACEMENT_NATIVE), 1) << "the load in flight is not repeated";

    sdk.fill(PLACEMENT_NATIVE);
    settle();
    manager->showNativeAd(300, [&](const std::string& id) { clicks.push_back(id); });
    settle();
    EXPECT_EQ(sdk.nativeShowing(), PLACEMENT_NATIVE);
    ASSERT_NE(sdk.nativeView(), nullptr);
    // This comes to 960 - 300 - 279 = 381, so a larger first argument to showNativeAd gives a
    // smaller y.
    EXPECT_EQ(sdk.nativeView()->config().parent.y, 1920 / 2 - 300 - 558 / 2);
    EXPECT_FALSE(manager->nativeAd()->onAdLoadClick.empty());

    // With a wrapper present, removal takes the view down, empties the click slot and requests the
    // next ad, hence the second load.
    manager->removeNativeAd();
    settle();
    EXPECT_EQ(sdk.nativeShowing(), "");
    EXPECT_TRUE(manager->nativeAd()->onAdLoadClick.empty());
    EXPECT_EQ(sdk.loadRequests(PLACEMENT_NATIVE), 2);
    EXPECT_TRUE(clicks.empty());
}

// Auto mode, as the headless driver runs it.
class AdManagerAutoTest : public AdEngineTest {
protected:
    AdManagerAutoTest() : AdEngineTest(ScriptedAdSdk::Mode::Auto) {}
    void SetUp() override {
        AdEngineTest::SetUp();
        manager = AdManager::Instance();
    }
    AdManager* manager = nullptr;
};

TEST_F(AdManagerAutoTest, RewardRightAfterLaunchIsNotReadyThenIsAndItsCloseArrives) {
    // The first check after this frame starts the load. 58 more frames are about 0.97 s, too early
    // for the fill; another two complete the second.
    run(1);
    EXPECT_FALSE(manager->hasRewardAd());
    EXPECT_EQ(sdk.loadRequests(PLACEMENT_B), 1);
    run(58);
    EXPECT_FALSE(manager->hasRewardAd()) << "fills after 1 s";
    run(2);
    EXPECT_TRUE(manager->hasRewardAd());

    // The SDK comes up meanwhile; the wrapper made before it keeps serving placement B.
    run(150);
    ASSERT_EQ(sdk.initCalls(), 1);
    std::vector<std::string> closes;
    ASSERT_TRUE(manager->hasRewardAd());
    manager->showRewardAd([&](const std::string& id) { closes.push_back(id); });
    // Half a second into the show the ad is still up. The next 31 frames make 61, just over 1 s,
    // by which time it has closed by itself.
    run(30);
    EXPECT_TRUE(sdk.fullScreenAdShowing());
    EXPECT_TRUE(closes.empty());
    run(31);
    EXPECT_FALSE(sdk.fullScreenAdShowing());
    EXPECT_EQ(closes, std::vector<std::string>{PLACEMENT_B});
    // The close started a new load, and 61 frames cover its fill time of 1 s.
    run(61);
    EXPECT_TRUE(manager->hasRewardAd()) << "reloaded after the close";
}

} // namespace
} // namespace km::test
