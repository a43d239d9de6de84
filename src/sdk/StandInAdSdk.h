#pragma once
// Our ad SDK stand-ins' common core: placements that load, fill, show and close, every
// callback delivered on a worker thread of the stand-in's own, as a real SDK's would, or,
// where there are no threads (the browser page), polled: delivered on the ticking thread at
// the end of each tick(). Time comes from tick(); the stand-in never reads a clock.
//
// With a server (useServer) every fill, show and close goes through the server's house-ad
// network (AdNetwork): a load fills only when the server gives a creative, a shown ad tells
// it so, and a rewarded ad earns its reward only when the server says the view counted; the
// requests go out and their answers come in during tick(), on the ticking thread.
//
// Limitations: one full-screen ad (interstitial or rewarded video) at a time, one banner,
// one native view; no auto-refresh; clicks only when asked for.
#include "platform/ads.h"
#include "sdk/AdNetwork.h"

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
        bool countdownIsCreative = false; // with a server, the countdown lasts the creative's seconds
    };

    // The title a card shows when no network named the creative.
    static constexpr const char* DEFAULT_TITLE = "Korrimo Merge · 合成数字领红包";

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

    // From now on ads come from the house-ad network at `baseUrl` (empty: none, as built).
    // `rewardedPlacements`: interstitial placements that serve the game's rewarded requests,
    // asked for as rewarded views; their close is reported only for a view the server paid.
    // Call on the ticking thread once the game's settings, store and transport are in place.
    void useServer(const std::string& baseUrl, std::vector<std::string> rewardedPlacements = {});
    bool usesServer() const;
    // Requests to the network not answered yet, sent or still to send. Ticking thread.
    size_t networkBusy() const;
    Delivery delivery() const { return mDelivery; }

    // The placement of the full-screen ad on screen, or empty.
    std::string showing() const;
    bool fullScreenAdShowing() const;
    // The title of the creative on screen (DEFAULT_TITLE without a network); empty when none shows.
    std::string showingTitle() const;
    // Full-screen ads shown so far.
    uint64_t fullScreenShows() const;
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
    // Back to the state of a stand-in just built with `timing`, keeping only the worker
    // thread: every callback still queued is dropped, every placement, show, listener, armed
    // failure and count forgotten. For a process that plays one game after another.
    void reset(Timing timing);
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
        bool askNetwork = false;             // due: a fill is to be asked of the network
        bool asking = false;                 // a fill request is on its way
        std::optional<AdNetwork::Fill> fill; // what the network gave the ready ad
        bool started = false;                // the network was told the fill was shown
    };
    struct Show {
        std::string placementId;
        Format format = Format::Interstitial;
        AdImpressionInfo info;
        double shownAt = 0;
        std::optional<double> closeAt;
        std::optional<double> countdownEndsAt;
        bool rewarded = false;
        std::string view;               // the network's view; empty without a network
        std::string title;              // of the creative
        bool paysOnServersWord = false; // a rewarded view: closes and earns only as the server says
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
    void showFullScreenLocked(const std::string& placementId, Format format, const std::string& use);
    void earnRewardLocked();
    void closeLocked(bool rewarded);
    AdImpressionInfo impressionLocked(const std::string& placementId, Format format);
    void dueFillLocked(const std::string& placementId, Placement& placement);
    void startViewLocked(Placement& placement, const std::string& use = AD_USE_ENVELOPE);
    void deliverCloseLocked(const Show& show, bool rewarded);
    std::string formatTextLocked(const std::string& placementId, Format format) const;
    // Sends what is due to the network and hands its answers over. Ticking thread, unlocked.
    void pumpNetwork();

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
    uint64_t mFullScreenShows = 0;
    // The network, and what is due to go to it; the network itself is the ticking thread's.
    std::unique_ptr<AdNetwork> mAdNetwork;
    bool mServer = false; // mAdNetwork is set
    std::vector<std::string> mRewardedPlacements;
    struct Start {
        std::string view;
        std::string use;
    };
    std::vector<Start> mStartsDue;
    std::vector<Show> mCompletesDue;
    uint64_t mGeneration = 0; // moves on reset, so answers to an earlier game are dropped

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
