#pragma once
// The one way the game asks for ads. Initialises the SDK 2 s after it starts, owns one
// wrapper per placement, tells whether an ad is ready (starting a load when not), shows
// interstitials with a close callback and reloads a placement once its ad has closed.
//
// Close contract: ask hasInterAd/hasRewardAd first; when true, show with `close`. `close`
// runs once, on the SDK's thread, with the placement id, when the ad closes; never when the
// show fails or found no ad. Game-state work inside it goes through
// ThreadManager::runOnMainThread.
//
// Operations are called on the main thread; the close handlers run on the SDK's thread.
#include "ads/AdUnitId.h"
#include "ads/AdWrap.h"
#include "framework/MonoSingleton.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace km {

class AdManager : public MonoSingleton<AdManager> {
public:
    static constexpr const char* CLASS_NAME = "AdManager";
    static constexpr std::string_view TAG = "AdManager";
    static constexpr double INIT_DELAY = 2.0; // game seconds after start

    using IdCallback = std::function<void(const std::string&)>;

    AdManager();
    ~AdManager() override;

    void awake() override;
    void start() override;

    void initAd();
    void cacheAd();

    bool hasInterAd();
    bool hasRewardAd();
    void showInterstitialAd(IdCallback close);
    // `use`: what the view pays for (AD_USE_ENVELOPE or AD_USE_REVIVAL), told to the network as
    // it starts, so a revival's view never backs an envelope.
    void showRewardAd(IdCallback close, const std::string& use = AD_USE_ENVELOPE);
    // The network's id of the rewarded view that closed last, or empty; inside the close
    // callback, the one that closed. Safe from any thread.
    std::string rewardView() const;
    void loadInterstitialAd();
    void loadRewardAd();

    void callBackBannerLoadSuccess(const std::string& adId);
    void callBackInterstitialClose(const std::string& adId);
    void callBackRewardClose(const std::string& adId);

    void showNativeAd(int height, IdCallback click);
    void removeNativeAd();
    void loadNativeAd();

    // The stored wrappers; empty until first set. Safe from any thread.
    std::shared_ptr<AdWrap> interstitialAd() const;
    std::shared_ptr<AdWrap> newInterstitialAd() const;
    std::shared_ptr<AdWrap> bannerAd() const;
    std::shared_ptr<NativeAdWrap> nativeAd() const;
    const AdUnitId& adUnitId() const { return mIds; }

private:
    template <class Wrap> using Field = std::shared_ptr<Wrap> AdManager::*;
    template <class Wrap> std::shared_ptr<Wrap> read(Field<Wrap> field) const;
    // The stored wrapper, or a new one made by `make` and stored; empty once released.
    template <class Wrap, class Make> std::shared_ptr<Wrap> readOrCreate(Field<Wrap> field, Make make);
    bool hasAd(Field<AdWrap> field, void (AdManager::*load)());
    void show(Field<AdWrap> field, void (AdManager::*load)(), void (AdManager::*handler)(const std::string&),
              IdCallback close, const AdExtras& extras = {});
    void afterClose(Field<AdWrap> field, void (AdManager::*load)());
    void releaseWrappers();

    const AdUnitId mIds; // read once; the SDK's thread reads it too

    // Guards the four wrapper fields, written on the main thread and read on the SDK's.
    // Never held while calling out: the SDK's thread holds its own locks while it waits.
    mutable std::mutex mMutex;
    bool mReleased = false;
    std::shared_ptr<AdWrap> mInterstitialAd;
    std::shared_ptr<AdWrap> mNewInterstitialAd;
    std::shared_ptr<AdWrap> mBannerAd;
    std::shared_ptr<NativeAdWrap> mNativeAd;
};

} // namespace km
