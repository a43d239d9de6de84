// The analytics and attribution SDKs the game talks to until the app installs its own: both
// accept everything and keep nothing.
#include "platform/analytics.h"
#include "platform/attribution.h"

#include <atomic>

namespace km {

namespace {

// Stands in while nothing is installed, so that get can return a reference and callers need no
// null check.
class NullAnalyticsSdk : public AnalyticsSdk {
public:
    void track(std::string_view, const AnalyticsProperties*, std::string_view) override {}
    void setSuperProperties(const AnalyticsProperties&, std::string_view) override {}
    void userSet(const AnalyticsProperties&, std::string_view) override {}
    void userSetOnce(const AnalyticsProperties&, std::string_view) override {}
    void userAdd(const AnalyticsProperties&, std::string_view) override {}
    // With this SDK the distinct id is always the empty string.
    std::string getDistinctId(std::string_view) override { return {}; }
};

class NullAttributionSdk : public AttributionSdk {
public:
    void sendEvent(std::string_view, const AttributionValues&) override {}
    void setCollectIMEI(bool) override {}
    void setCollectAndroidID(bool) override {}
    void setOutOfStore(std::string_view) override {}
    void setIsDebug(bool) override {}
    // The listener is dropped, so no conversion callback follows from here.
    void initSDK(std::string_view, std::string_view, AttributionConversionListener*) override {}
    void removeConversionListener(AttributionConversionListener*) override {}
    void startSDK() override {}
    void log(std::string_view, std::string_view) override {}
    std::map<std::string, std::string> parseCallbackData(std::string_view) override { return {}; }
};

NullAnalyticsSdk gNullAnalytics;
NullAttributionSdk gNullAttribution;
// Null means that nothing is installed. Atomic because get may run on the ad SDK's thread during
// an install.
std::atomic<AnalyticsSdk*> gAnalytics{nullptr};
std::atomic<AttributionSdk*> gAttribution{nullptr};

} // namespace

AnalyticsSdk& AnalyticsSdk::get() {
    // Acquire pairs with the release in install: a thread that sees the pointer also sees
    // everything written to the SDK object before it was installed.
    AnalyticsSdk* sdk = gAnalytics.load(std::memory_order_acquire);
    return sdk ? *sdk : gNullAnalytics;
}
// Stores the bare pointer without taking ownership, so the object must outlive its use. Null
// brings the silent SDK back; references obtained earlier still lead to the former one.
void AnalyticsSdk::install(AnalyticsSdk* sdk) {
    gAnalytics.store(sdk, std::memory_order_release);
}

AttributionSdk& AttributionSdk::get() {
    AttributionSdk* sdk = gAttribution.load(std::memory_order_acquire);
    return sdk ? *sdk : gNullAttribution;
}
void AttributionSdk::install(AttributionSdk* sdk) {
    gAttribution.store(sdk, std::memory_order_release);
}

} // namespace km
