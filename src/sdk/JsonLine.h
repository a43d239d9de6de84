#pragma once
// Builds the event log's JSON lines by hand: the SDK stand-ins write one per call on the
// caller's thread, often the main one, so this stays allocation-free once the buffer is warm.
#include "platform/analytics.h"
#include "platform/attribution.h"

#include <string>
#include <string_view>

namespace km::JsonLine {

void appendString(std::string& out, std::string_view text);
// {"key":value,...}: ints as integers, doubles as numbers that always show a '.' or an
// exponent, decimals as numbers written exactly, date-times and texts as strings.
void appendProperties(std::string& out, const AnalyticsProperties& properties);
// {"key":"text",...}
void appendTexts(std::string& out, const AttributionValues& values);
// ,"distinct_id":"...","time":<milliseconds since 1970 UTC>}
void appendTail(std::string& out, std::string_view distinctId);

} // namespace km::JsonLine
