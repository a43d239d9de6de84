/*
 * Requests a native ad, lays out its view around the middle of the screen, and passes the SDK's
 * load, impression and click callbacks on to the events inherited from the wrapper. The object
 * registers itself as the native listener when built and leaves through detach, which the
 * destructor runs too. isLoading spans the time from a request to its success or failure callback
 * and holds back a second request meanwhile. A shown view stays in mNativeAdView until removeAd
 * hands it back.
 */
#include "ads/NativeAd.h"

#include "engine/Engine.h"
#include "framework/LogUtil.h"
#include "platform/log.h"

namespace km {

NativeAd::NativeAd(std::string id) : adId(std::move(id)) {
    AdSdk::get().setNativeListener(this);
}

NativeAd::~NativeAd() {
    detach();
}

void NativeAd::detach() {
    AdSdk::get().removeNativeListener(this);
}

void NativeAd::loadAd() {
    if (adId.empty() || isLoading.load() || isAdReady()) return;
    bool idle = false;
    // Two threads may both pass the check above; the exchange lets just one of them turn false
    // into true, and the other leaves without a request.
    if (!isLoading.compare_exchange_strong(idle, true)) return;
    AdSdk::get().setNativeLocalExtras(adId, {{"gdtad_width", "-1"},
                                             {"gdtad_height", "-1"},
                                             {"tt_image_width", std::to_string(adWidth)},
                                             {"tt_image_height", std::to_string(adHeight)}});
    AdSdk::get().loadNative(adId, {});
}

bool NativeAd::isAdReady() {
    return AdSdk::get().hasNativeReady(adId);
}

void NativeAd::showNativeAd(int height) {
    // The height goes in as the layout's shift, so a larger one moves the view up. The pointer is
    // kept because removeAd must clean this same view.
    mNativeAdView = AdSdk::get().createNativeView(getNativeConfig(height));
    // Straight to the platform log, whatever the debug switch says.
    Log::info("Developer renderAdToScene--->");
    AdSdk::get().renderNative(adId, mNativeAdView);
}

void NativeAd::removeAd() {
    // A repeated call ends here, since the reset below has emptied the pointer.
    if (!mNativeAdView || adId.empty()) return;
    AdSdk::get().cleanNative(adId, mNativeAdView);
    mNativeAdView.reset();
}

NativeAdConfig NativeAd::getNativeConfig(int shift) const {
    const int w = static_cast<int>(Screen::width());
    const int h = static_cast<int>(Screen::height());
    auto element = [](int x, int y, int width, int height, const char* background, const char* text,
                      int size) {
        return NativeAdElement{x, y, width, height, background, text, size, false};
    };
    NativeAdConfig config;
    // Only this frame depends on the screen and the shift. On a 1080 by 1920 screen with a shift
    // of 100, x is (1080 - 896) / 2 = 92 and y is 960 - 100 - 279 = 581.
    config.parent =
        element((w - adWidth) / 2, h / 2 - shift - adHeight / 2, adWidth, adHeight, "#ffffff", "#000000", 17);
    config.appIcon = element(0, 100, 180, 150, "#ffffff", "#000000", 17);
    config.mainImage = element(180, 20, 700, 290, "#ffffff", "#000000", 17);
    config.title = element(0, 300, 180, 150, "#ffffff", "#000000", 12);
    config.desc = element(180, 300, 700, 140, "#ffffff", "#777777", 10);
    config.adLogo = element(0, 0, 90, 60, "#ffffff", "#000000", 17);
    config.cta = element(0, 450, 900, 150, "#ff21bcab", "#ffffff", 17);
    return config;
}

void NativeAd::onAdLoaded(const std::string& placementId) {
    LogUtil::D(TAG, placementId + ">>onAdLoaded");
    // Lowered before the handlers run, so one that calls loadAd again is not turned back by the
    // flag.
    isLoading = false;
    onAdLoadSuccess.invoke(placementId);
}

void NativeAd::onAdLoadFail(const std::string& placementId, const std::string& code,
                            const std::string& message) {
    LogUtil::D(TAG, placementId + ">>onAdLoadFail>>code:" + code + ">>>message:" + message);
    isLoading = false;
    onAdLoadError.invoke(placementId, code, message);
}

void NativeAd::onAdImpressed(const std::string& placementId, const AdImpressionInfo&) {
    LogUtil::D(TAG, placementId + ">>onAdImpressed");
    onAdLoadShow.invoke(placementId);
}

void NativeAd::onAdClicked(const std::string& placementId, const AdImpressionInfo&) {
    LogUtil::D(TAG, placementId + ">>onAdClicked");
    onAdLoadClick.invoke(placementId);
}

void NativeAd::onAdVideoStart(const std::string& placementId) {
    LogUtil::D(TAG, placementId + ">>onAdVideoStart");
}

void NativeAd::onAdVideoEnd(const std::string& placementId) {
    LogUtil::D(TAG, placementId + ">>onAdVideoEnd");
}

void NativeAd::onAdVideoProgress(const std::string& placementId, int) {
    LogUtil::D(TAG, placementId + ">>onAdVideoProgress");
}

void NativeAd::onAdCloseButtonClicked(const std::string& placementId, const AdImpressionInfo&) {
    LogUtil::D(TAG, placementId + ">>onAdCloseButtonClicked");
}

} // namespace km
