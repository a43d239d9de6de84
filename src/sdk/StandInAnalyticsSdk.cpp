/*
 * Formats analytics calls as JSON lines and appends them to the event log. A logging call takes
 * its thread's buffer, writes the opening fields, adds its own part, lets JsonLine::appendTail
 * finish the line with the distinct id and hands it to the log. Super properties are kept per app
 * id, already formatted, so track only copies their text into the event. A set therefore shows up
 * only in events tracked after it under the same app id.
 */
#include "sdk/StandInAnalyticsSdk.h"

#include "sdk/JsonLine.h"

#include <fstream>
#include <random>

namespace km {

namespace {

// One buffer per thread, reused so that its storage need not be allocated for each line. A second
// call on the same thread clears the line still being built, so take it once per line and not from
// a helper.
std::string& lineBuffer() {
    thread_local std::string buffer;
    buffer.clear();
    return buffer;
}

// Leaves the object open for the caller to continue. op is copied in unescaped, so it must be
// plain text without quotes or backslashes; appId goes through the JSON writer.
void head(std::string& out, const char* op, std::string_view appId) {
    out += "{\"backend\":\"";
    out += StandInAnalyticsSdk::BACKEND;
    out += "\",\"op\":\"";
    out += op;
    out += "\",\"app_id\":";
    JsonLine::appendString(out, appId);
}

} // namespace

StandInAnalyticsSdk::StandInAnalyticsSdk(EventLog& log, std::string distinctId)
    : mLog(log), mDistinctId(std::move(distinctId)) {
}

// The shared lock lasts through the copy, because a concurrent set may replace the stored text. An
// app id with nothing set yields an empty object.
void StandInAnalyticsSdk::appendSuper(std::string& line, std::string_view appId) {
    std::shared_lock<std::shared_mutex> lock(mSuperLock);
    auto it = mSuper.find(appId);
    if (it == mSuper.end())
        line += "{}";
    else
        line += it->second.json;
}

void StandInAnalyticsSdk::track(std::string_view event, const AnalyticsProperties* properties,
                                std::string_view appId) {
    std::string& line = lineBuffer();
    head(line, "track", appId);
    line += ",\"name\":";
    JsonLine::appendString(line, event);
    line += ",\"properties\":";
    // No properties at all is logged as null, which keeps it distinct from an empty set.
    if (properties)
        JsonLine::appendProperties(line, *properties);
    else
        line += "null";
    line += ",\"super\":";
    appendSuper(line, appId);
    JsonLine::appendTail(line, mDistinctId);
    mLog.append(line);
}

void StandInAnalyticsSdk::setSuperProperties(const AnalyticsProperties& properties, std::string_view appId) {
    std::string& line = lineBuffer();
    head(line, "set_super_properties", appId);
    line += ",\"properties\":";
    // The game sets them before every event, mostly unchanged: keep the text of the last set,
    // and let the usual case share the lock with the other threads' events.
    bool unchanged = false;
    {
        std::shared_lock<std::shared_mutex> lock(mSuperLock);
        auto it = mSuper.find(appId);
        if (it != mSuper.end() && it->second.properties == properties) {
            line += it->second.json;
            unchanged = true;
        }
    }
    // Formatting happens outside the lock. Two threads setting the same app id may both get here,
    // and the later store wins. Properties and text are replaced together, so the comparison above
    // never vouches for stale text. The new set replaces the old one whole; keys are not merged.
    if (!unchanged) {
        std::string json;
        JsonLine::appendProperties(json, properties);
        line += json;
        std::unique_lock<std::shared_mutex> lock(mSuperLock);
        mSuper[std::string(appId)] = Super{properties, std::move(json)};
    }
    JsonLine::appendTail(line, mDistinctId);
    mLog.append(line);
}

void StandInAnalyticsSdk::userOperation(const char* op, const AnalyticsProperties& properties,
                                        std::string_view appId) {
    std::string& line = lineBuffer();
    head(line, op, appId);
    line += ",\"properties\":";
    JsonLine::appendProperties(line, properties);
    JsonLine::appendTail(line, mDistinctId);
    mLog.append(line);
}

void StandInAnalyticsSdk::userSet(const AnalyticsProperties& properties, std::string_view appId) {
    userOperation("user_set", properties, appId);
}
void StandInAnalyticsSdk::userSetOnce(const AnalyticsProperties& properties, std::string_view appId) {
    userOperation("user_set_once", properties, appId);
}
void StandInAnalyticsSdk::userAdd(const AnalyticsProperties& properties, std::string_view appId) {
    userOperation("user_add", properties, appId);
}

std::string StandInAnalyticsSdk::getDistinctId(std::string_view) {
    return mDistinctId;
}

std::string StandInAnalyticsSdk::loadOrCreateDistinctId(const std::string& path) {
    auto valid = [](const std::string& id) {
        if (id.size() != 32) return false;
        for (char c : id)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        return true;
    };
    std::string id;
    // Only a first line of exactly 32 lowercase hex digits is accepted; anything else is
    // overwritten with a new id.
    if (std::ifstream in(path); in && std::getline(in, id) && valid(id)) return id;
    std::random_device device;
    static constexpr char HEX[] = "0123456789abcdef";
    id.clear();
    // Eight draws of four digits give 32. Each draw uses its low 16 bits, lowest digit first:
    // 0x1a2b appends "b2a1".
    for (int i = 0; i < 8; ++i) {
        unsigned v = device();
        for (int j = 0; j < 4; ++j, v >>= 4)
            id += HEX[v & 15];
    }
    std::ofstream(path, std::ios::trunc) << id << "\n";
    return id;
}

} // namespace km
