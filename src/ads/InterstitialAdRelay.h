#pragma once
// The SDK takes one interstitial listener; the game has two interstitial placements. The relay
// is that listener and hands each callback to the listener registered for its placement.
#include "platform/ads.h"

#include <map>
#include <mutex>
#include <string>

namespace km {

class InterstitialAdRelay : public InterstitialListener {
public:
    static InterstitialAdRelay& Instance();

    // The first registration for a placement stays.
    void setListener(InterstitialListener* listener, const std::string& placementId);
    // Forgets the listener wherever it is registered; when it returns no callback is running into it.
    void removeListener(InterstitialListener* listener);

    void loadInterstitialAd(const std::string& placementId, const AdExtras& extras);
    bool hasInterstitialAdReady(const std::string& placementId);
    void showInterstitialAd(const std::string& placementId);
    void showInterstitialAd(const std::string& placementId, const AdExtras& extras);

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

private:
    InterstitialAdRelay() = default;
    template <class Call> void forward(const std::string& placementId, Call&& call);

    // Held while a callback is forwarded, so removeListener waits for it. Recursive: a
    // callback may create or drop a wrapper.
    std::recursive_mutex mMutex;
    std::map<std::string, InterstitialListener*> mListeners;
};

} // namespace km
