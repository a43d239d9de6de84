/*
 * Declares a banner wrapper that stands between the game, which calls the AdWrap side, and the
 * SDK, which calls the listener side. The two sides meet in isReady, written by a callback and
 * read by isAdReady.
 */
#pragma once
// A native-banner placement, the SDK's native-banner listener while it lives.
#include "ads/AdWrap.h"
#include "platform/ads.h"

#include <atomic>
#include <string>
#include <string_view>

namespace km {

class NativeBannerAd : public AdWrap, public NativeBannerListener {
public:
    static constexpr std::string_view TAG = "NativeBannerAd";

    explicit NativeBannerAd(std::string adId);
    ~NativeBannerAd() override;

    void loadAd() override;
    void showAd() override;
    bool isAdReady() override;
    void detach() override;

    void onAdLoaded(const std::string& placementId) override;
    void onAdLoadFail(const std::string& placementId, const std::string& code,
                      const std::string& message) override;
    void onAdImpressed(const std::string& placementId, const AdImpressionInfo& info) override;
    void onAdClicked(const std::string& placementId, const AdImpressionInfo& info) override;
    void onAdAutoRefresh(const std::string& placementId, const AdImpressionInfo& info) override;
    void onAdAutoRefreshFailure(const std::string& placementId, const std::string& code,
                                const std::string& message) override;
    void onAdCloseButtonClicked(const std::string& placementId) override;

    // Fixed at construction; an empty id makes loadAd return without a request.
    const std::string adId;
    // Atomic so that a callback on another thread can set it while the game reads it, without a
    // lock.
    std::atomic<bool> isReady{false};
};

} // namespace km
