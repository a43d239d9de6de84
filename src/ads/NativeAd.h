#pragma once
// The native placement: an ad drawn by the SDK into a view laid out around the screen's
// centre. The SDK's native listener while it lives.
#include "ads/AdWrap.h"
#include "platform/ads.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace km {

class NativeAd : public NativeAdWrap, public NativeListener {
public:
    static constexpr std::string_view TAG = "NativeAd";

    explicit NativeAd(std::string adId);
    ~NativeAd() override;

    void loadAd() override;
    void showAd() override {} // shown with showNativeAd
    bool isAdReady() override;
    void detach() override;
    void showNativeAd(int height) override;
    void removeAd() override;
    // Layout for the current screen, centred `shift` pixels above its centre line.
    NativeAdConfig getNativeConfig(int shift) const;

    void onAdLoaded(const std::string& placementId) override;
    void onAdLoadFail(const std::string& placementId, const std::string& code,
                      const std::string& message) override;
    void onAdImpressed(const std::string& placementId, const AdImpressionInfo& info) override;
    void onAdClicked(const std::string& placementId, const AdImpressionInfo& info) override;
    void onAdVideoStart(const std::string& placementId) override;
    void onAdVideoEnd(const std::string& placementId) override;
    void onAdVideoProgress(const std::string& placementId, int percent) override;
    void onAdCloseButtonClicked(const std::string& placementId, const AdImpressionInfo& info) override;

    const int adWidth = 896;
    const int adHeight = 558;
    const std::string adId;
    std::shared_ptr<NativeAdView> mNativeAdView; // main thread
    std::atomic<bool> isLoading{false};
};

} // namespace km
