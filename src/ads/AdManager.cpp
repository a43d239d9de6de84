#include "ads/AdManager.h"

#include "ads/AdInitListener.h"
#include "ads/BannerAd.h"
#include "ads/InterstitialAd.h"
#include "ads/NativeAd.h"
#include "framework/LogUtil.h"
#include "framework/ThreadManager.h"
#include "platform/ads.h"

#include <array>

namespace km {

AdManager::AdManager() : mIds(AdUnitId::fromSettings(Settings::get())) {
}

AdManager::~AdManager() {
    releaseWrappers();
}

void AdManager::awake() {
    MonoSingleton<AdManager>::awake();
    // Close callbacks hand their work to the dispatcher; it must exist to run it.
    ThreadManager::Instance();
}

void AdManager::start() {
    invokeLater(INIT_DELAY, [this] { initAd(); });
}

void AdManager::initAd() {
    // The SDK may answer after this manager is gone, so the listener carries a weak handle that is
    // resolved inside the main-thread task, just before use.
    Weak<AdManager> self(this);
    auto listener = std::make_shared<Ad::AdInitListener>([self] {
        // Making the wrappers reads the screen and touches our fields: main-thread work.
        ThreadManager::runOnMainThread([self] {
            if (AdManager* manager = self.get()) manager->cacheAd();
        });
    });
    AdSdk::get().init(mIds.APP_ID, mIds.APP_KEY, std::move(listener));
}

void AdManager::cacheAd() {
    // Wrappers that a ready check made before the SDK was up are kept: the relay would go on
    // handing their placement's callbacks to them, and fresh ones would never hear a close.
    loadInterstitialAd();
    loadRewardAd();

    auto banner = std::make_shared<BannerAd>(mIds.AD_ID_BANNER);
    // Added before the request, and the banner is stored before loadAd(), because an answer may
    // arrive at once and callBackBannerLoadSuccess() finds the banner through mBannerAd.
    banner->onAdLoadSuccess.add([this](const std::string& adId) { callBackBannerLoadSuccess(adId); });
    std::shared_ptr<AdWrap> previous;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mReleased) return;
        previous = std::exchange(mBannerAd, banner);
    }
    // The old banner's destructor calls into the SDK, so it must not run under mMutex.
    previous.reset();
    banner->loadAd();
}

template <class Wrap> std::shared_ptr<Wrap> AdManager::read(Field<Wrap> field) const {
    // The copy shares ownership, so the wrapper outlives a release on another thread while the
    // caller uses it.
    std::lock_guard<std::mutex> lock(mMutex);
    return this->*field;
}

// Checks twice, because `make` runs unlocked: wrapper constructors call into the SDK. If two
// threads both find the field empty, both create, the first to relock stores its wrapper and both
// return that one. If a release comes in between, the field stays empty and the result is null, so
// callers load nothing.
template <class Wrap, class Make>
std::shared_ptr<Wrap> AdManager::readOrCreate(Field<Wrap> field, Make make) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mReleased) return nullptr;
        if (this->*field) return this->*field;
    }
    std::shared_ptr<Wrap> created = make();
    std::shared_ptr<Wrap> stored;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mReleased && !(this->*field)) this->*field = created;
        stored = this->*field;
    }
    return stored; // a `created` that lost a race goes here, outside the lock
}

std::shared_ptr<AdWrap> AdManager::interstitialAd() const {
    return read(&AdManager::mInterstitialAd);
}
std::shared_ptr<AdWrap> AdManager::newInterstitialAd() const {
    return read(&AdManager::mNewInterstitialAd);
}
std::shared_ptr<AdWrap> AdManager::bannerAd() const {
    return read(&AdManager::mBannerAd);
}
std::shared_ptr<NativeAdWrap> AdManager::nativeAd() const {
    return read(&AdManager::mNativeAd);
}

void AdManager::loadInterstitialAd() {
    auto ad = readOrCreate(&AdManager::mInterstitialAd, [this]() -> std::shared_ptr<AdWrap> {
        return std::make_shared<InterstitialAd>(mIds.AD_ID_INTERSTITIAL);
    });
    if (ad) ad->loadAd();
}

void AdManager::loadRewardAd() {
    // The wrapper made here is an interstitial, which does not run onAdLoadReward; a rewarded show
    // reports back through its close callback.
    auto ad = readOrCreate(&AdManager::mNewInterstitialAd, [this]() -> std::shared_ptr<AdWrap> {
        return std::make_shared<InterstitialAd>(mIds.AD_ID_NEW_INTERSTITIAL);
    });
    if (ad) ad->loadAd();
}

