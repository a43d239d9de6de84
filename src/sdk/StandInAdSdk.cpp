#include "sdk/StandInAdSdk.h"

#include "framework/ThreadManager.h"
#include "platform/http.h"

#include <algorithm>
#include <utility>

namespace km {

namespace {

// Sixty frames of 1/60 s add up to a hair under one second.
constexpr double TIME_EPSILON = 1e-9;

const char* formatName(StandInAdSdk::Format format) {
    switch (format) {
    case StandInAdSdk::Format::Interstitial:
        return "Interstitial";
    case StandInAdSdk::Format::RewardedVideo:
        return "RewardedVideo";
    case StandInAdSdk::Format::Banner:
        return "Banner";
    case StandInAdSdk::Format::Native:
        return "Native";
    case StandInAdSdk::Format::NativeBanner:
        return "NativeBanner";
    }
    return "";
}

// An empty time is never due. The tolerance lets a clock at 0.9999999995 count as having reached
// 1.
bool due(const std::optional<double>& at, double now) {
    return at && now + TIME_EPSILON >= *at;
}

// An empty delay gives an empty time, which due() never reports: such a step waits for an explicit
// call. A delay of 1.5 at time 10 gives 11.5.
std::optional<double> from(double now, const std::optional<double>& delay) {
    if (!delay) return std::nullopt;
    return now + *delay;
}

} // namespace

StandInAdSdk::StandInAdSdk(std::string network, int networkFirmId, Timing timing, Delivery delivery)
    : mNetwork(std::move(network)), mNetworkFirmId(networkFirmId), mDelivery(delivery), mTiming(timing) {
    // Started in the body, when the members that run() uses are already built. Polled delivery has
    // no thread at all.
    if (mDelivery == Delivery::Worker) mWorker = std::thread([this] { run(); });
}

// Callbacks still queued are dropped, not delivered; one already running is waited for by the
// join. The dropped tasks are destroyed at the very end, outside mMutex, because their captures
// may run destructors of the listener's own.
StandInAdSdk::~StandInAdSdk() {
    std::deque<Task> dropped;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStop = true;
        dropped.swap(mTasks);
    }
    mWake.notify_all();
    if (mWorker.joinable()) mWorker.join();
}

// Worker loop: takes one task at a time, so callbacks arrive in the order they were queued and
// never overlap.
void StandInAdSdk::run() {
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mWake.wait(lock, [this] { return mStop || !mTasks.empty(); });
            // Checked before the queue, so a stop wins over tasks that are still waiting.
            if (mStop) return;
            task = std::move(mTasks.front());
            mTasks.pop_front();
            // Set under the same lock as the pop. Otherwise drain() could see an empty queue while
            // the last callback had yet to run.
            mBusy = true;
        }
        {
            std::lock_guard<std::recursive_mutex> delivering(mListenerMutex);
            task();
            // Frees what the task captured, such as the init listener, before the task counts as
            // finished, so that after drain() nothing of it lives on here.
            task = nullptr;
        }
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mBusy = false;
        }
        mIdle.notify_all();
    }
}

// Called with mMutex held, which makes a state change and its callback one step: callbacks queue
// up in the order the state changed.
void StandInAdSdk::post(Task task) {
    mTasks.push_back(std::move(task));
    mWake.notify_one();
}

// Polled delivery: runs the queue on this thread until it is empty, callbacks queued by
// callbacks included.
void StandInAdSdk::deliverQueued() {
    for (;;) {
        Task task;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            // mBusy is set here when a callback itself calls tick() or drain(). The nested call
            // returns, and the outer loop delivers whatever was added, so callbacks are not run
            // inside one another.
            if (mStop || mTasks.empty() || mBusy) return;
            task = std::move(mTasks.front());
            mTasks.pop_front();
            mBusy = true;
        }
        {
            std::lock_guard<std::recursive_mutex> delivering(mListenerMutex);
            // What a callback hands the main thread waits for its queue, as from a worker.
            ThreadManager::AsOtherThread fromTheSdk;
            task();
            task = nullptr;
        }
        std::lock_guard<std::mutex> lock(mMutex);
        mBusy = false;
    }
}

