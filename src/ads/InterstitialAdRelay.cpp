/*
 * Shares one SDK interstitial listener among several wrappers. Requests pass straight to the SDK;
 * its callbacks come back here, and forward() hands them to the listener registered for that
 * placement id, if there is one. mMutex guards the listener table and stays locked while a
 * callback runs, so a removal on another thread waits until the callback is over.
 */
#include "ads/InterstitialAdRelay.h"

namespace km {

InterstitialAdRelay& InterstitialAdRelay::Instance() {
    // Built on first use; the language guarantees a single construction even when two threads
    // arrive together.
    static InterstitialAdRelay instance;
    return instance;
}

// The SDK is called outside mMutex: its callback thread holds the SDK's own lock while it
// waits for ours.
void InterstitialAdRelay::setListener(InterstitialListener* listener, const std::string& placementId) {
    AdSdk::get().setInterstitialListener(this);
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    // An existing entry is kept, so the first listener for a placement stays until it is removed.
    // With one listener registered for "p", a later one for "p" is ignored and callbacks still go
    // to the first.
    mListeners.emplace(placementId, listener);
}

// Matches by pointer, not by id, so a wrapper whose registration was ignored cannot take out
// another's entry, and a second removal changes nothing.
void InterstitialAdRelay::removeListener(InterstitialListener* listener) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    for (auto it = mListeners.begin(); it != mListeners.end();) {
        if (it->second == listener)
            it = mListeners.erase(it);
        else
            ++it;
    }
}

void InterstitialAdRelay::loadInterstitialAd(const std::string& placementId, const AdExtras& extras) {
    // An SDK installed after the first registration must learn about us too.
    AdSdk::get().setInterstitialListener(this);
    AdSdk::get().loadInterstitial(placementId, extras);
}

bool InterstitialAdRelay::hasInterstitialAdReady(const std::string& placementId) {
    return AdSdk::get().hasInterstitialReady(placementId);
}

// Neither overload checks readiness; InterstitialAd::showAd() does that before it calls.
void InterstitialAdRelay::showInterstitialAd(const std::string& placementId) {
    AdSdk::get().showInterstitial(placementId, {});
}

void InterstitialAdRelay::showInterstitialAd(const std::string& placementId, const AdExtras& extras) {
    AdSdk::get().showInterstitial(placementId, extras);
}

// The mutex is recursive because a callback may come back into the relay on the same thread, for
// example to register or remove a listener. The call is the last step and `it` is not used after
// it, so a listener may remove its own entry from inside its callback. A callback for an unknown
// placement id is dropped silently.
template <class Call> void InterstitialAdRelay::forward(const std::string& placementId, Call&& call) {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    auto it = mListeners.find(placementId);
    if (it != mListeners.end() && it->second) call(*it->second);
}

// The lambdas in these callbacks capture by reference, which works because forward() runs them
// before it returns.
void InterstitialAdRelay::onInterstitialAdLoad(const std::string& placementId) {
    forward(placementId, [&](InterstitialListener& l) { l.onInterstitialAdLoad(placementId); });
}
void InterstitialAdRelay::onInterstitialAdLoadFail(const std::string& placementId, const std::string& code,
                                                   const std::string& message) {
    forward(placementId,
            [&](InterstitialListener& l) { l.onInterstitialAdLoadFail(placementId, code, message); });
}
void InterstitialAdRelay::onInterstitialAdShow(const std::string& placementId, const AdImpressionInfo& info) {
    forward(placementId, [&](InterstitialListener& l) { l.onInterstitialAdShow(placementId, info); });
}
void InterstitialAdRelay::onInterstitialAdFailedToShow(const std::string& placementId) {
    forward(placementId, [&](InterstitialListener& l) { l.onInterstitialAdFailedToShow(placementId); });
}
void InterstitialAdRelay::onInterstitialAdClose(const std::string& placementId,
                                                const AdImpressionInfo& info) {
    forward(placementId, [&](InterstitialListener& l) { l.onInterstitialAdClose(placementId, info); });
}
void InterstitialAdRelay::onInterstitialAdClick(const std::string& placementId,
                                                const AdImpressionInfo& info) {
    forward(placementId, [&](InterstitialListener& l) { l.onInterstitialAdClick(placementId, info); });
}
void InterstitialAdRelay::onInterstitialAdStartPlayingVideo(const std::string& placementId,
                                                            const AdImpressionInfo& info) {
    forward(placementId,
            [&](InterstitialListener& l) { l.onInterstitialAdStartPlayingVideo(placementId, info); });
}
void InterstitialAdRelay::onInterstitialAdEndPlayingVideo(const std::string& placementId,
                                                          const AdImpressionInfo& info) {
    forward(placementId,
            [&](InterstitialListener& l) { l.onInterstitialAdEndPlayingVideo(placementId, info); });
}
void InterstitialAdRelay::onInterstitialAdFailedToPlayVideo(const std::string& placementId,
                                                            const std::string& code,
                                                            const std::string& message) {
    forward(placementId, [&](InterstitialListener& l) {
        l.onInterstitialAdFailedToPlayVideo(placementId, code, message);
    });
}

} // namespace km
