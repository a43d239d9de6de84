#pragma once
// The event-analytics SDK: events with typed properties, super properties that ride along
// with every later event, user properties and the device's distinct id. Instances are
// addressed by app id; the empty id addresses the default instance.
//
// Every operation may be called from any thread at once and returns without waiting for
// storage or the network: delivery is the SDK's business.
#include "platform/money.h"
#include "platform/wallclock.h"

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace km {

// int, decimal (exact yuan), double, date-time, text.
using AnalyticsValue = std::variant<int, Money, double, LocalDateTime, std::string>;
// Kept in the order given.
using AnalyticsProperties = std::vector<std::pair<std::string, AnalyticsValue>>;

class AnalyticsSdk {
public:
    virtual ~AnalyticsSdk() = default;

    // properties: none when null.
    virtual void track(std::string_view event, const AnalyticsProperties* properties,
                       std::string_view appId) = 0;
    // Replaces the super properties of that instance.
    virtual void setSuperProperties(const AnalyticsProperties& properties, std::string_view appId) = 0;
    virtual void userSet(const AnalyticsProperties& properties, std::string_view appId) = 0;
    virtual void userSetOnce(const AnalyticsProperties& properties, std::string_view appId) = 0;
    virtual void userAdd(const AnalyticsProperties& properties, std::string_view appId) = 0;
    virtual std::string getDistinctId(std::string_view appId) = 0;

    // The SDK the game uses; one that drops everything until the app installs its own.
    static AnalyticsSdk& get();
    static void install(AnalyticsSdk* sdk); // not owned; nullptr goes back to the one that drops
};

} // namespace km