// Waits until the queue is empty and no callback is running. Callbacks queued by callbacks count
// too, since they enter the queue before the running one ends.
void StandInAdSdk::drain() {
    if (mDelivery == Delivery::Polled) return deliverQueued();
    // A callback on the worker would be waiting for itself to finish.
    if (std::this_thread::get_id() == mWorker.get_id()) return;
    std::unique_lock<std::mutex> lock(mMutex);
    mIdle.wait(lock, [this] { return mStop || (mTasks.empty() && !mBusy); });
}

// ---- initialisation

void StandInAdSdk::init(const std::string& appId, const std::string& appKey,
                        std::shared_ptr<AdSdkInitListener> listener) {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mInitCalls;
    mInitAppId = appId;
    mInitAppKey = appKey;
    // Takes the armed failure and disarms it, so it hits this one init and the next succeeds
    // again.
    std::optional<std::string> failure = std::exchange(mInitFailure, std::nullopt);
    // The task shares ownership of the listener, so it stays alive until its answer was delivered.
    // The answer always goes through the queue, never out of this call.
    post([listener = std::move(listener), failure] {
        if (!listener) return;
        if (failure)
            listener->initFail(*failure);
        else
            listener->initSuccess();
    });
}

// ---- listeners

void StandInAdSdk::setInterstitialListener(InterstitialListener* listener) {
    // Waits for a callback being delivered on another thread, so once a set or remove returns, the
    // old listener is no longer in use. The mutex is recursive so that a callback can change
    // listeners itself.
    std::lock_guard<std::recursive_mutex> lock(mListenerMutex);
    mInterstitialListener = listener;
}
void StandInAdSdk::removeInterstitialListener(InterstitialListener* listener) {
    std::lock_guard<std::recursive_mutex> lock(mListenerMutex);
    // Removes only the listener still registered: when a new owner has set its own, a late remove
    // by the old one changes nothing. The other formats do the same.
    if (mInterstitialListener == listener) mInterstitialListener = nullptr;
}
void StandInAdSdk::setRewardedVideoListener(RewardedVideoListener* listener) {
    std::lock_guard<std::recursive_mutex> lock(mListenerMutex);
    mRewardedVideoListener = listener;
}
void StandInAdSdk::removeRewardedVideoListener(RewardedVideoListener* listener) {
    std::lock_guard<std::recursive_mutex> lock(mListenerMutex);
    if (mRewardedVideoListener == listener) mRewardedVideoListener = nullptr;
}
void StandInAdSdk::setBannerListener(BannerListener* listener) {
    std::lock_guard<std::recursive_mutex> lock(mListenerMutex);
    mBannerListener = listener;
}
void StandInAdSdk::removeBannerListener(BannerListener* listener) {
    std::lock_guard<std::recursive_mutex> lock(mListenerMutex);
    if (mBannerListener == listener) mBannerListener = nullptr;
}
void StandInAdSdk::setNativeListener(NativeListener* listener) {
    std::lock_guard<std::recursive_mutex> lock(mListenerMutex);
    mNativeListener = listener;
}
void StandInAdSdk::removeNativeListener(NativeListener* listener) {
    std::lock_guard<std::recursive_mutex> lock(mListenerMutex);
    if (mNativeListener == listener) mNativeListener = nullptr;
}
void StandInAdSdk::setNativeBannerListener(NativeBannerListener* listener) {
    std::lock_guard<std::recursive_mutex> lock(mListenerMutex);
    mNativeBannerListener = listener;
}
void StandInAdSdk::removeNativeBannerListener(NativeBannerListener* listener) {
    std::lock_guard<std::recursive_mutex> lock(mListenerMutex);
    if (mNativeBannerListener == listener) mNativeBannerListener = nullptr;
}

// ---- loads

StandInAdSdk::Placement& StandInAdSdk::placementLocked(const std::string& placementId, Format format) {
    // Creates the placement on first use. The format of the latest call wins, and it decides which
    // listener a later fill or failure goes to.
    Placement& placement = mPlacements[placementId];
    placement.format = format;
    return placement;
}

