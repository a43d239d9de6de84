#pragma once
// The desktop stand-in for the install-attribution SDK: every event, switch and log call
// becomes one JSON line in the event log, values as texts, with the device's distinct id.
// Cannot: attribute anything. A desktop has no IMEI or Android ID, so the collection switches
// are only recorded; no conversion callback ever arrives; nothing leaves the machine; the
// developer key is never written down. Safe from any thread.
#include "platform/attribution.h"
#include "sdk/EventLog.h"

#include <string>

namespace km {

class StandInAttributionSdk : public AttributionSdk {
public:
    static constexpr const char* BACKEND = "attribution";

    // log: not owned, outlives this.
    StandInAttributionSdk(EventLog& log, std::string distinctId);

    void sendEvent(std::string_view event, const AttributionValues& values) override;
    void setCollectIMEI(bool collect) override;
    void setCollectAndroidID(bool collect) override;
    void setOutOfStore(std::string_view channel) override;
    void setIsDebug(bool debug) override;
    void initSDK(std::string_view devKey, std::string_view appId,
                 AttributionConversionListener* listener) override;
    void removeConversionListener(AttributionConversionListener* listener) override;
    void startSDK() override;
    void log(std::string_view methodName, std::string_view text) override;
    // A JSON object's members; texts as they stand, other values as their JSON text.
    std::map<std::string, std::string> parseCallbackData(std::string_view text) override;

private:
    void record(const char* op, const AttributionValues& values, std::string_view name = {});

    EventLog& mLog;
    const std::string mDistinctId;
};

} // namespace km
