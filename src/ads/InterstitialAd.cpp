/*
 * Carries one interstitial placement from request to close. loadAd lets a single request through
 * at a time and sends it to the relay; the SDK's answer comes back through the relay to the
 * onInterstitialAd methods, which update the shared state, run the matching callback slot and
 * report events. Requests and callbacks may run on different threads, so the loading flag is
 * atomic and the closed view's id sits behind a mutex. The object is registered with the relay
 * from construction until detach.
 */
#include "ads/InterstitialAd.h"

#include "ads/InterstitialAdRelay.h"
#include "analytics/StatisticAdConstant.h"
#include "analytics/StatisticManager.h"
#include "economy/DataManager.h"
#include "framework/LogUtil.h"
#include "framework/ThreadManager.h"

namespace km {

InterstitialAd::InterstitialAd(std::string id) : adId(std::move(id)) {
    // Registers with the member, since `id` has been moved from by now. The relay keeps the first
    // listener of a placement, so a second wrapper for the same id would get no callbacks while
    // the first is registered.
    InterstitialAdRelay::Instance().setListener(this, adId);
}

InterstitialAd::~InterstitialAd() {
    // Must happen here, while the slots and the mutex still exist: removeListener waits for a
    // running callback, and none can enter afterwards. Calling detach earlier as well does no
    // harm.
    detach();
}

void InterstitialAd::detach() {
    InterstitialAdRelay::Instance().removeListener(this);
}

void InterstitialAd::loadAd() {
    // Nothing to ask for without an id, while a request is unanswered, or while an ad is already
    // waiting to be shown.
    if (adId.empty() || isLoading.load() || isAdReady()) return;
    // The flag goes up before the request: the answer may arrive on the SDK thread before
    // the request returns, and must find it up to clear it.
    bool idle = false;
    // Two threads can both pass the check above; the exchange lets just one of them go on to the
    // request.
    if (!isLoading.compare_exchange_strong(idle, true)) return;
    InterstitialAdRelay::Instance().loadInterstitialAd(adId, {});
    LogUtil::D(TAG, "load>>>" + adId);
    StatisticManager::Instance().sendEvent(std::string(StatisticAdConstant::AD_INTER_REQUEST) + "_" + adId,
                                           StatisticEnum::ANALYTICS);
}

void InterstitialAd::showAd() {
    if (isAdReady()) InterstitialAdRelay::Instance().showInterstitialAd(adId);
}

void InterstitialAd::showAdWith(const AdExtras& extras) {
    if (isAdReady()) InterstitialAdRelay::Instance().showInterstitialAd(adId, extras);
}

bool InterstitialAd::isAdReady() {
    return InterstitialAdRelay::Instance().hasInterstitialAdReady(adId);
}

void InterstitialAd::onInterstitialAdLoad(const std::string& placementId) {
    LogUtil::D(TAG, placementId + "onInterstitialAdLoad");
    // Cleared before the slot runs, so that a callback calling loadAd is not turned away by a
    // request that has already ended.
    isLoading = false;
    onAdLoadSuccess.invoke(placementId);
    StatisticManager::Instance().sendEvent(
        std::string(StatisticAdConstant::AD_INTER_FILL) + "_" + placementId, StatisticEnum::ANALYTICS);
}

void InterstitialAd::onInterstitialAdLoadFail(const std::string& placementId, const std::string& code,
                                              const std::string& message) {
    LogUtil::D(TAG, placementId + "onInterstitialAdLoadFail>>>code==" + code + ">>>message=" + message);
    // A failed load ends the request too; with the flag left up, loadAd would return early from
    // then on.
    isLoading = false;
    onAdLoadError.invoke(placementId, code, message);
    StatisticManager::Instance().sendEvent(
        std::string(StatisticAdConstant::AD_INTER_FILL_FAILED) + "_" + placementId, StatisticEnum::ANALYTICS);
}

void InterstitialAd::onInterstitialAdShow(const std::string& placementId, const AdImpressionInfo& info) {
    LogUtil::D(TAG, placementId + "onInterstitialAdShow");
    onAdLoadShow.invoke(placementId);
    // The player data store belongs to the main thread.
    ThreadManager::runOnMainThread([] { DataManager::addInterCount(); });
    // Reports the impression's revenue; the show event that follows goes to both backends, while
    // request and fill events go to analytics alone.
    StatisticManager::Instance().sendILRD(info);
    StatisticManager::Instance().sendEvent(
        std::string(StatisticAdConstant::AD_INTER_SHOW) + "_" + placementId, StatisticEnum::NONE);
}

void InterstitialAd::onInterstitialAdFailedToShow(const std::string& placementId) {
    LogUtil::D(TAG, placementId + "onInterstitialAdFailedToShow");
}

void InterstitialAd::onInterstitialAdClose(const std::string& placementId, const AdImpressionInfo& info) {
    LogUtil::D(TAG, placementId + "onInterstitialAdClose");
    {
        // Stored before the slot runs, so a close callback asking closedView gets the view that
        // just closed. The lock ends with this block because closedView takes the same
        // non-recursive mutex and would deadlock inside the callback.
        std::lock_guard<std::mutex> lock(mViewMutex);
        mClosedView = info.view_id;
    }
    onAdLoadClose.invoke(placementId);
}

std::string InterstitialAd::closedView() const {
    std::lock_guard<std::mutex> lock(mViewMutex);
    return mClosedView;
}

void InterstitialAd::onInterstitialAdClick(const std::string& placementId, const AdImpressionInfo&) {
    LogUtil::D(TAG, placementId + "onInterstitialAdClick");
    onAdLoadClick.invoke(placementId);
}

void InterstitialAd::onInterstitialAdStartPlayingVideo(const std::string& placementId,
                                                       const AdImpressionInfo&) {
    LogUtil::D(TAG, placementId + "onInterstitialAdStartPlayingVideo");
}

void InterstitialAd::onInterstitialAdEndPlayingVideo(const std::string& placementId,
                                                     const AdImpressionInfo&) {
    LogUtil::D(TAG, placementId + "onInterstitialAdEndPlayingVideo");
}

void InterstitialAd::onInterstitialAdFailedToPlayVideo(const std::string& placementId, const std::string&,
                                                       const std::string&) {
    LogUtil::D(TAG, placementId + "onInterstitialAdFailedToPlayVideo");
}

} // namespace km
