// Colour markup parsing. Cannot: colour names or tags other than <color>.
#include "engine/sdl/TextMarkup.h"

namespace km {

namespace {
// The match is exact and case-sensitive, and the `#` is left for Color::parseHtml to read.
constexpr std::string_view OPEN = "<color=";
constexpr std::string_view CLOSE = "</color>";

void append(std::vector<TextRun>& runs, std::string_view text, Color color) {
    if (text.empty()) return;
    // Merging matters when a tag repeats the colour already in force: the text on both sides stays
    // one run.
    if (!runs.empty() && runs.back().color == color)
        runs.back().text += text;
    else
        runs.push_back({std::string(text), color});
}
} // namespace

std::vector<TextRun> parseColorMarkup(std::string_view text, Color base) {
    std::vector<TextRun> runs;
    std::vector<Color> stack{base};
    size_t literalFrom = 0;
    size_t i = 0;
    // Uses the top of the stack, so it must run before a push or pop, while the pending text's own
    // colour is still there.
    auto flush = [&](size_t end) { append(runs, text.substr(literalFrom, end - literalFrom), stack.back()); };
    while ((i = text.find('<', i)) != std::string_view::npos) {
        std::string_view rest = text.substr(i);
        // With only the base colour on the stack, a stray closing tag falls through and stays
        // literal.
        if (rest.substr(0, CLOSE.size()) == CLOSE && stack.size() > 1) {
            flush(i);
            stack.pop_back();
            i += CLOSE.size();
            literalFrom = i;
            continue;
        }
        if (rest.substr(0, OPEN.size()) == OPEN) {
            size_t end = rest.find('>');
            Color c;
            if (end != std::string_view::npos &&
                Color::parseHtml(rest.substr(OPEN.size(), end - OPEN.size()), c)) {
                flush(i);
                stack.push_back(c.withAlpha(c.a * base.a));
                // `end` counts from the `<`: in "a<color=#f00>b", i is 1 and end 11, so scanning
                // resumes at 13, the b.
                i += end + 1;
                literalFrom = i;
                continue;
            }
        }
        ++i;
    }
    flush(text.size());
    return runs;
}

} // namespace km