void StandInAdSdk::requestLoadLocked(const std::string& placementId, Format format) {
    Placement& placement = placementLocked(placementId, format);
    ++placement.loadRequests;
    if (placement.ready) {
        fillLocked(placementId, placement); // the ad in hand answers at once
        return;
    }
    if (placement.pending) return;
    placement.pending = true;
    placement.fillAt = from(mNow, mTiming.fillDelay);
    if (due(placement.fillAt, mNow)) dueFillLocked(placementId, placement);
}

// A fill that is due: at once, or, with a server, when its network gives one.
void StandInAdSdk::dueFillLocked(const std::string& placementId, Placement& placement) {
    if (!mServer) return fillLocked(placementId, placement);
    placement.fillAt.reset();
    placement.askNetwork = true;
}

std::string StandInAdSdk::formatTextLocked(const std::string& placementId, Format format) const {
    switch (format) {
    case Format::Interstitial:
        return std::find(mRewardedPlacements.begin(), mRewardedPlacements.end(), placementId) !=
                       mRewardedPlacements.end()
                   ? "rewarded"
                   : "interstitial";
    case Format::RewardedVideo:
        return "rewarded";
    case Format::Banner:
        return "banner";
    case Format::Native:
    case Format::NativeBanner:
        return "native";
    }
    return "";
}

void StandInAdSdk::startViewLocked(Placement& placement, const std::string& use) {
    if (!mServer || !placement.fill || placement.started) return;
    placement.started = true;
    mStartsDue.push_back({placement.fill->view, use});
}

// Marks the ad ready before queueing the callback, so a listener that asks at once finds it ready.
// It also serves repeated loads of an ad already in hand, which only announce it again.
void StandInAdSdk::fillLocked(const std::string& id, Placement& placement) {
    placement.pending = false;
    placement.fillAt.reset();
    placement.ready = true;
    switch (placement.format) {
    case Format::Interstitial:
        post([this, id] {
            // The listener is looked up on delivery, under mListenerMutex, not when the task is
            // queued. One removed in between is not called, and one set in between gets the
            // callback.
            if (mInterstitialListener) mInterstitialListener->onInterstitialAdLoad(id);
        });
        break;
    case Format::RewardedVideo:
        post([this, id] {
            if (mRewardedVideoListener) mRewardedVideoListener->onRewardedVideoAdLoaded(id);
        });
        break;
    case Format::Banner:
        post([this, id] {
            if (mBannerListener) mBannerListener->onAdLoad(id);
        });
        break;
    case Format::Native:
        post([this, id] {
            if (mNativeListener) mNativeListener->onAdLoaded(id);
        });
        break;
    case Format::NativeBanner:
        post([this, id] {
            if (mNativeBannerListener) mNativeBannerListener->onAdLoaded(id);
        });
        break;
    }
}

void StandInAdSdk::failLocked(const std::string& id, Placement& placement, const std::string& code,
                              const std::string& message) {
    placement.pending = false;
    placement.fillAt.reset();
    placement.askNetwork = false;
    switch (placement.format) {
    case Format::Interstitial:
        post([this, id, code, message] {
            if (mInterstitialListener) mInterstitialListener->onInterstitialAdLoadFail(id, code, message);
        });
        break;
    case Format::RewardedVideo:
        post([this, id, code, message] {
            if (mRewardedVideoListener) mRewardedVideoListener->onRewardedVideoAdLoadFail(id, code, message);
        });
        break;
    case Format::Banner:
        post([this, id, code, message] {
            if (mBannerListener) mBannerListener->onAdLoadFail(id, code, message);
        });
        break;
    case Format::Native:
        post([this, id, code, message] {
            if (mNativeListener) mNativeListener->onAdLoadFail(id, code, message);
        });
        break;
    case Format::NativeBanner:
        post([this, id, code, message] {
            if (mNativeBannerListener) mNativeBannerListener->onAdLoadFail(id, code, message);
        });
        break;
    }
}

