#pragma once
// The ad-mediation SDK: initialisation, interstitial, rewarded-video, banner, native and
// native-banner formats. Every listener callback may arrive on a thread of the SDK's own.
// Operations may be called from any thread, including from inside a callback.
//
// Listeners are not owned. A format has one listener at a time; setting one replaces the
// previous. The remove operations forget a listener if it is the current one, and once they
// return no callback is running into it, so a listener may be destroyed right after.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace km {

// The SDK's impression record as the game reads it.
struct AdImpressionInfo {
    int network_firm_id = 0; // the ad network that served the ad
    std::string adsource_id;
    int adsource_index = 0; // priority of the ad source
    std::string id;         // of the impression
    double publisher_revenue = 0;
    std::string currency;
    std::string adunit_id; // the placement id
    std::string adunit_format;
    std::string precision;
    std::string network_placement_id;
    int segment_id = 0;
    std::string
        view_id; // the network's own id of this view (our server's house ads); empty when it keeps none
};

using AdExtras = std::map<std::string, std::string>;

// A full-screen show's extra naming what its rewarded view pays for, for a network that verifies
// views itself: told as the view starts, so the network never weighs it for the other use.
inline constexpr const char* AD_EXTRA_USE = "use";
inline constexpr const char* AD_USE_ENVELOPE = "envelope"; // also when the extra is absent
inline constexpr const char* AD_USE_REVIVAL = "revival";

struct AdSize {
    int width = 0;
    int height = 0;
    bool usesPixel = false;
};
using BannerExtras = std::map<std::string, std::variant<std::string, int, AdSize>>;

enum class AdBannerPosition { Top, Bottom };

struct AdRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool usesPixel = false;
};

// One element of a native ad's layout.
struct NativeAdElement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::string backgroundColor;
    std::string textColor;
    int textSize = 0;
    bool usesPixel = false;
};

struct NativeAdConfig {
    NativeAdElement parent; // the whole ad
    NativeAdElement appIcon;
    NativeAdElement mainImage;
    NativeAdElement title;
    NativeAdElement desc;
    NativeAdElement adLogo;
    NativeAdElement cta; // call-to-action button
};

// A native ad's view on screen, made from a layout.
class NativeAdView {
public:
    explicit NativeAdView(NativeAdConfig config) : mConfig(std::move(config)) {}
    const NativeAdConfig& config() const { return mConfig; }

private:
    NativeAdConfig mConfig;
};

class AdSdkInitListener {
public:
    virtual ~AdSdkInitListener() = default;
    virtual void initSuccess() = 0;
    virtual void initFail(const std::string& message) = 0;
};

class InterstitialListener {
public:
    virtual ~InterstitialListener() = default;
    virtual void onInterstitialAdLoad(const std::string& placementId) = 0;
    virtual void onInterstitialAdLoadFail(const std::string& placementId, const std::string& code,
                                          const std::string& message) = 0;
    virtual void onInterstitialAdShow(const std::string& placementId, const AdImpressionInfo& info) = 0;
    virtual void onInterstitialAdFailedToShow(const std::string& placementId) = 0;
    virtual void onInterstitialAdClose(const std::string& placementId, const AdImpressionInfo& info) = 0;
    virtual void onInterstitialAdClick(const std::string& placementId, const AdImpressionInfo& info) = 0;
    virtual void onInterstitialAdStartPlayingVideo(const std::string& placementId,
                                                   const AdImpressionInfo& info) = 0;
    virtual void onInterstitialAdEndPlayingVideo(const std::string& placementId,
                                                 const AdImpressionInfo& info) = 0;
    virtual void onInterstitialAdFailedToPlayVideo(const std::string& placementId, const std::string& code,
                                                   const std::string& message) = 0;
};

class RewardedVideoListener {
public:
    virtual ~RewardedVideoListener() = default;
    virtual void onRewardedVideoAdLoaded(const std::string& placementId) = 0;
    virtual void onRewardedVideoAdLoadFail(const std::string& placementId, const std::string& code,
                                           const std::string& message) = 0;
    virtual void onRewardedVideoAdPlayStart(const std::string& placementId, const AdImpressionInfo& info) = 0;
    virtual void onRewardedVideoAdPlayEnd(const std::string& placementId, const AdImpressionInfo& info) = 0;
    virtual void onRewardedVideoAdPlayFail(const std::string& placementId, const std::string& code,
                                           const std::string& message) = 0;
    // isReward: the player earned the reward of this show.
    virtual void onRewardedVideoAdPlayClosed(const std::string& placementId, bool isReward,
                                             const AdImpressionInfo& info) = 0;
    virtual void onRewardedVideoAdPlayClicked(const std::string& placementId,
                                              const AdImpressionInfo& info) = 0;
    virtual void onReward(const std::string& placementId, const AdImpressionInfo& info) = 0;
};

