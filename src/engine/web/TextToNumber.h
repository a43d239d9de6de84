#pragma once

#include <cstddef>

namespace km {

// Reads a plain decimal text, digits with at most one point and an optional exponent
// ("12.5e-3", no sign, no space), as the nearest double. The page hands it to the browser's
// number reader, which rounds correctly.
using DecimalReader = double (*)(const char* text, std::size_t length);

// strtod and strtof in the C locale, without the C library's long double arithmetic (about
// 7 KB of the page's module, compressed): after white space, the longest number at the start,
// decimal or hexadecimal, "inf", "infinity" or "nan" with an optional "(chars)", any case.
// *end is set after it, or at text when there is none (errno EINVAL then). errno is ERANGE
// when the value overflows, or comes out zero or subnormal from digits that are not all zero.
double textToDouble(const char* text, char** end, DecimalReader decimal);
float textToFloat(const char* text, char** end, DecimalReader decimal);

} // namespace km
