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

// A run as a view into the parsed text; valid while that text is.
struct TextSpan {
    std::string_view text;
    Color color;
};

// Consecutive spans differ in colour; a tag's alpha is scaled by the base colour's alpha so a
// fading text fades all of it. Fills `out` (cleared first) without allocating once `out` and
// `stack` have grown to the text's needs.
void parseColorMarkup(std::string_view text, Color base, std::vector<TextSpan>& out,
                      std::vector<Color>& stack);

// The same as owned runs.
std::vector<TextRun> parseColorMarkup(std::string_view text, Color base);

} // namespace km
