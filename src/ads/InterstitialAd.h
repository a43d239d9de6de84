/*
 * Joins two interfaces: the ad manager drives it as an AdWrap, and the relay calls it as an
 * InterstitialListener. Requests go out through the first, and answers come in through the second
 * and leave by the inherited callback slots.
 */
#pragma once
// One interstitial placement. Reaches the SDK through the relay, which hands it the
// callbacks of its placement.
#include "ads/AdWrap.h"
#include "platform/ads.h"

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

namespace km {

class InterstitialAd : public AdWrap, public InterstitialListener {
public:
    static constexpr std::string_view TAG = "InterstitialAd";

    explicit InterstitialAd(std::string adId);
    ~InterstitialAd() override;

    void loadAd() override;
    void showAd() override;
    void showAdWith(const AdExtras& extras) override;
    bool isAdReady() override;
    // Also run by the destructor. Once it returns, the relay no longer calls this object, so later
    // loads and shows go unanswered here.
    void detach() override;

    // The relay holds its own lock while it runs these, so a slow callback delays removeListener
    // on another thread.
    void onInterstitialAdLoad(const std::string& placementId) override;
    void onInterstitialAdLoadFail(const std::string& placementId, const std::string& code,
                                  const std::string& message) override;
    void onInterstitialAdShow(const std::string& placementId, const AdImpressionInfo& info) override;
    void onInterstitialAdFailedToShow(const std::string& placementId) override;
    void onInterstitialAdClose(const std::string& placementId, const AdImpressionInfo& info) override;
    void onInterstitialAdClick(const std::string& placementId, const AdImpressionInfo& info) override;
    void onInterstitialAdStartPlayingVideo(const std::string& placementId,
                                           const AdImpressionInfo& info) override;
    void onInterstitialAdEndPlayingVideo(const std::string& placementId,
                                         const AdImpressionInfo& info) override;
    void onInterstitialAdFailedToPlayVideo(const std::string& placementId, const std::string& code,
                                           const std::string& message) override;

    std::string closedView() const override;

    // Const, so both threads may read it without a lock.
    const std::string adId;
    // True from the request until its success or failure arrives; it says nothing about an ad
    // being ready, which isAdReady asks the relay.
    std::atomic<bool> isLoading{false};

private:
    // Guards mClosedView, which is written as an ad closes and may be read from any thread.
    mutable std::mutex mViewMutex;
    // Empty until the first close, then replaced at each one.
    std::string mClosedView;
};

} // namespace km