bool StandInAdSdk::fillPending(const std::string& placementId) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mPlacements.find(placementId);
    if (it == mPlacements.end() || !it->second.pending) return false;
    dueFillLocked(it->first, it->second);
    return true;
}

bool StandInAdSdk::fillAllPending() {
    std::lock_guard<std::mutex> lock(mMutex);
    bool any = false;
    for (auto& [id, placement] : mPlacements) {
        if (!placement.pending) continue;
        dueFillLocked(id, placement);
        any = true;
    }
    return any;
}

// Like fillPending(), acts only on a pending request, so a placement that is ready cannot be
// failed and keeps its ad.
bool StandInAdSdk::failPending(const std::string& placementId, const std::string& code,
                               const std::string& message) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mPlacements.find(placementId);
    if (it == mPlacements.end() || !it->second.pending) return false;
    failLocked(it->first, it->second, code, message);
    return true;
}

void StandInAdSdk::loadInterstitial(const std::string& placementId, const AdExtras&) {
    std::lock_guard<std::mutex> lock(mMutex);
    requestLoadLocked(placementId, Format::Interstitial);
}

void StandInAdSdk::loadRewardedVideo(const std::string& placementId, const AdExtras&) {
    std::lock_guard<std::mutex> lock(mMutex);
    requestLoadLocked(placementId, Format::RewardedVideo);
}

void StandInAdSdk::loadBanner(const std::string& placementId, const BannerExtras& extras) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Stored before the load is handled, and replaced by each later load, even one that joins a
    // pending request.
    placementLocked(placementId, Format::Banner).bannerExtras = extras;
    requestLoadLocked(placementId, Format::Banner);
}

void StandInAdSdk::setNativeLocalExtras(const std::string& placementId, const AdExtras& extras) {
    std::lock_guard<std::mutex> lock(mMutex);
    // May come before the first load; the entry made here keeps the extras for it.
    placementLocked(placementId, Format::Native).localExtras = extras;
}

void StandInAdSdk::loadNative(const std::string& placementId, const AdExtras&) {
    std::lock_guard<std::mutex> lock(mMutex);
    requestLoadLocked(placementId, Format::Native);
}

void StandInAdSdk::loadNativeBanner(const std::string& placementId, const AdExtras&) {
    std::lock_guard<std::mutex> lock(mMutex);
    requestLoadLocked(placementId, Format::NativeBanner);
}

bool StandInAdSdk::hasInterstitialReady(const std::string& placementId) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mPlacements.find(placementId);
    // The format must match as well: an id last used for a rewarded video is not ready as an
    // interstitial.
    return it != mPlacements.end() && it->second.ready && it->second.format == Format::Interstitial;
}

bool StandInAdSdk::hasRewardedVideoReady(const std::string& placementId) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mPlacements.find(placementId);
    return it != mPlacements.end() && it->second.ready && it->second.format == Format::RewardedVideo;
}

bool StandInAdSdk::hasNativeReady(const std::string& placementId) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mPlacements.find(placementId);
    return it != mPlacements.end() && it->second.ready && it->second.format == Format::Native;
}

// ---- full-screen ads

AdImpressionInfo StandInAdSdk::impressionLocked(const std::string& placementId, Format format) {
    AdImpressionInfo info;
    info.network_firm_id = mNetworkFirmId;
    info.adsource_id = mNetwork + "-source";
    info.adsource_index = 0;
    // One counter serves all formats, so ids do not repeat until reset(): for the network "house"
    // the first two are house-1 and house-2, whichever formats were shown.
    info.id = mNetwork + "-" + std::to_string(++mImpressions);
    info.publisher_revenue = mRevenue;
    info.currency = "USD";
    info.adunit_id = placementId;
    info.adunit_format = formatName(format);
    info.precision = "exact";
    info.network_placement_id = mNetwork + "_" + placementId;
    info.segment_id = 0;
    return info;
}

