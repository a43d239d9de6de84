/*
 * Turns parsed JSON members into typed fields. Each field overload looks its key up through
 * member, checks the JSON type and writes out only once the value is accepted. The integer
 * overloads share wholeNumber for their range check, and a mismatch ends in wrongType, which names
 * the key in the exception.
 */
#include "net/JsonRead.h"

#include <limits>
#include <stdexcept>

namespace km::JsonRead {

namespace {
const nlohmann::json* member(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return nullptr;
    return &*it;
}
[[noreturn]] void wrongType(const char* key) {
    throw std::runtime_error(std::string("member ") + key + " has the wrong type");
}

// Accepts only integers from lo to hi, so 5.0 fails because it is held as a float. Unsigned values
// are tested first, since one above the int64_t maximum would wrap if read as signed. That branch
// skips lo, which is right only while lo is not positive.
int64_t wholeNumber(const nlohmann::json& v, const char* key, int64_t lo, int64_t hi) {
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        if (u > uint64_t(hi)) wrongType(key);
        return int64_t(u);
    }
    if (!v.is_number_integer()) wrongType(key);
    auto s = v.get<int64_t>();
    if (s < lo || s > hi) wrongType(key);
    return s;
}
} // namespace

void requireObject(const nlohmann::json& j) {
    if (!j.is_object()) throw std::runtime_error("not a JSON object");
}

void field(const nlohmann::json& j, const char* key, std::string& out) {
    if (const auto* v = member(j, key)) {
        if (!v->is_string()) wrongType(key);
        out = v->get<std::string>();
    }
}

void field(const nlohmann::json& j, const char* key, int32_t& out) {
    if (const auto* v = member(j, key))
        out = int32_t(
            wholeNumber(*v, key, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

void field(const nlohmann::json& j, const char* key, int64_t& out) {
    if (const auto* v = member(j, key))
        out = wholeNumber(*v, key, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

void field(const nlohmann::json& j, const char* key, double& out) {
    if (const auto* v = member(j, key)) {
        if (!v->is_number()) wrongType(key);
        out = v->get<double>();
    }
}

void field(const nlohmann::json& j, const char* key, bool& out) {
    if (const auto* v = member(j, key)) {
        if (!v->is_boolean()) wrongType(key);
        out = v->get<bool>();
    }
}

void field(const nlohmann::json& j, const char* key, std::vector<std::string>& out) {
    if (const auto* v = member(j, key)) {
        if (!v->is_array()) wrongType(key);
        // Filled aside, so that a non-text element, even the last one, leaves out as it was.
        std::vector<std::string> list;
        for (const auto& e : *v) {
            if (!e.is_string()) wrongType(key);
            list.push_back(e.get<std::string>());
        }
        out = std::move(list);
    }
}

} // namespace km::JsonRead
