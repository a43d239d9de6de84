#include "tables/LooseValue.h"

#include <clocale>
#include <cmath>
#include <cstdio>

namespace km {

std::string LooseValue::textOf(double number) {
    if (std::isnan(number)) return "NaN";
    if (std::isinf(number)) return number > 0 ? "Infinity" : "-Infinity";
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.15G", number);
    std::string text(buffer);
    // snprintf follows the C locale's decimal point; the text form always uses '.'.
    const char* point = std::localeconv()->decimal_point;
    if (point && point[0] != '.' && point[0] != '\0' && point[1] == '\0') {
        for (char& c : text) {
            if (c == point[0]) c = '.';
        }
    }
    return text;
}

} // namespace km