void StandInAdSdk::showFullScreenLocked(const std::string& id, Format format, const std::string& use) {
    Placement& placement = placementLocked(id, format);
    ++placement.showRequests;
    std::string failure;
    if (mFailNextShow)
        failure = "show failed as scripted";
    else if (!placement.ready)
        failure = "no ad ready";
    else if (mShow)
        failure = "another ad is on screen";
    if (!failure.empty()) {
        mFailNextShow = false;
        if (format == Format::Interstitial)
            post([this, id] {
                if (mInterstitialListener) mInterstitialListener->onInterstitialAdFailedToShow(id);
            });
        else
            post([this, id, failure] {
                if (mRewardedVideoListener)
                    mRewardedVideoListener->onRewardedVideoAdPlayFail(id, "-1", failure);
            });
        return;
    }
    placement.ready = false;
    Show show;
    show.placementId = id;
    show.format = format;
    show.info = impressionLocked(id, format);
    show.shownAt = mNow;
    show.closeAt = from(mNow, mTiming.closeAfter);
    show.countdownEndsAt = from(mNow, mTiming.countdown);
    show.title = DEFAULT_TITLE;
    if (mServer && placement.fill) {
        startViewLocked(placement, use);
        show.view = placement.fill->view;
        show.info.view_id = show.view;
        show.title = placement.fill->creative.title;
        if (mTiming.countdownIsCreative) show.countdownEndsAt = mNow + placement.fill->creative.seconds;
        show.paysOnServersWord = formatTextLocked(id, format) == "rewarded";
        placement.fill.reset(); // a view is shown once; the next load asks for a new one
    }
    ++mFullScreenShows;
    mShow = show;
    AdImpressionInfo info = show.info;
    if (format == Format::Interstitial)
        post([this, id, info] {
            if (mInterstitialListener) mInterstitialListener->onInterstitialAdShow(id, info);
        });
    else
        post([this, id, info] {
            if (mRewardedVideoListener) mRewardedVideoListener->onRewardedVideoAdPlayStart(id, info);
        });
}

void StandInAdSdk::showInterstitial(const std::string& placementId, const AdExtras& extras) {
    // Any other value would be refused by the network, and the view then pays for nothing.
    auto use = extras.find(AD_EXTRA_USE);
    const bool revival = use != extras.end() && use->second == AD_USE_REVIVAL;
    std::lock_guard<std::mutex> lock(mMutex);
    showFullScreenLocked(placementId, Format::Interstitial, revival ? AD_USE_REVIVAL : AD_USE_ENVELOPE);
}

void StandInAdSdk::showRewardedVideo(const std::string& placementId) {
    std::lock_guard<std::mutex> lock(mMutex);
    showFullScreenLocked(placementId, Format::RewardedVideo, AD_USE_ENVELOPE);
}

// Needs an ad on screen. For an interstitial it only notes that the countdown is over, which stops
// tick() from coming back to it.
void StandInAdSdk::earnRewardLocked() {
    mShow->rewarded = true;
    if (mShow->format != Format::RewardedVideo) return;
    std::string id = mShow->placementId;
    AdImpressionInfo info = mShow->info;
    // Reward and end of play form one task, so no other callback can come between them.
    post([this, id, info] {
        if (!mRewardedVideoListener) return;
        mRewardedVideoListener->onReward(id, info);
        mRewardedVideoListener->onRewardedVideoAdPlayEnd(id, info);
    });
}

void StandInAdSdk::closeLocked(bool rewarded) {
    if (rewarded && !mShow->rewarded && !mShow->paysOnServersWord) earnRewardLocked();
    Show show = *mShow;
    mShow.reset();
    if (!show.view.empty()) {
        mCompletesDue.push_back(show);
        // A rewarded view closes once the server has said whether it paid.
        if (show.paysOnServersWord) return;
    }
    deliverCloseLocked(show, show.rewarded);
}

