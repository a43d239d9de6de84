/*
 * Declares a wrapper with two faces: the game drives it through AdWrap, and the SDK answers
 * through the listener callbacks. Those may come on another thread, so the state both sides share
 * is held in atomics instead of behind a lock.
 */
#pragma once
// One rewarded-video placement, the SDK's rewarded-video listener while it lives.
#include "ads/AdWrap.h"
#include "platform/ads.h"

#include <atomic>
#include <string>
#include <string_view>

namespace km {

class VideoAd : public AdWrap, public RewardedVideoListener {
public:
    static constexpr std::string_view TAG = "VideoAd";

    explicit VideoAd(std::string adId);
    ~VideoAd() override;

    void loadAd() override;
    void showAd() override;
    bool isAdReady() override;
    void detach() override;

    void onRewardedVideoAdLoaded(const std::string& placementId) override;
    void onRewardedVideoAdLoadFail(const std::string& placementId, const std::string& code,
                                   const std::string& message) override;
    void onRewardedVideoAdPlayStart(const std::string& placementId, const AdImpressionInfo& info) override;
    void onRewardedVideoAdPlayEnd(const std::string& placementId, const AdImpressionInfo& info) override;
    void onRewardedVideoAdPlayFail(const std::string& placementId, const std::string& code,
                                   const std::string& message) override;
    // The parameter shares its name with the member below but is a separate value; the definition
    // calls it rewarded.
    void onRewardedVideoAdPlayClosed(const std::string& placementId, bool isReward,
                                     const AdImpressionInfo& info) override;
    void onRewardedVideoAdPlayClicked(const std::string& placementId, const AdImpressionInfo& info) override;
    void onReward(const std::string& placementId, const AdImpressionInfo& info) override;

    const std::string adId;
    // True from the moment loadAd claims the request until the loaded or failed callback; while it
    // is true, further loadAd calls return at once.
    std::atomic<bool> isLoading{false};
    std::atomic<bool> isReward{false}; // the player earned the reward of the current show
};

} // namespace km
