#pragma once
// Our ad SDK stand-ins' common core: placements that load, fill, show and close, every
// callback delivered on a worker thread of the stand-in's own, as a real SDK's would, or,
// where there are no threads (the browser page), polled: delivered on the ticking thread at
// the end of each tick(). Time comes from tick(); the stand-in never reads a clock.
//
// Limitations: one full-screen ad (interstitial or rewarded video) at a time, one banner,
// one native view; no auto-refresh; clicks only when asked for.
#include "platform/ads.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace km {

class StandInAdSdk : public AdSdk {
public:
    enum class Format { Interstitial, RewardedVideo, Banner, Native, NativeBanner };
    enum class Delivery { Worker, Polled };

    // When things happen on their own; nullopt: only when told.
    struct Timing {
        std::optional<double> fillDelay;  // from load request to fill
        std::optional<double> closeAfter; // from show to close
        std::optional<double> countdown;  // from show until the reward is earned and closing is allowed
        bool closeNeedsCountdown = false;
    };

    ~StandInAdSdk() override; // undelivered callbacks are dropped

    void init(const std::string& appId, const std::string& appKey,
              std::shared_ptr<AdSdkInitListener> listener) override;

    void setInterstitialListener(InterstitialListener* listener) override;
    void removeInterstitialListener(InterstitialListener* listener) override;
    void loadInterstitial(const std::string& placementId, const AdExtras& extras) override;
    bool hasInterstitialReady(const std::string& placementId) override;
    void showInterstitial(const std::string& placementId, const AdExtras& extras) override;

    void setRewardedVideoListener(RewardedVideoListener* listener) override;
    void removeRewardedVideoListener(RewardedVideoListener* listener) override;
    void loadRewardedVideo(const std::string& placementId, const AdExtras& extras) override;
    bool hasRewardedVideoReady(const std::string& placementId) override;
    void showRewardedVideo(const std::string& placementId) override;

    void setBannerListener(BannerListener* listener) override;
    void removeBannerListener(BannerListener* listener) override;
    void loadBanner(const std::string& placementId, const BannerExtras& extras) override;
    void showBanner(const std::string& placementId, AdBannerPosition position) override;

    void setNativeListener(NativeListener* listener) override;
    void removeNativeListener(NativeListener* listener) override;
    void setNativeLocalExtras(const std::string& placementId, const AdExtras& extras) override;
    void loadNative(const std::string& placementId, const AdExtras& extras) override;
    bool hasNativeReady(const std::string& placementId) override;
    std::shared_ptr<NativeAdView> createNativeView(const NativeAdConfig& config) override;
    void renderNative(const std::string& placementId, const std::shared_ptr<NativeAdView>& view) override;
    void cleanNative(const std::string& placementId, const std::shared_ptr<NativeAdView>& view) override;

    void setNativeBannerListener(NativeBannerListener* listener) override;
    void removeNativeBannerListener(NativeBannerListener* listener) override;
    void loadNativeBanner(const std::string& placementId, const AdExtras& extras) override;
    void showNativeBanner(const std::string& placementId, const AdRect& rect,
                          const AdExtras& extras) override;

    // Advances the stand-in's time by the frame's seconds. Call it every frame, also those the
    // game skips while a full-screen ad covers it, or that ad never closes.
    void tick(double seconds);

    // The placement of the full-screen ad on screen, or empty.
    std::string showing() const;
    bool fullScreenAdShowing() const;
    // Placements with a filled ad that has not been shown yet (a loaded banner stays), sorted.
    std::vector<std::string> readyPlacements() const;
    // The banner placement shown in the bottom strip, or empty.
    std::string bannerShowing() const;
    std::string nativeShowing() const;
    // The view of the native ad on screen, or none.
    std::shared_ptr<NativeAdView> nativeView() const;
    // Seconds until the full-screen ad's countdown ends; 0 when it has, or when none shows.
    double secondsLeft() const;

