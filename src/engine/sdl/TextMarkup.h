#pragma once
// Colour markup in texts: <color=#rgb|#rgba|#rrggbb|#rrggbbaa>..</color>, nestable. Cannot:
// colour names, or any other tag (bold, size, ...); those stay in the text as written.
#include "engine/Math.h"

#include <string>
#include <string_view>
#include <vector>

namespace km {

struct TextRun {
    std::string text;
    Color color;
};

// Consecutive runs differ in colour; a tag's alpha is scaled by the base colour's alpha so a
// fading text fades all of it.
std::vector<TextRun> parseColorMarkup(std::string_view text, Color base);

} // namespace km
