#pragma once
// The install-attribution SDK: events with text values, the data-collection switches, the
// out-of-store channel, debug mode, initialisation and start, its own log, and a parser of
// the texts its callbacks deliver.
//
// Every operation may be called from any thread at once and returns without waiting for
// storage or the network. Conversion callbacks may arrive on a thread of the SDK's own.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace km {

// Kept in the order given.
using AttributionValues = std::vector<std::pair<std::string, std::string>>;

class AttributionConversionListener {
public:
    virtual ~AttributionConversionListener() = default;
    virtual void onConversionDataSuccess(const std::string& conversionData) = 0;
    virtual void onConversionDataFail(const std::string& error) = 0;
    virtual void onAppOpenAttribution(const std::string& attributionData) = 0;
    virtual void onAppOpenAttributionFailure(const std::string& error) = 0;
};

class AttributionSdk {
public:
    virtual ~AttributionSdk() = default;

    virtual void sendEvent(std::string_view event, const AttributionValues& values) = 0;
    virtual void setCollectIMEI(bool collect) = 0;
    virtual void setCollectAndroidID(bool collect) = 0;
    virtual void setOutOfStore(std::string_view channel) = 0;
    virtual void setIsDebug(bool debug) = 0;
    // listener: not owned, may be null. Once removeConversionListener returns no callback
    // runs into it, so it may be destroyed right after.
    virtual void initSDK(std::string_view devKey, std::string_view appId,
                         AttributionConversionListener* listener) = 0;
    virtual void removeConversionListener(AttributionConversionListener* listener) = 0;
    virtual void startSDK() = 0;
    virtual void log(std::string_view methodName, std::string_view text) = 0;
    // A callback's text as key-value pairs; text that does not parse gives an empty map.
    virtual std::map<std::string, std::string> parseCallbackData(std::string_view text) = 0;

    // The SDK the game uses; one that drops everything until the app installs its own.
    static AttributionSdk& get();
    static void install(AttributionSdk* sdk); // not owned; nullptr goes back to the one that drops
};

} // namespace km