bool AdManager::hasAd(Field<AdWrap> field, void (AdManager::*load)()) {
    auto ad = read(field);
    if (ad && ad->isAdReady()) return true;
    (this->*load)();
    return false;
}

bool AdManager::hasInterAd() {
    return hasAd(&AdManager::mInterstitialAd, &AdManager::loadInterstitialAd);
}
bool AdManager::hasRewardAd() {
    return hasAd(&AdManager::mNewInterstitialAd, &AdManager::loadRewardAd);
}

void AdManager::show(Field<AdWrap> field, void (AdManager::*load)(),
                     void (AdManager::*handler)(const std::string&), IdCallback close,
                     const AdExtras& extras) {
    auto ad = read(field);
    if (!ad || !ad->isAdReady()) {
        (this->*load)();
        return;
    }
    ad->onAdLoadClose.set(std::move(close));
    ad->onAdLoadClose.add([this, handler](const std::string& adId) { (this->*handler)(adId); });
    ad->showAdWith(extras);
}

void AdManager::showInterstitialAd(IdCallback close) {
    show(&AdManager::mInterstitialAd, &AdManager::loadInterstitialAd, &AdManager::callBackInterstitialClose,
         std::move(close));
}

void AdManager::showRewardAd(IdCallback close, const std::string& use) {
    show(&AdManager::mNewInterstitialAd, &AdManager::loadRewardAd, &AdManager::callBackRewardClose,
         std::move(close), {{AD_EXTRA_USE, use}});
}

std::string AdManager::rewardView() const {
    auto ad = read(&AdManager::mNewInterstitialAd);
    return ad ? ad->closedView() : std::string();
}

void AdManager::callBackBannerLoadSuccess(const std::string&) {
    if (auto banner = read(&AdManager::mBannerAd)) banner->showAd();
}

void AdManager::afterClose(Field<AdWrap> field, void (AdManager::*load)()) {
    // This runs inside the close slot's own invoke(), which works on a copy, so clearing does not
    // cut the running round short. Clearing before the reload keeps the new ad's callbacks from
    // listeners of the closed one.
    if (auto ad = read(field)) {
        ad->onAdLoadClose.clear();
        ad->onAdLoadSuccess.clear();
        ad->onAdLoadError.clear();
        ad->onAdLoadClick.clear();
        ad->onAdLoadShow.clear();
    }
    (this->*load)();
}

void AdManager::callBackInterstitialClose(const std::string&) {
    LogUtil::D(TAG, "callBackInterstitialClose");
    afterClose(&AdManager::mInterstitialAd, &AdManager::loadInterstitialAd);
}

void AdManager::callBackRewardClose(const std::string&) {
    LogUtil::D(TAG, "callBackRewardClose");
    afterClose(&AdManager::mNewInterstitialAd, &AdManager::loadRewardAd);
}

void AdManager::loadNativeAd() {
    auto ad = readOrCreate(&AdManager::mNativeAd, [this]() -> std::shared_ptr<NativeAdWrap> {
        return std::make_shared<NativeAd>(mIds.AD_ID_NATIVE);
    });
    if (ad) ad->loadAd();
}

void AdManager::removeNativeAd() {
    if (auto ad = read(&AdManager::mNativeAd)) {
        ad->removeAd();
        ad->onAdLoadClick.clear();
    }
    loadNativeAd();
}

void AdManager::showNativeAd(int height, IdCallback click) {
    auto ad = read(&AdManager::mNativeAd);
    if (!ad || !ad->isAdReady()) {
        loadNativeAd();
        return;
    }
    // removeNativeAd() empties the click slot, so the new `click` is set after it; the other order
    // would lose it.
    removeNativeAd();
    if (click) ad->onAdLoadClick.set(std::move(click));
    ad->showNativeAd(height);
}

void AdManager::releaseWrappers() {
    std::array<std::shared_ptr<AdWrap>, 4> held;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Set in the same locked step that empties the fields, so a late close callback cannot
        // create a wrapper after teardown.
        mReleased = true;
        held = {std::move(mInterstitialAd), std::move(mNewInterstitialAd), std::move(mBannerAd),
                std::move(mNativeAd)};
    }
    // Waits out a callback that is running into a wrapper, and so into us.
    for (auto& ad : held)
        if (ad) ad->detach();
}

} // namespace km
