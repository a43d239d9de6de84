// The C library's text-to-number functions for the page, in place of its own: those do their
// arithmetic in long double, software-emulated on WebAssembly, and are a fifth of what the
// JSON reader and the tables bring into the module. The browser reads the decimal digits.
#include "engine/web/TextToNumber.h"

#include <emscripten/emscripten.h>

#include <clocale>
#include <cstdlib>

// clang-format off
EM_JS(double, km_js_read_decimal, (const char* text, size_t length), {
    return Number(UTF8ToString(text, length));
});
// clang-format on

extern "C" {

double strtod(const char* text, char** end) {
    return km::textToDouble(text, end, km_js_read_decimal);
}

float strtof(const char* text, char** end) {
    return km::textToFloat(text, end, km_js_read_decimal);
}

// Nothing in the page reads text as long double; these stand beside the two above because
// the library keeps all of them in one object, which would otherwise come back for them.
long double strtold(const char* text, char** end) {
    return strtod(text, end);
}

double strtod_l(const char* text, char** end, locale_t) {
    return strtod(text, end);
}

float strtof_l(const char* text, char** end, locale_t) {
    return strtof(text, end);
}

long double strtold_l(const char* text, char** end, locale_t) {
    return strtod(text, end);
}
}
