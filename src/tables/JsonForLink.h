#pragma once
// Converts between JSON text and loose trees (tables, lists, texts). Every leaf comes back
// as text: numbers as their digits, flags as "True"/"False".
#include "tables/LooseValue.h"

#include <optional>
#include <string>
#include <string_view>

namespace km {

class JsonForLink {
public:
    // The JSON text of a table (an object) or a list (an array); nullopt for anything else.
    // A null inside a container is written as JSON null.
    static std::optional<std::string> ImportJson(const LooseValue& value);
    // The table of a JSON object text; nullopt, silently, for anything else.
    static std::optional<LooseValue::Table> ExportJson(std::string_view text);
    // The list of a JSON array text; nullopt for anything else, with an error line when the
    // text does not parse.
    static std::optional<LooseValue::List> ExportJsonToArrayList(std::string_view text);

    // Deeper trees are refused rather than walked, so hostile text cannot exhaust the stack.
    static constexpr int MAX_DEPTH = 512;
};

} // namespace km
