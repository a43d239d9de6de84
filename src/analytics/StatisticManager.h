#pragma once
// The one door to the two analytics backends: events by name to either or both, the
// analytics super and user properties, and the revenue of each ad impression.
//
// Called from the main thread and from the ad SDK's thread. Holds no mutable state and
// takes no lock; the SDKs behind it accept calls from any thread. The super properties are
// read from the player data store, which belongs to the main thread, so only a main-thread
// event refreshes them; an event from another thread carries the ones set last.
#include "analytics/StatisticEnum.h"
#include "framework/Singleton.h"
#include "platform/ads.h"
#include "platform/analytics.h"
#include "platform/attribution.h"

#include <string>
#include <string_view>

namespace km {

struct Settings;

class StatisticManager : public Singleton<StatisticManager> {
public:
    // Built on first use from any thread: an ad callback may be the first to send.
    static StatisticManager& Instance();

    // The analytics project's app id from the settings, for the user-property operations.
    static const std::string& APP_ID();
    static bool isAppId(std::string_view text); // 32 lowercase hexadecimal characters
    // Throws std::runtime_error saying what is wrong when the settings' app id is not one.
    static void checkAppId(const Settings& settings);

    void sendEvent(std::string_view msg, StatisticEnum target);
    void sendEvent(std::string_view msg, StatisticEnum target, const AnalyticsProperties& properties);
    void sendAnalytics(std::string_view msg, const AnalyticsProperties* properties = nullptr);
    void sendAttribution(std::string_view msg, const AnalyticsProperties* properties = nullptr);

    void userSet(const AnalyticsProperties& properties);
    void UserSetOnce(const AnalyticsProperties& properties);
    void userAdd(const AnalyticsProperties& properties);
    void setSuperProperties();
    // The analytics SDK's distinct id of the default instance.
    std::string distinctId();
    // The name of the game manager's distribution channel ("tavo" with no game manager).
    static std::string channelName();

    void sendILRD(const AdImpressionInfo& info);

    // A value's text form as the attribution backend receives it: an int 12 is "12", a
    // double has at most 15 significant digits in plain decimal ("0.0012", never "1.2e-03").
    static std::string textOf(const AnalyticsValue& value);
    static std::string decimalText(double value);

private:
    friend class Singleton<StatisticManager>;
    StatisticManager() = default;
    void sendEventTo(std::string_view msg, StatisticEnum target, const AnalyticsProperties* properties);
    AnalyticsProperties mSuper; // setSuperProperties', kept between events
};

} // namespace km
