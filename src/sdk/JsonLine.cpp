/*
 * Writes the pieces of a JSON line straight onto the end of the caller's string, with no document
 * tree in between. The two object writers walk their maps and pass each key and text through
 * appendString(), which does the escaping; typed values are sent by appendValue() to the writer
 * for their type. appendTail() comes last, since it closes the object.
 */
#include "sdk/JsonLine.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace km::JsonLine {

namespace {

// The longest value, -9223372036854775808, takes 20 characters, so 24 are enough. to_chars writes
// no terminator; r.ptr marks the end.
void appendInt(std::string& out, long long v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendDouble(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null"; // JSON has no NaN or infinity
        return;
    }
    char buf[32];
#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 14000
    // The browser's libc++ has no floating-point to_chars: the shortest text that reads back.
    for (int digits = 1; digits <= 17; ++digits) {
        // Tries ever more digits; 17 always suffice for a double, so the loop ends with a text
        // that reads back exactly.
        std::snprintf(buf, sizeof buf, "%.*g", digits, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    std::string_view text(buf);
#else
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string_view text(buf, size_t(r.ptr - buf));
#endif
    out.append(text);
    // Keeps whole doubles apart from ints: 3 becomes 3.0, while 2.5 and 1e+30 stay as they are.
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void appendValue(std::string& out, const AnalyticsValue& value) {
    struct Visitor {
        std::string& out;
        void operator()(int v) const { appendInt(out, v); }
        void operator()(const Money& v) const { out += v.toString(); }
        void operator()(double v) const { appendDouble(out, v); }
        void operator()(const LocalDateTime& v) const { appendString(out, v.toString()); }
        void operator()(const std::string& v) const { appendString(out, v); }
    };
    std::visit(Visitor{out}, value);
}

} // namespace

void appendString(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    // Start of the run not yet copied. Plain bytes are only passed over and then appended in one
    // go before the next escape or at the end.
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // With a signed char, UTF-8 bytes from 0x80 up would be negative and be taken for control
        // characters.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

void appendProperties(std::string& out, const AnalyticsProperties& properties) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : properties) {
        if (!first) out += ',';
        first = false;
        appendString(out, key);
        out += ':';
        appendValue(out, value);
    }
    out += '}';
}

void appendTexts(std::string& out, const AttributionValues& values) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : values) {
        if (!first) out += ',';
        first = false;
        appendString(out, key);
        out += ':';
        appendString(out, value);
    }
    out += '}';
}

// Starts with a comma and ends with the closing brace, so the caller must have opened the object
// and written a member first.
void appendTail(std::string& out, std::string_view distinctId) {
    using namespace std::chrono;
    out += ",\"distinct_id\":";
    appendString(out, distinctId);
    out += ",\"time\":";
    appendInt(out, duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
    out += '}';
}

} // namespace km::JsonLine
