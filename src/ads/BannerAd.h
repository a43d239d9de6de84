#pragma once
// The banner placement, as wide as the screen at its bottom; the SDK's banner listener while
// it lives. A loaded banner stays loaded.
#include "ads/AdWrap.h"
#include "platform/ads.h"

#include <atomic>
#include <string>
#include <string_view>

namespace km {

class BannerAd : public AdWrap, public BannerListener {
public:
    static constexpr std::string_view TAG = "BannerAd";

    explicit BannerAd(std::string adId);
    ~BannerAd() override;

    // Banner height in pixels for a screen `screenHeight` pixels high.
    static int bannerHeight(int screenHeight);

    void loadAd() override;
    void showAd() override;
    bool isAdReady() override;
    void detach() override;

    void onAdLoad(const std::string& placementId) override;
    void onAdLoadFail(const std::string& placementId, const std::string& code,
                      const std::string& message) override;
    void onAdImpress(const std::string& placementId, const AdImpressionInfo& info) override;
    void onAdClick(const std::string& placementId, const AdImpressionInfo& info) override;
    void onAdAutoRefresh(const std::string& placementId, const AdImpressionInfo& info) override;
    void onAdAutoRefreshFail(const std::string& placementId, const std::string& code,
                             const std::string& message) override;
    void onAdClose(const std::string& placementId) override;
    void onAdCloseButtonTapped(const std::string& placementId, const AdImpressionInfo& info) override;

    const std::string adId;
    std::atomic<bool> isLoaded{false};
};

} // namespace km
