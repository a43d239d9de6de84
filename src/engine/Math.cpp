/*
 * Parses hex colour text into float channels, writing the result only after every digit has
 * passed.
 */
#include "engine/Math.h"

namespace km {
namespace {
int hexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}
} // namespace

bool Color::parseHtml(std::string_view text, Color& out) {
    if (text.empty() || text.front() != '#') return false;
    text.remove_prefix(1);
    int digits[8];
    if (text.size() != 3 && text.size() != 4 && text.size() != 6 && text.size() != 8) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        digits[i] = hexDigit(text[i]);
        if (digits[i] < 0) return false;
    }
    // Alpha stays 1 when the text has no alpha digits.
    float ch[4] = {1, 1, 1, 1};
    // Short forms double each digit, which is a multiplication by 17: 'F' gives 15 * 17 = 255 and
    // '8' gives 136, the same as "88".
    if (text.size() <= 4) {
        for (size_t i = 0; i < text.size(); ++i)
            ch[i] = float(digits[i] * 17) / 255.0f;
    } else {
        for (size_t i = 0; i < text.size() / 2; ++i)
            ch[i] = float(digits[2 * i] * 16 + digits[2 * i + 1]) / 255.0f;
    }
    out = {ch[0], ch[1], ch[2], ch[3]};
    return true;
}

} // namespace km
