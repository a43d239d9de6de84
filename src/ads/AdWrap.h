#pragma once
// What every ad-format wrapper offers the ad manager: six callback slots, filled by the
// manager and its callers on the main thread and invoked on the SDK's callback thread.
#include "ads/AdSlot.h"
#include "platform/ads.h"

#include <string>

namespace km {

enum class BannerLocation { TOP = 0, BOTTOM = 1 };

class AdWrap {
public:
    using IdSlot = AdSlot<const std::string&>;
    // placement id, the SDK's error code, its message
    using ErrorSlot = AdSlot<const std::string&, const std::string&, const std::string&>;

    AdWrap() = default;
    AdWrap(const AdWrap&) = delete;
    AdWrap& operator=(const AdWrap&) = delete;
    virtual ~AdWrap() = default;

    IdSlot onAdLoadSuccess;
    ErrorSlot onAdLoadError;
    IdSlot onAdLoadShow;
    IdSlot onAdLoadClick;
    IdSlot onAdLoadClose;
    IdSlot onAdLoadReward;

    virtual void loadAd() = 0;
    virtual void showAd() = 0;
    // A show carrying extras for the SDK; formats that take none show as showAd.
    virtual void showAdWith(const AdExtras&) { showAd(); }
    virtual bool isAdReady() = 0;

    // Stops the SDK's callbacks reaching this wrapper; when it returns none is running.
    virtual void detach() = 0;

    // The network's id of the view that closed last (a server's rewarded view), or empty.
    // Any thread.
    virtual std::string closedView() const { return {}; }
};

class NativeAdWrap : public AdWrap {
public:
    // height: pixels from the screen's centre line up to the ad's vertical centre.
    virtual void showNativeAd(int height) = 0;
    virtual void removeAd() = 0;
};

} // namespace km