    // Reports a click on the full-screen ad. False when none shows.
    bool click();

    // Blocks until the worker has delivered every callback queued so far and those they
    // queued in turn (polled: delivers them here). Not from a callback.
    void drain();

    // What the game asked of the stand-in, for tests and the driver's state line.
    int loadRequests(const std::string& placementId) const;
    int showRequests(const std::string& placementId) const;
    std::optional<BannerExtras> bannerExtras(const std::string& placementId) const;
    std::optional<AdExtras> localExtras(const std::string& placementId) const;
    int initCalls() const;
    std::string initAppId() const;
    bool initKeyIs(const std::string& appKey) const; // the key itself is not handed out

protected:
    StandInAdSdk(std::string network, int networkFirmId, Timing timing, Delivery delivery = Delivery::Worker);

    // Also re-times what is pending or on screen from now.
    void setTiming(Timing timing);
    Timing timing() const;
    bool fillPending(const std::string& placementId);
    bool fillAllPending();
    bool failPending(const std::string& placementId, const std::string& code, const std::string& message);
    // Closes the full-screen ad; a rewarded video reports the reward first when `rewarded`
    // and it has not yet. False when none shows, or its countdown still runs and must end first.
    bool closeShowing(bool rewarded);
    void armShowFailure();
    void armInitFailure(std::string message);
    void setRevenue(double revenue);

private:
    struct Placement {
        Format format = Format::Interstitial;
        bool pending = false;
        std::optional<double> fillAt;
        bool ready = false;
        int loadRequests = 0;
        int showRequests = 0;
        std::optional<BannerExtras> bannerExtras;
        std::optional<AdExtras> localExtras;
    };
    struct Show {
        std::string placementId;
        Format format = Format::Interstitial;
        AdImpressionInfo info;
        double shownAt = 0;
        std::optional<double> closeAt;
        std::optional<double> countdownEndsAt;
        bool rewarded = false;
    };
    using Task = std::function<void()>;

    void run();
    void post(Task task);
    void deliverQueued();
    Placement& placementLocked(const std::string& placementId, Format format);
    void requestLoadLocked(const std::string& placementId, Format format);
    void fillLocked(const std::string& placementId, Placement& placement);
    void failLocked(const std::string& placementId, Placement& placement, const std::string& code,
                    const std::string& message);
    void showFullScreenLocked(const std::string& placementId, Format format);
    void earnRewardLocked();
    void closeLocked(bool rewarded);
    AdImpressionInfo impressionLocked(const std::string& placementId, Format format);

    const std::string mNetwork;
    const int mNetworkFirmId;
    const Delivery mDelivery;

    // State, the task queue and the worker's busy flag.
    mutable std::mutex mMutex;
    std::condition_variable mWake;
    std::condition_variable mIdle;
    std::deque<Task> mTasks;
    bool mBusy = false;
    bool mStop = false;
    Timing mTiming;
    double mNow = 0;
    std::map<std::string, Placement> mPlacements;
    std::optional<Show> mShow;
    std::string mBanner;
    std::string mNative;
    std::shared_ptr<NativeAdView> mNativeView;
    bool mFailNextShow = false;
    std::optional<std::string> mInitFailure;
    double mRevenue = 0;
    uint64_t mImpressions = 0;
    int mInitCalls = 0;
    std::string mInitAppId;
    std::string mInitAppKey;

    // The listeners. The worker holds this while it delivers, so a remove waits for a
    // callback in flight; recursive because callbacks call back in.
    mutable std::recursive_mutex mListenerMutex;
    InterstitialListener* mInterstitialListener = nullptr;
    RewardedVideoListener* mRewardedVideoListener = nullptr;
    BannerListener* mBannerListener = nullptr;
    NativeListener* mNativeListener = nullptr;
    NativeBannerListener* mNativeBannerListener = nullptr;

    std::thread mWorker; // last: starts once everything above is built; none when polled
};

} // namespace km
