/*
 * Converts loose trees to JSON text and back by walking them recursively. Each direction has one
 * function for tables, one for lists and one that picks between them for a single value. Depth is
 * passed down the calls, and going past the limit throws TooDeep, which the public functions turn
 * into nullopt. No state is kept between calls.
 */
#include "tables/JsonForLink.h"

#include "engine/JsonParse.h"
#include "platform/log.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace km {
namespace {

using Json = nlohmann::json;

// A type of its own lets JsonForLink::ImportJson catch just this case; other exceptions, such as a
// failed allocation, pass through to its caller.
class TooDeep : public std::runtime_error {
public:
    TooDeep()
        : std::runtime_error("JSON nested deeper than " + std::to_string(JsonForLink::MAX_DEPTH) +
                             " levels") {}
};

// The root container counts as 1, so 512 nested containers pass and the 513th throws. Leaves add
// nothing to the depth.
void checkDepth(int depth) {
    if (depth > JsonForLink::MAX_DEPTH) throw TooDeep();
}

// Declared ahead because importValue() and these two call each other.
void ImportJson(const LooseValue::Table& table, Json& writer, int depth);
void ImportJson(const LooseValue::List& list, Json& writer, int depth);

// depth is that of the container holding the value; it grows only when the value is itself a
// container.
Json importValue(const LooseValue& value, int depth) {
    Json out;
    if (const auto* list = value.list()) {
        ImportJson(*list, out, depth + 1);
    } else if (const auto* table = value.table()) {
        ImportJson(*table, out, depth + 1);
    } else if (const auto* text = value.text()) {
        // Numbers and flags are already texts in a LooseValue, so 5 is written as "5" with quotes.
        out = *text;
    }
    return out; // null stays JSON null
}

void ImportJson(const LooseValue::Table& table, Json& writer, int depth) {
    checkDepth(depth);
    // Set before the loop so that an empty table gives {} and not null.
    writer = Json::object();
    for (const auto& [key, value] : table)
        writer[key] = importValue(value, depth);
}

void ImportJson(const LooseValue::List& list, Json& writer, int depth) {
    checkDepth(depth);
    // As with tables, an empty list must give [] and not null.
    writer = Json::array();
    for (const auto& value : list)
        writer.push_back(importValue(value, depth));
}

LooseValue::Table ExportJson2HashTable(const Json& object, int depth);
LooseValue::List ExportJson2ArrayList(const Json& array, int depth);

LooseValue exportValue(const Json& value, int depth) {
    switch (value.type()) {
    case Json::value_t::array:
        return ExportJson2ArrayList(value, depth + 1);
    case Json::value_t::object:
        return ExportJson2HashTable(value, depth + 1);
    case Json::value_t::null:
        return {};
    case Json::value_t::string:
        return value.get_ref<const std::string&>();
    case Json::value_t::boolean:
        return value.get<bool>();
    // The parser stores -7 as signed and 7 as unsigned; separate cases keep the full range of
    // both. 1.50 is a float and comes out as "1.5".
    case Json::value_t::number_integer:
        return LooseValue::textOf(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return LooseValue::textOf(value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return LooseValue::textOf(value.get<double>());
    default:
        return {}; // binary and discarded values do not come out of the text parser
    }
}

LooseValue::Table ExportJson2HashTable(const Json& object, int depth) {
    // Checked before any child is visited, so the recursion stops at the limit and the partly
    // built table is dropped as the exception unwinds.
    checkDepth(depth);
    LooseValue::Table table;
    for (auto it = object.begin(); it != object.end(); ++it)
        table[it.key()] = exportValue(it.value(), depth);
    return table;
}

LooseValue::List ExportJson2ArrayList(const Json& array, int depth) {
    checkDepth(depth);
    LooseValue::List list;
    list.reserve(array.size());
    for (const auto& value : array)
        list.push_back(exportValue(value, depth));
    return list;
}

} // namespace

std::optional<std::string> JsonForLink::ImportJson(const LooseValue& value) {
    // A bare text or null is refused here, which also makes the dereference of list() below valid.
    if (!value.table() && !value.list()) return std::nullopt;
    try {
        Json writer;
        if (const auto* table = value.table()) {
            // The km:: is needed: inside this member the plain name finds the static ImportJson
            // and hides the two functions above.
            km::ImportJson(*table, writer, 1);
        } else {
            km::ImportJson(*value.list(), writer, 1);
        }
        // Texts are not checked for UTF-8 on the way in; write bad bytes as U+FFFD
        // instead of failing the whole document.
        return writer.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const TooDeep&) {
        return std::nullopt;
    }
}

std::optional<LooseValue::Table> JsonForLink::ExportJson(std::string_view text) {
    try {
        Json root = km::parseJson(std::string(text), true); // one parser kind in the page's module
        if (!root.is_object()) return std::nullopt;
        return ExportJson2HashTable(root, 1);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<LooseValue::List> JsonForLink::ExportJsonToArrayList(std::string_view text) {
    try {
        Json root = km::parseJson(std::string(text), true); // one parser kind in the page's module
        if (!root.is_array()) return std::nullopt;
        return ExportJson2ArrayList(root, 1);
    } catch (const std::exception& e) {
        // An array nested too deep lands here too and is logged with the TooDeep text. Valid JSON
        // with another root has already returned without a line.
        Log::error(e.what());
        return std::nullopt;
    }
}

} // namespace km
