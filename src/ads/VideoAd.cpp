/*
 * Loads and plays a rewarded video, reports its progress to the statistics, and passes the outcome
 * on through the events inherited from AdWrap. A request raises isLoading, and either load
 * callback lowers it; whether an ad is ready is asked of the SDK each time. During a show, the
 * start callback clears isReward and the reward callback sets it. The load handlers run before the
 * matching statistics event is sent.
 */
#include "ads/VideoAd.h"

#include "analytics/StatisticAdConstant.h"
#include "analytics/StatisticManager.h"
#include "economy/DataManager.h"
#include "framework/LogUtil.h"
#include "framework/ThreadManager.h"

namespace km {

VideoAd::VideoAd(std::string id) : adId(std::move(id)) {
    AdSdk::get().setRewardedVideoListener(this);
}

VideoAd::~VideoAd() {
    detach();
}

void VideoAd::detach() {
    AdSdk::get().removeRewardedVideoListener(this);
}

void VideoAd::loadAd() {
    if (adId.empty() || isLoading.load() || isAdReady()) return;
    // Up before the request, which may be answered before it returns.
    bool idle = false;
    // Of several threads that passed the check above, one wins this exchange and sends the
    // request, so one request is counted as one event.
    if (!isLoading.compare_exchange_strong(idle, true)) return;
    AdSdk::get().loadRewardedVideo(adId, {});
    LogUtil::D(TAG, "load video ad>>>" + adId);
    StatisticManager::Instance().sendEvent(StatisticAdConstant::AD_RV_REQUEST, StatisticEnum::ANALYTICS);
}

void VideoAd::showAd() {
    // With no ad ready the call does nothing and raises no event, so a caller that needs to know
    // checks isAdReady first.
    if (isAdReady()) AdSdk::get().showRewardedVideo(adId);
}

bool VideoAd::isAdReady() {
    return AdSdk::get().hasRewardedVideoReady(adId);
}

void VideoAd::onRewardedVideoAdLoaded(const std::string& placementId) {
    LogUtil::D(TAG, placementId + " onRewardedVideoAdLoaded");
    // Lowered first, so that a handler may start the next load.
    isLoading = false;
    onAdLoadSuccess.invoke(placementId);
    StatisticManager::Instance().sendEvent(StatisticAdConstant::AD_RV_FILL, StatisticEnum::ANALYTICS);
}

void VideoAd::onRewardedVideoAdLoadFail(const std::string& placementId, const std::string& code,
                                        const std::string& message) {
    LogUtil::D(TAG, placementId + " onRewardedVideoAdLoadFail");
    isLoading = false;
    onAdLoadError.invoke(placementId, code, message);
    StatisticManager::Instance().sendEvent(StatisticAdConstant::AD_RV_FILL_FAILED, StatisticEnum::ANALYTICS);
}

void VideoAd::onRewardedVideoAdPlayStart(const std::string& placementId, const AdImpressionInfo& info) {
    LogUtil::D(TAG, placementId + " onRewardedVideoAdPlayStart");
    // Clears what an earlier show earned before this one can earn its own.
    isReward = false;
    // The count lives in the player data, which belongs to the main thread, while this callback
    // may arrive on the SDK's.
    ThreadManager::runOnMainThread([] { DataManager::addRvCount(); });
    StatisticManager::Instance().sendILRD(info);
    // NONE stands for both backends here, unlike the request and fill events, which go to
    // analytics alone.
    StatisticManager::Instance().sendEvent(StatisticAdConstant::AD_RV_SHOW, StatisticEnum::NONE);
}

void VideoAd::onRewardedVideoAdPlayEnd(const std::string& placementId, const AdImpressionInfo&) {
    LogUtil::D(TAG, placementId + " onRewardedVideoAdPlayEnd");
}

void VideoAd::onRewardedVideoAdPlayFail(const std::string& placementId, const std::string&,
                                        const std::string&) {
    LogUtil::D(TAG, placementId + " onRewardedVideoAdPlayFail");
}

void VideoAd::onRewardedVideoAdPlayClosed(const std::string& placementId, bool rewarded,
                                          const AdImpressionInfo&) {
    LogUtil::D(TAG, placementId + " onRewardedVideoAdPlayClosed");
    // Decided by the callback's own argument, not by the isReward member; closing without a reward
    // raises no event.
    if (rewarded) onAdLoadClose.invoke(placementId);
}

void VideoAd::onRewardedVideoAdPlayClicked(const std::string& placementId, const AdImpressionInfo&) {
    LogUtil::D(TAG, placementId + " onRewardedVideoAdPlayClicked");
    onAdLoadClick.invoke(placementId);
}

void VideoAd::onReward(const std::string& placementId, const AdImpressionInfo&) {
    LogUtil::D(TAG, placementId + " onReward");
    isReward = true;
    onAdLoadReward.invoke(placementId);
}

} // namespace km
