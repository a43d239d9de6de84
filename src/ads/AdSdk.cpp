/*
 * Decides which ad SDK the callers talk to: a do-nothing fallback until install() sets another,
 * then that one. get() looks the pointer up at each call, so callers that fetch the SDK anew move
 * over once it is installed, and they need no null check.
 */
#include "platform/ads.h"

#include <atomic>

namespace km {

namespace {

// Stands in until the app installs an SDK: accepts everything, never fills, never calls back.
class NullAdSdk : public AdSdk {
public:
    // The listener is dropped without an answer, so work waiting for a successful init does not
    // start.
    void init(const std::string&, const std::string&, std::shared_ptr<AdSdkInitListener>) override {}
    void setInterstitialListener(InterstitialListener*) override {}
    void removeInterstitialListener(InterstitialListener*) override {}
    void loadInterstitial(const std::string&, const AdExtras&) override {}
    bool hasInterstitialReady(const std::string&) override { return false; }
    void showInterstitial(const std::string&, const AdExtras&) override {}
    void setRewardedVideoListener(RewardedVideoListener*) override {}
    void removeRewardedVideoListener(RewardedVideoListener*) override {}
    void loadRewardedVideo(const std::string&, const AdExtras&) override {}
    bool hasRewardedVideoReady(const std::string&) override { return false; }
    void showRewardedVideo(const std::string&) override {}
    void setBannerListener(BannerListener*) override {}
    void removeBannerListener(BannerListener*) override {}
    void loadBanner(const std::string&, const BannerExtras&) override {}
    void showBanner(const std::string&, AdBannerPosition) override {}
    void setNativeListener(NativeListener*) override {}
    void removeNativeListener(NativeListener*) override {}
    void setNativeLocalExtras(const std::string&, const AdExtras&) override {}
    void loadNative(const std::string&, const AdExtras&) override {}
    bool hasNativeReady(const std::string&) override { return false; }
    // Builds a real view although nothing will be rendered into it, so the caller gets an object
    // instead of null.
    std::shared_ptr<NativeAdView> createNativeView(const NativeAdConfig& config) override {
        return std::make_shared<NativeAdView>(config);
    }
    void renderNative(const std::string&, const std::shared_ptr<NativeAdView>&) override {}
    void cleanNative(const std::string&, const std::shared_ptr<NativeAdView>&) override {}
    void setNativeBannerListener(NativeBannerListener*) override {}
    void removeNativeBannerListener(NativeBannerListener*) override {}
    void loadNativeBanner(const std::string&, const AdExtras&) override {}
    void showNativeBanner(const std::string&, const AdRect&, const AdExtras&) override {}
};

NullAdSdk gNullSdk;
std::atomic<AdSdk*> gInstalled{nullptr};

} // namespace

AdSdk& AdSdk::get() {
    // Pairs with the release store in install(): a thread that sees the pointer also sees the
    // writes made to the SDK object before it was installed.
    AdSdk* sdk = gInstalled.load(std::memory_order_acquire);
    return sdk ? *sdk : gNullSdk;
}

// Keeps the bare pointer and takes no ownership, so the object must outlive its use on other
// threads. Null brings the fallback back.
void AdSdk::install(AdSdk* sdk) {
    gInstalled.store(sdk, std::memory_order_release);
}

} // namespace km
