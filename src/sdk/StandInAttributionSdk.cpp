/*
 * Turns attribution calls into JSON lines for the event log. The switches and setup calls wrap
 * their arguments as text properties and pass them to record(), which builds the line and appends
 * it. parseCallbackData() stands apart: it reads JSON text into a flat map and logs nothing.
 */
#include "sdk/StandInAttributionSdk.h"

#include "engine/JsonParse.h"
#include "sdk/JsonLine.h"

#include <nlohmann/json.hpp>

namespace km {

namespace {
const char* flag(bool on) {
    return on ? "true" : "false";
}
} // namespace

StandInAttributionSdk::StandInAttributionSdk(EventLog& log, std::string distinctId)
    : mLog(log), mDistinctId(std::move(distinctId)) {
}

// The buffer is thread_local, so threads never share it, and clear() drops the text of the
// previous call. op goes in unescaped and must need no JSON escaping; name goes through
// appendString().
void StandInAttributionSdk::record(const char* op, const AttributionValues& values, std::string_view name) {
    thread_local std::string line;
    line.clear();
    line += "{\"backend\":\"";
    line += BACKEND;
    line += "\",\"op\":\"";
    line += op;
    line += '"';
    // Only sendEvent() gives a name. An empty event name leaves the member out of the line.
    if (!name.empty()) {
        line += ",\"name\":";
        JsonLine::appendString(line, name);
    }
    line += ",\"properties\":";
    JsonLine::appendTexts(line, values);
    JsonLine::appendTail(line, mDistinctId);
    mLog.append(line);
}

void StandInAttributionSdk::sendEvent(std::string_view event, const AttributionValues& values) {
    record("event", values, event);
}

void StandInAttributionSdk::setCollectIMEI(bool collect) {
    record("collect_imei", {{"value", flag(collect)}});
}

void StandInAttributionSdk::setCollectAndroidID(bool collect) {
    record("collect_android_id", {{"value", flag(collect)}});
}

void StandInAttributionSdk::setOutOfStore(std::string_view channel) {
    record("out_of_store", {{"channel", std::string(channel)}});
}

void StandInAttributionSdk::setIsDebug(bool debug) {
    record("debug", {{"value", flag(debug)}});
}

// The listener is only compared with null and not kept, so no ownership passes.
void StandInAttributionSdk::initSDK(std::string_view devKey, std::string_view appId,
                                    AttributionConversionListener* listener) {
    // The key is a secret: only whether one was given.
    record("init", {{"dev_key_set", flag(!devKey.empty())},
                    {"app_id", std::string(appId)},
                    {"conversion_listener", flag(listener != nullptr)}});
}

void StandInAttributionSdk::removeConversionListener(AttributionConversionListener*) {
    // No callback is ever made, so none can be running into it.
}

void StandInAttributionSdk::startSDK() {
    record("start", {});
}

void StandInAttributionSdk::log(std::string_view methodName, std::string_view text) {
    record("log", {{"method", std::string(methodName)}, {"text", std::string(text)}});
}

std::map<std::string, std::string> StandInAttributionSdk::parseCallbackData(std::string_view text) {
    std::map<std::string, std::string> out;
    nlohmann::json doc = km::parseJson(std::string(text));
    if (!doc.is_object()) return out;
    // dump() would put quotes around a string, so strings are taken directly:
    // {"a":"x","b":1,"c":null} gives x, 1 and null as texts.
    for (auto& [key, value] : doc.items())
        out[key] = value.is_string() ? value.get<std::string>() : value.dump();
    return out;
}

} // namespace km