void StandInAdSdk::deliverCloseLocked(const Show& show, bool rewarded) {
    if (show.format == Format::Interstitial) {
        if (show.paysOnServersWord && !rewarded)
            // The rewarded requests pay on close: a view the server did not count must not close.
            post([this, show] {
                if (mInterstitialListener)
                    mInterstitialListener->onInterstitialAdFailedToPlayVideo(show.placementId, "-1",
                                                                             "the view earned nothing");
            });
        else
            post([this, show] {
                if (mInterstitialListener)
                    mInterstitialListener->onInterstitialAdClose(show.placementId, show.info);
            });
        return;
    }
    post([this, show, rewarded] {
        if (!mRewardedVideoListener) return;
        if (show.paysOnServersWord && rewarded) {
            mRewardedVideoListener->onReward(show.placementId, show.info);
            mRewardedVideoListener->onRewardedVideoAdPlayEnd(show.placementId, show.info);
        }
        mRewardedVideoListener->onRewardedVideoAdPlayClosed(show.placementId, rewarded, show.info);
    });
}

bool StandInAdSdk::closeShowing(bool rewarded) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mShow) return false;
    // Where the timing asks for it, closing is refused until the countdown has run out. A show
    // without a countdown can be closed at once.
    if (mTiming.closeNeedsCountdown && mShow->countdownEndsAt && !due(mShow->countdownEndsAt, mNow))
        return false;
    closeLocked(rewarded);
    return true;
}

// Only reports the click; the ad stays on screen and can be clicked again.
bool StandInAdSdk::click() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mShow) return false;
    Show show = *mShow;
    if (show.format == Format::Interstitial)
        post([this, show] {
            if (mInterstitialListener)
                mInterstitialListener->onInterstitialAdClick(show.placementId, show.info);
        });
    else
        post([this, show] {
            if (mRewardedVideoListener)
                mRewardedVideoListener->onRewardedVideoAdPlayClicked(show.placementId, show.info);
        });
    return true;
}

// Holds until the next full-screen show of either format; arming twice still fails just one.
void StandInAdSdk::armShowFailure() {
    std::lock_guard<std::mutex> lock(mMutex);
    mFailNextShow = true;
}

void StandInAdSdk::armInitFailure(std::string message) {
    std::lock_guard<std::mutex> lock(mMutex);
    mInitFailure = std::move(message);
}

// Affects impressions made from now on; the ad already on screen keeps the revenue it was shown
// with.
void StandInAdSdk::setRevenue(double revenue) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRevenue = revenue;
}

// ---- banner, native, native banner

void StandInAdSdk::showBanner(const std::string& placementId, AdBannerPosition) {
    std::lock_guard<std::mutex> lock(mMutex);
    Placement& placement = placementLocked(placementId, Format::Banner);
    ++placement.showRequests;
    if (!placement.ready) return;
    startViewLocked(placement);
    mBanner = placementId;
    AdImpressionInfo info = impressionLocked(placementId, Format::Banner);
    post([this, placementId, info] {
        if (mBannerListener) mBannerListener->onAdImpress(placementId, info);
    });
}

std::shared_ptr<NativeAdView> StandInAdSdk::createNativeView(const NativeAdConfig& config) {
    return std::make_shared<NativeAdView>(config);
}

void StandInAdSdk::renderNative(const std::string& placementId, const std::shared_ptr<NativeAdView>& view) {
    std::lock_guard<std::mutex> lock(mMutex);
    Placement& placement = placementLocked(placementId, Format::Native);
    ++placement.showRequests;
    if (!placement.ready || !view) return;
    startViewLocked(placement);
    placement.ready = false;
    placement.fill.reset();
    mNative = placementId;
    mNativeView = view;
    AdImpressionInfo info = impressionLocked(placementId, Format::Native);
    post([this, placementId, info] {
        if (mNativeListener) mNativeListener->onAdImpressed(placementId, info);
    });
}

void StandInAdSdk::cleanNative(const std::string& placementId, const std::shared_ptr<NativeAdView>& view) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Both the placement and the view must match, so cleaning up an old view late leaves the one
    // that replaced it alone.
    if (mNative != placementId || mNativeView != view) return;
    mNative.clear();
    mNativeView.reset();
}