class BannerListener {
public:
    virtual ~BannerListener() = default;
    virtual void onAdLoad(const std::string& placementId) = 0;
    virtual void onAdLoadFail(const std::string& placementId, const std::string& code,
                              const std::string& message) = 0;
    virtual void onAdImpress(const std::string& placementId, const AdImpressionInfo& info) = 0;
    virtual void onAdClick(const std::string& placementId, const AdImpressionInfo& info) = 0;
    virtual void onAdAutoRefresh(const std::string& placementId, const AdImpressionInfo& info) = 0;
    virtual void onAdAutoRefreshFail(const std::string& placementId, const std::string& code,
                                     const std::string& message) = 0;
    virtual void onAdClose(const std::string& placementId) = 0;
    virtual void onAdCloseButtonTapped(const std::string& placementId, const AdImpressionInfo& info) = 0;
};

class NativeListener {
public:
    virtual ~NativeListener() = default;
    virtual void onAdLoaded(const std::string& placementId) = 0;
    virtual void onAdLoadFail(const std::string& placementId, const std::string& code,
                              const std::string& message) = 0;
    virtual void onAdImpressed(const std::string& placementId, const AdImpressionInfo& info) = 0;
    virtual void onAdClicked(const std::string& placementId, const AdImpressionInfo& info) = 0;
    virtual void onAdVideoStart(const std::string& placementId) = 0;
    virtual void onAdVideoEnd(const std::string& placementId) = 0;
    virtual void onAdVideoProgress(const std::string& placementId, int percent) = 0;
    virtual void onAdCloseButtonClicked(const std::string& placementId, const AdImpressionInfo& info) = 0;
};

class NativeBannerListener {
public:
    virtual ~NativeBannerListener() = default;
    virtual void onAdLoaded(const std::string& placementId) = 0;
    virtual void onAdLoadFail(const std::string& placementId, const std::string& code,
                              const std::string& message) = 0;
    virtual void onAdImpressed(const std::string& placementId, const AdImpressionInfo& info) = 0;
    virtual void onAdClicked(const std::string& placementId, const AdImpressionInfo& info) = 0;
    virtual void onAdAutoRefresh(const std::string& placementId, const AdImpressionInfo& info) = 0;
    virtual void onAdAutoRefreshFailure(const std::string& placementId, const std::string& code,
                                        const std::string& message) = 0;
    virtual void onAdCloseButtonClicked(const std::string& placementId) = 0;
};

class AdSdk {
public:
    // Keys of the extras maps.
    static constexpr const char* KEY_BANNER_SIZE = "banner_ad_size";
    static constexpr const char* KEY_NATIVE_BANNER_BACKGROUND_COLOR = "native_banner_background_color";
    static constexpr const char* KEY_NATIVE_BANNER_TITLE_COLOR = "native_banner_title_color";

    virtual ~AdSdk() = default;

    // The SDK keeps the listener until it has reported.
    virtual void init(const std::string& appId, const std::string& appKey,
                      std::shared_ptr<AdSdkInitListener> listener) = 0;

    virtual void setInterstitialListener(InterstitialListener* listener) = 0;
    virtual void removeInterstitialListener(InterstitialListener* listener) = 0;
    virtual void loadInterstitial(const std::string& placementId, const AdExtras& extras) = 0;
    virtual bool hasInterstitialReady(const std::string& placementId) = 0;
    virtual void showInterstitial(const std::string& placementId, const AdExtras& extras) = 0;

    virtual void setRewardedVideoListener(RewardedVideoListener* listener) = 0;
    virtual void removeRewardedVideoListener(RewardedVideoListener* listener) = 0;
    virtual void loadRewardedVideo(const std::string& placementId, const AdExtras& extras) = 0;
    virtual bool hasRewardedVideoReady(const std::string& placementId) = 0;
    virtual void showRewardedVideo(const std::string& placementId) = 0;

    virtual void setBannerListener(BannerListener* listener) = 0;
    virtual void removeBannerListener(BannerListener* listener) = 0;
    virtual void loadBanner(const std::string& placementId, const BannerExtras& extras) = 0;
    virtual void showBanner(const std::string& placementId, AdBannerPosition position) = 0;

    virtual void setNativeListener(NativeListener* listener) = 0;
    virtual void removeNativeListener(NativeListener* listener) = 0;
    virtual void setNativeLocalExtras(const std::string& placementId, const AdExtras& extras) = 0;
    virtual void loadNative(const std::string& placementId, const AdExtras& extras) = 0;
    virtual bool hasNativeReady(const std::string& placementId) = 0;
    virtual std::shared_ptr<NativeAdView> createNativeView(const NativeAdConfig& config) = 0;
    virtual void renderNative(const std::string& placementId, const std::shared_ptr<NativeAdView>& view) = 0;
    virtual void cleanNative(const std::string& placementId, const std::shared_ptr<NativeAdView>& view) = 0;

    virtual void setNativeBannerListener(NativeBannerListener* listener) = 0;
    virtual void removeNativeBannerListener(NativeBannerListener* listener) = 0;
    virtual void loadNativeBanner(const std::string& placementId, const AdExtras& extras) = 0;
    virtual void showNativeBanner(const std::string& placementId, const AdRect& rect,
                                  const AdExtras& extras) = 0;

    // The SDK the game uses; one that never fills until the app installs its own. Callable
    // from any thread; install before any ad is asked for.
    static AdSdk& get();
    static void install(AdSdk* sdk); // not owned; nullptr goes back to the one that never fills
};

} // namespace km
