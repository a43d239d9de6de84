#pragma once
// JSON text to a document, as nlohmann::json::parse(text, nullptr, allowExceptions) reads it
// (strict, no comments; a discarded value on a fault, or its parse_error when exceptions are
// allowed), through the plain DOM reader only. json::parse also instantiates the reader that
// calls back on every value, which nothing here uses: about 2 KB of the page's module,
// compressed, as long as no file calls json::parse itself.
#include <nlohmann/json.hpp>

#include <string>

namespace km {

inline nlohmann::json parseJson(const std::string& text, bool allowExceptions = false) {
    nlohmann::json result;
    nlohmann::detail::json_sax_dom_parser<nlohmann::json> reader(result, allowExceptions);
    nlohmann::json::sax_parse(text, &reader);
    if (reader.is_errored()) result = nlohmann::json(nlohmann::json::value_t::discarded);
    return result;
}

} // namespace km