void StandInAdSdk::showNativeBanner(const std::string& placementId, const AdRect&, const AdExtras&) {
    std::lock_guard<std::mutex> lock(mMutex);
    Placement& placement = placementLocked(placementId, Format::NativeBanner);
    ++placement.showRequests;
    if (!placement.ready) return;
    startViewLocked(placement);
    placement.ready = false;
    placement.fill.reset();
    AdImpressionInfo info = impressionLocked(placementId, Format::NativeBanner);
    post([this, placementId, info] {
        if (mNativeBannerListener) mNativeBannerListener->onAdImpressed(placementId, info);
    });
}

// ---- time and state

void StandInAdSdk::tick(double seconds) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (seconds > 0) mNow += seconds;
        for (auto& [id, placement] : mPlacements)
            if (placement.pending && due(placement.fillAt, mNow)) dueFillLocked(id, placement);
        if (mShow && !mShow->rewarded && !mShow->paysOnServersWord && due(mShow->countdownEndsAt, mNow))
            earnRewardLocked();
        if (mShow && due(mShow->closeAt, mNow)) closeLocked(true);
    }
    pumpNetwork();
    if (mDelivery == Delivery::Polled) deliverQueued();
}

// ---- the house-ad network

void StandInAdSdk::useServer(const std::string& baseUrl, std::vector<std::string> rewardedPlacements) {
    std::lock_guard<std::mutex> lock(mMutex);
    mAdNetwork = baseUrl.empty() ? nullptr : std::make_unique<AdNetwork>(baseUrl);
    mServer = mAdNetwork != nullptr;
    mRewardedPlacements = std::move(rewardedPlacements);
}

bool StandInAdSdk::usesServer() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mServer;
}

size_t StandInAdSdk::networkBusy() const {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mAdNetwork) return 0;
    size_t n = mAdNetwork->inFlight() + mStartsDue.size() + mCompletesDue.size();
    for (const auto& [id, placement] : mPlacements)
        n += placement.askNetwork ? 1 : 0;
    return n;
}

void StandInAdSdk::pumpNetwork() {
    struct Ask {
        std::string placementId, format;
    };
    std::vector<Ask> asks;
    std::vector<Start> starts;
    std::vector<Show> completes;
    uint64_t generation = 0;
    AdNetwork* network = nullptr;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        network = mAdNetwork.get();
        if (!network) return;
        generation = mGeneration;
        for (auto& [id, placement] : mPlacements)
            if (placement.askNetwork && !placement.asking) {
                placement.askNetwork = false;
                placement.asking = true;
                asks.push_back({id, formatTextLocked(id, placement.format)});
            }
        starts.swap(mStartsDue);
        completes.swap(mCompletesDue);
    }
    // The network's callbacks take the lock themselves.
    for (const Ask& ask : asks)
        network->fill(ask.placementId, ask.format,
                      [this, generation, id = ask.placementId](std::optional<AdNetwork::Fill> fill) {
                          std::lock_guard<std::mutex> lock(mMutex);
                          auto it = mPlacements.find(id);
                          if (generation != mGeneration || it == mPlacements.end()) return;
                          Placement& placement = it->second;
                          placement.asking = false;
                          if (!placement.pending) return; // failed meanwhile
                          if (!fill) return failLocked(id, placement, "-1", "no fill");
                          placement.fill = std::move(fill);
                          placement.started = false;
                          fillLocked(id, placement);
                      });
    for (const Start& start : starts)
        network->start(start.view, start.use);
    for (const Show& show : completes)
        network->complete(show.view, [this, generation, show](bool rewarded) {
            std::lock_guard<std::mutex> lock(mMutex);
            if (generation == mGeneration && show.paysOnServersWord) deliverCloseLocked(show, rewarded);
        });
    // While a full-screen ad covers the game nothing else moves the transport on.
    if (network->inFlight() > 0) Http::get().poll();
    network->poll();
}

void StandInAdSdk::setTiming(Timing timing) {
    std::lock_guard<std::mutex> lock(mMutex);
    mTiming = timing;
    for (auto& [id, placement] : mPlacements)
        if (placement.pending) placement.fillAt = from(mNow, timing.fillDelay);
    if (mShow) {
        mShow->closeAt = from(mNow, timing.closeAfter);
        // A countdown that has run out is left alone, since its reward was already earned.
        if (!mShow->rewarded) mShow->countdownEndsAt = from(mNow, timing.countdown);
    }
}

