/*
 * Loads and shows one banner placement and turns the SDK's banner callbacks into slot calls.
 * loadAd() sends a request, the SDK's answer raises isLoaded and runs the success slot, and
 * showAd() acts once that flag is up. The flag is atomic because it is shared between the main
 * thread and the SDK's.
 */
#include "ads/BannerAd.h"

#include "engine/Engine.h"
#include "framework/LogUtil.h"

namespace km {

BannerAd::BannerAd(std::string id) : adId(std::move(id)) {
    AdSdk::get().setBannerListener(this);
}

// The SDK was given a bare pointer, which has to be withdrawn before the object goes away.
BannerAd::~BannerAd() {
    detach();
}

void BannerAd::detach() {
    AdSdk::get().removeBannerListener(this);
}

// The upper bounds are inclusive: 1280 gives 60, 1281 gives 100, 1920 still gives 100, and 1921
// gives 150.
int BannerAd::bannerHeight(int screenHeight) {
    if (screenHeight <= 1280) return 60;
    if (screenHeight <= 1920) return 100;
    return 150;
}

void BannerAd::loadAd() {
    if (adId.empty() || isAdReady()) return;
    const int height = static_cast<int>(Screen::height());
    LogUtil::D("screen>>>" + std::to_string(height));
    BannerExtras extras;
    extras[AdSdk::KEY_BANNER_SIZE] = AdSize{static_cast<int>(Screen::width()), bannerHeight(height), true};
    // Cleared before the request: a load answered before it returns must not be undone.
    isLoaded = false;
    AdSdk::get().loadBanner(adId, extras);
    LogUtil::D(TAG, "load banner ad >>>" + adId);
}

void BannerAd::showAd() {
    if (isAdReady()) AdSdk::get().showBanner(adId, AdBannerPosition::Bottom);
}

bool BannerAd::isAdReady() {
    return isLoaded.load();
}

void BannerAd::onAdLoad(const std::string& placementId) {
    // Raised before the slot runs, because a success callback may call showAd(), which does
    // nothing while the flag is down.
    isLoaded = true;
    LogUtil::D(TAG, placementId + " onAdLoad");
    onAdLoadSuccess.invoke(placementId);
}

void BannerAd::onAdLoadFail(const std::string& placementId, const std::string& code,
                            const std::string& message) {
    LogUtil::D(TAG, placementId + " onAdLoadFail");
    onAdLoadError.invoke(placementId, code, message);
}

void BannerAd::onAdImpress(const std::string& placementId, const AdImpressionInfo&) {
    LogUtil::D(TAG, placementId + " onAdImpress");
    onAdLoadShow.invoke(placementId);
}

void BannerAd::onAdClick(const std::string& placementId, const AdImpressionInfo&) {
    LogUtil::D(TAG, placementId + " onAdClick");
    onAdLoadClick.invoke(placementId);
}

// Just logged: the success slot is not run, so a refresh does not trigger another showAd().
void BannerAd::onAdAutoRefresh(const std::string& placementId, const AdImpressionInfo&) {
    LogUtil::D(TAG, placementId + " onAdAutoRefresh");
}

void BannerAd::onAdAutoRefreshFail(const std::string& placementId, const std::string&, const std::string&) {
    LogUtil::D(TAG, placementId + " onAdAutoRefreshFail");
}

void BannerAd::onAdClose(const std::string& placementId) {
    LogUtil::D(TAG, placementId + " onAdClose");
    onAdLoadClose.invoke(placementId);
}

void BannerAd::onAdCloseButtonTapped(const std::string& placementId, const AdImpressionInfo&) {
    LogUtil::D(TAG, placementId + " onAdCloseButtonTapped");
}

} // namespace km
