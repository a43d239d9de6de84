/*
 * Checks that each kind of wrapper copes with a load that is answered from inside the load call. A
 * special SDK fills the request and waits for delivery before it returns, and the wrapper must
 * then be ready and no longer loading. A wrapper that marked itself as loading only after the
 * request would overwrite that answer and stay stuck.
 */
#include "ads/AdWrap.h"

#include "AdTestSupport.h"
#include "ads/BannerAd.h"
#include "ads/InterstitialAd.h"
#include "ads/NativeAd.h"
#include "ads/VideoAd.h"

#include <functional>
#include <memory>

namespace km::test {
namespace {

// An SDK whose loads are answered, on its thread, before the load call returns: a real
// SDK with the ad in its cache does that.
class AnswersBeforeReturning : public ScriptedAdSdk {
public:
    AnswersBeforeReturning() : ScriptedAdSdk(Mode::Manual) {}
    void loadInterstitial(const std::string& id, const AdExtras& extras) override {
        // The request is registered first, so that the fill has something to answer.
        ScriptedAdSdk::loadInterstitial(id, extras);
        answer(id);
    }
    void loadRewardedVideo(const std::string& id, const AdExtras& extras) override {
        ScriptedAdSdk::loadRewardedVideo(id, extras);
        answer(id);
    }
    void loadBanner(const std::string& id, const BannerExtras& extras) override {
        ScriptedAdSdk::loadBanner(id, extras);
        answer(id);
    }
    void loadNative(const std::string& id, const AdExtras& extras) override {
        ScriptedAdSdk::loadNative(id, extras);
        answer(id);
    }

private:
    void answer(const std::string& id) {
        fill(id);
        // Waits until the callback has run on the SDK's thread while the wrapper is still inside
        // its load call. A lock held across the request and also needed by the callback would hang
        // here.
        drain();
    }
};

using AdWrapTest = AdEngineTest;

TEST_F(AdWrapTest, LoadAnsweredBeforeTheRequestReturnsLeavesTheWrapperUsable) {
    AnswersBeforeReturning fast;
    AdSdk::install(&fast);
    struct Case {
        const char* name;
        std::string placement;
        std::function<std::unique_ptr<AdWrap>()> make;
        // Each row casts to its own type to read the flag; the banner's row uses the opposite of
        // isLoaded.
        std::function<bool(AdWrap&)> stillLoading;
    };
    const std::vector<Case> cases = {
        {"InterstitialAd", PLACEMENT_A, [] { return std::make_unique<InterstitialAd>(PLACEMENT_A); },
         [](AdWrap& ad) { return static_cast<InterstitialAd&>(ad).isLoading.load(); }},
        {"VideoAd", PLACEMENT_REWARD, [] { return std::make_unique<VideoAd>(PLACEMENT_REWARD); },
         [](AdWrap& ad) { return static_cast<VideoAd&>(ad).isLoading.load(); }},
        {"NativeAd", PLACEMENT_NATIVE, [] { return std::make_unique<NativeAd>(PLACEMENT_NATIVE); },
         [](AdWrap& ad) { return static_cast<NativeAd&>(ad).isLoading.load(); }},
        {"BannerAd", PLACEMENT_BANNER, [] { return std::make_unique<BannerAd>(PLACEMENT_BANNER); },
         [](AdWrap& ad) { return !static_cast<BannerAd&>(ad).isLoaded.load(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<AdWrap> ad = c.make();
        ad->loadAd();
        EXPECT_FALSE(c.stillLoading(*ad));
        EXPECT_TRUE(ad->isAdReady());
        ad.reset();
    }
    // Nothing may still be in flight when the local SDK goes out of scope, and the fixture's SDK
    // must be back in place for TearDown.
    fast.drain();
    AdSdk::install(&sdk);
}

} // namespace
} // namespace km::test