void StandInAdSdk::reset(Timing timing) {
    drain();
    std::deque<Task> dropped;
    {
        std::lock_guard<std::recursive_mutex> listeners(mListenerMutex);
        std::lock_guard<std::mutex> lock(mMutex);
        dropped.swap(mTasks);
        mTiming = timing;
        mNow = 0;
        mPlacements.clear();
        mShow.reset();
        mBanner.clear();
        mNative.clear();
        mNativeView.reset();
        mFailNextShow = false;
        mInitFailure.reset();
        mRevenue = 0;
        mImpressions = 0;
        mInitCalls = 0;
        mInitAppId.clear();
        mInitAppKey.clear();
        mFullScreenShows = 0;
        mAdNetwork.reset();
        mServer = false;
        mRewardedPlacements.clear();
        mStartsDue.clear();
        mCompletesDue.clear();
        ++mGeneration;
        mInterstitialListener = nullptr;
        mRewardedVideoListener = nullptr;
        mBannerListener = nullptr;
        mNativeListener = nullptr;
        mNativeBannerListener = nullptr;
    }
}

StandInAdSdk::Timing StandInAdSdk::timing() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTiming;
}

std::string StandInAdSdk::showing() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mShow ? mShow->placementId : std::string();
}

bool StandInAdSdk::fullScreenAdShowing() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mShow.has_value();
}

std::string StandInAdSdk::showingTitle() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mShow ? mShow->title : std::string();
}

uint64_t StandInAdSdk::fullScreenShows() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFullScreenShows;
}

std::vector<std::string> StandInAdSdk::readyPlacements() const {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::string> ready;
    for (const auto& [id, placement] : mPlacements)
        if (placement.ready) ready.push_back(id);
    return ready;
}

std::string StandInAdSdk::bannerShowing() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mBanner;
}

std::string StandInAdSdk::nativeShowing() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mNative;
}

std::shared_ptr<NativeAdView> StandInAdSdk::nativeView() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mNativeView;
}

double StandInAdSdk::secondsLeft() const {
    std::lock_guard<std::mutex> lock(mMutex);
    // Once the countdown counted as over the answer is exactly 0, even if rounding leaves the
    // clock a hair short, so it agrees with what closeShowing() allows.
    if (!mShow || !mShow->countdownEndsAt || mShow->rewarded) return 0;
    // A countdown of 5 s begun at 12 ends at 17; at 14.5 this gives 2.5.
    return std::max(0.0, *mShow->countdownEndsAt - mNow);
}

// Counts every load call since reset(), including those that joined a pending request or found an
// ad ready. Asking about an unknown id gives 0 and creates no entry.
int StandInAdSdk::loadRequests(const std::string& placementId) const {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mPlacements.find(placementId);
    return it == mPlacements.end() ? 0 : it->second.loadRequests;
}

// Counts attempts, not impressions: shows that failed or found nothing ready are included.
int StandInAdSdk::showRequests(const std::string& placementId) const {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mPlacements.find(placementId);
    return it == mPlacements.end() ? 0 : it->second.showRequests;
}

std::optional<BannerExtras> StandInAdSdk::bannerExtras(const std::string& placementId) const {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mPlacements.find(placementId);
    return it == mPlacements.end() ? std::nullopt : it->second.bannerExtras;
}

std::optional<AdExtras> StandInAdSdk::localExtras(const std::string& placementId) const {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mPlacements.find(placementId);
    return it == mPlacements.end() ? std::nullopt : it->second.localExtras;
}

int StandInAdSdk::initCalls() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mInitCalls;
}

std::string StandInAdSdk::initAppId() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mInitAppId;
}

// Compares with the key of the latest init() and tells only whether it matches. Before the first
// init() the answer is false whatever key is asked about.
bool StandInAdSdk::initKeyIs(const std::string& appKey) const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mInitCalls > 0 && mInitAppKey == appKey;
}

} // namespace km
