/*
 * Flattens the callbacks of several listener interfaces into one ordered vector of text records,
 * so that a test can compare a whole session as a list of strings. listenTo registers the object
 * for the five ad formats, the overrides build a string from their arguments, and add stores it
 * with the impression record and the current thread id before it runs the optional hook. names
 * then reduces the records to their text. The init callbacks come only to an object that was
 * handed to the SDK's init, since listenTo does not register for them.
 */
#pragma once
// Listens to every format of an ad SDK and keeps each callback with the thread it came on.
// Read it only after the SDK's drain().
#include "platform/ads.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace km::test {

// One object implements all six interfaces, so a function that two bases declare with the same
// signature is overridden once here and serves both. The SDK gets the raw this pointer, so the
// object must stay alive and in place until stopListening has run.
class RecordingAdListener : public AdSdkInitListener,
                            public InterstitialListener,
                            public RewardedVideoListener,
                            public BannerListener,
                            public NativeListener,
                            public NativeBannerListener {
public:
    struct Call {
        // Some records go beyond this form. A load failure appends code and message, as in
        // "inter.loadFail b0000000000001 3001 timeout", and a rewarded close appends "rewarded" or
        // "unrewarded".
        std::string what; // "<format>.<callback> <placement>"
        // Default-constructed when the callback passes no record, as for loads and failures.
        AdImpressionInfo info;
        std::thread::id thread;
    };
    // One sequence across all formats, so an index gives the overall order of arrival. A later
    // callback may reallocate the vector; copy an element that is needed past that point.
    std::vector<Call> calls;
    // Runs inside each callback, after it was recorded.
    std::function<void(const Call&)> onCall;

    void listenTo(AdSdk& sdk) {
        sdk.setInterstitialListener(this);
        sdk.setRewardedVideoListener(this);
        sdk.setBannerListener(this);
        sdk.setNativeListener(this);
        sdk.setNativeBannerListener(this);
    }
    // Mirrors listenTo. A format added there must be added here too, or the SDK keeps a pointer to
    // a listener that may be gone.
    void stopListening(AdSdk& sdk) {
        sdk.removeInterstitialListener(this);
        sdk.removeRewardedVideoListener(this);
        sdk.removeBannerListener(this);
        sdk.removeNativeListener(this);
        sdk.removeNativeBannerListener(this);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Call& c : calls)
            out.push_back(c.what);
        return out;
    }

    void initSuccess() override { add("init.success", {}); }
    void initFail(const std::string& message) override { add("init.fail " + message, {}); }

    void onInterstitialAdLoad(const std::string& id) override { add("inter.load " + id); }
    void onInterstitialAdLoadFail(const std::string& id, const std::string& code,
                                  const std::string& message) override {
        add("inter.loadFail " + id + " " + code + " " + message);
    }
    void onInterstitialAdShow(const std::string& id, const AdImpressionInfo& info) override {
        add("inter.show " + id, info);
    }
    void onInterstitialAdFailedToShow(const std::string& id) override { add("inter.failedToShow " + id); }
    void onInterstitialAdClose(const std::string& id, const AdImpressionInfo& info) override {
        add("inter.close " + id, info);
    }
    void onInterstitialAdClick(const std::string& id, const AdImpressionInfo& info) override {
        add("inter.click " + id, info);
    }
    void onInterstitialAdStartPlayingVideo(const std::string& id, const AdImpressionInfo& info) override {
        add("inter.videoStart " + id, info);
    }
    void onInterstitialAdEndPlayingVideo(const std::string& id, const AdImpressionInfo& info) override {
        add("inter.videoEnd " + id, info);
    }
    // Code and message are dropped here and in the other play and refresh failures, so only load
    // and init failures can be checked for their cause.
    void onInterstitialAdFailedToPlayVideo(const std::string& id, const std::string&,
                                           const std::string&) override {
        add("inter.videoFail " + id);
    }

    void onRewardedVideoAdLoaded(const std::string& id) override { add("rv.load " + id); }
    void onRewardedVideoAdLoadFail(const std::string& id, const std::string& code,
                                   const std::string& message) override {
        add("rv.loadFail " + id + " " + code + " " + message);
    }
    void onRewardedVideoAdPlayStart(const std::string& id, const AdImpressionInfo& info) override {
        add("rv.start " + id, info);
    }
    void onRewardedVideoAdPlayEnd(const std::string& id, const AdImpressionInfo& info) override {
        add("rv.end " + id, info);
    }
    void onRewardedVideoAdPlayFail(const std::string& id, const std::string&, const std::string&) override {
        add("rv.playFail " + id);
    }
    // The flag goes into the text so that names() alone shows whether the close came with a
    // reward.
    void onRewardedVideoAdPlayClosed(const std::string& id, bool isReward,
                                     const AdImpressionInfo& info) override {
        add("rv.closed " + id + (isReward ? " rewarded" : " unrewarded"), info);
    }
    void onRewardedVideoAdPlayClicked(const std::string& id, const AdImpressionInfo& info) override {
        add("rv.click " + id, info);
    }
    void onReward(const std::string& id, const AdImpressionInfo& info) override {
        add("rv.reward " + id, info);
    }

    // onAdLoad is the banner's callback, while onAdLoaded further down is the native one; the
    // names differ only in their ending.
    void onAdLoad(const std::string& id) override { add("banner.load " + id); }
    void onAdImpress(const std::string& id, const AdImpressionInfo& info) override {
        add("banner.impress " + id, info);
    }
    void onAdClick(const std::string& id, const AdImpressionInfo& info) override {
        add("banner.click " + id, info);
    }
    void onAdAutoRefresh(const std::string& id, const AdImpressionInfo& info) override {
        add("banner.refresh " + id, info);
    }
    void onAdAutoRefreshFail(const std::string& id, const std::string&, const std::string&) override {
        add("banner.refreshFail " + id);
    }
    void onAdClose(const std::string& id) override { add("banner.close " + id); }
    void onAdCloseButtonTapped(const std::string& id, const AdImpressionInfo& info) override {
        add("banner.closeTapped " + id, info);
    }

    // Shared by the native and native-banner listeners.
    void onAdLoaded(const std::string& id) override { add("native.load " + id); }
    // This text has no format in front, unlike its neighbours, so a test tells the source by the
    // placement id.
    void onAdLoadFail(const std::string& id, const std::string& code, const std::string& message) override {
        add("loadFail " + id + " " + code + " " + message);
    }
    void onAdImpressed(const std::string& id, const AdImpressionInfo& info) override {
        add("native.impress " + id, info);
    }
    void onAdClicked(const std::string& id, const AdImpressionInfo& info) override {
        add("native.click " + id, info);
    }
    void onAdVideoStart(const std::string& id) override { add("native.videoStart " + id); }
    void onAdVideoEnd(const std::string& id) override { add("native.videoEnd " + id); }
    // The progress number is dropped, so repeated progress calls for one placement give equal
    // records.
    void onAdVideoProgress(const std::string& id, int) override { add("native.videoProgress " + id); }
    void onAdCloseButtonClicked(const std::string& id, const AdImpressionInfo& info) override {
        add("native.closeClicked " + id, info);
    }
    void onAdAutoRefreshFailure(const std::string& id, const std::string&, const std::string&) override {
        add("nativeBanner.refreshFail " + id);
    }
    // An overload of the native callback above, told apart only by the missing impression record,
    // which is why the two write different prefixes.
    void onAdCloseButtonClicked(const std::string& id) override { add("nativeBanner.closeClicked " + id); }

private:
    // Must be called directly from the callback, because it takes the id of the thread it runs on
    // as the delivering thread.
    void add(std::string what, AdImpressionInfo info = {}) {
        calls.push_back({std::move(what), std::move(info), std::this_thread::get_id()});
        // The hook is optional, and calling an empty std::function would throw. It gets a
        // reference into calls, which is good only until the next record is added.
        if (onCall) onCall(calls.back());
    }
};

} // namespace km::test
