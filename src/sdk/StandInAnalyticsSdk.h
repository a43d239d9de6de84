#pragma once
// The desktop stand-in for the event-analytics SDK: every event, super-property set and
// user-property operation becomes one JSON line in the event log, with typed values, the
// super properties in force and the device's distinct id. Cannot: upload anything; nothing
// leaves the machine. Safe from any thread; a call costs the formatting of its line and a
// copy into the log, never a system call on the common path.
#include "platform/analytics.h"
#include "sdk/EventLog.h"

#include <map>
#include <shared_mutex>
#include <string>

namespace km {

class StandInAnalyticsSdk : public AnalyticsSdk {
public:
    static constexpr const char* BACKEND = "analytics";

    // log: not owned, outlives this.
    StandInAnalyticsSdk(EventLog& log, std::string distinctId);

    void track(std::string_view event, const AnalyticsProperties* properties,
               std::string_view appId) override;
    void setSuperProperties(const AnalyticsProperties& properties, std::string_view appId) override;
    void userSet(const AnalyticsProperties& properties, std::string_view appId) override;
    void userSetOnce(const AnalyticsProperties& properties, std::string_view appId) override;
    void userAdd(const AnalyticsProperties& properties, std::string_view appId) override;
    std::string getDistinctId(std::string_view appId) override;

    // The device's id kept in a file of the data folder; made (32 hex digits) when missing.
    static std::string loadOrCreateDistinctId(const std::string& path);

private:
    void userOperation(const char* op, const AnalyticsProperties& properties, std::string_view appId);
    void appendSuper(std::string& line, std::string_view appId);

    EventLog& mLog;
    const std::string mDistinctId;
    struct Super {
        AnalyticsProperties properties;
        std::string json; // the properties as a JSON object
    };
    std::shared_mutex mSuperLock;                     // held only to compare, swap or copy
    std::map<std::string, Super, std::less<>> mSuper; // by app id
};

} // namespace km
