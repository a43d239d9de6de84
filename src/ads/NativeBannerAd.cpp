/*
 * Loads and shows one native banner and turns the SDK's load, impression and click callbacks into
 * the events inherited from AdWrap. Readiness is tracked here rather than asked of the SDK: loadAd
 * lowers isReady before a request and onAdLoaded raises it. The refresh and close callbacks are
 * just logged. Registration as listener lasts from the constructor to detach, which the destructor
 * calls as well.
 */
#include "ads/NativeBannerAd.h"

#include "framework/LogUtil.h"

namespace km {

NativeBannerAd::NativeBannerAd(std::string id) : adId(std::move(id)) {
    AdSdk::get().setNativeBannerListener(this);
}

NativeBannerAd::~NativeBannerAd() {
    detach();
}

void NativeBannerAd::detach() {
    AdSdk::get().removeNativeBannerListener(this);
}

void NativeBannerAd::loadAd() {
    if (adId.empty() || isAdReady()) return;
    // Must come before the request: lowered afterwards, it could wipe out the answer of a load
    // that finishes before the call returns.
    isReady = false;
    AdSdk::get().loadNativeBanner(adId, {});
    LogUtil::D(TAG, ">>load");
}

void NativeBannerAd::showAd() {
    // The rectangle is fixed and does not follow the screen size; readiness is not checked here,
    // so that is up to the caller.
    AdSdk::get().showNativeBanner(adId, AdRect{0, 100, 414, 200, false},
                                  {{AdSdk::KEY_NATIVE_BANNER_BACKGROUND_COLOR, "#FFFFFF"},
                                   {AdSdk::KEY_NATIVE_BANNER_TITLE_COLOR, "#FF0000"}});
}

bool NativeBannerAd::isAdReady() {
    return isReady.load();
}

void NativeBannerAd::onAdLoaded(const std::string& placementId) {
    LogUtil::D(TAG, placementId + ">>onAdLoaded");
    // Raised before the handlers run, so one that asks isAdReady already gets true.
    isReady = true;
    onAdLoadSuccess.invoke(placementId);
}

void NativeBannerAd::onAdLoadFail(const std::string& placementId, const std::string& code,
                                  const std::string& message) {
    LogUtil::D(TAG, placementId + ">>onAdLoadFail>>code:" + code + ">>>message:" + message);
    onAdLoadError.invoke(placementId, code, message);
}

void NativeBannerAd::onAdImpressed(const std::string& placementId, const AdImpressionInfo&) {
    LogUtil::D(TAG, placementId + ">>onAdImpressed");
    onAdLoadShow.invoke(placementId);
}

void NativeBannerAd::onAdClicked(const std::string& placementId, const AdImpressionInfo&) {
    LogUtil::D(TAG, placementId + ">>onAdClicked");
    onAdLoadClick.invoke(placementId);
}

void NativeBannerAd::onAdAutoRefresh(const std::string& placementId, const AdImpressionInfo&) {
    LogUtil::D(TAG, placementId + ">>onAdAutoRefresh");
}

void NativeBannerAd::onAdAutoRefreshFailure(const std::string& placementId, const std::string&,
                                            const std::string&) {
    LogUtil::D(TAG, placementId + ">>onAdAutoRefreshFailure");
}

void NativeBannerAd::onAdCloseButtonClicked(const std::string& placementId) {
    LogUtil::D(TAG, placementId + ">>onAdCloseButtonClicked");
}

} // namespace km
