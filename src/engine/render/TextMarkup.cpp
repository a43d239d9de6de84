// Colour markup parsing. Cannot: colour names or tags other than <color>.
#include "engine/render/TextMarkup.h"

namespace km {

namespace {
constexpr std::string_view OPEN = "<color=";
constexpr std::string_view CLOSE = "</color>";

// Adjacent literal pieces of one colour are adjacent in the text only when no tag lies
// between them, so a merged span is a view over both pieces and the tag; keep them apart.
void append(std::vector<TextSpan>& spans, std::string_view text, Color color) {
    if (text.empty()) return;
    spans.push_back({text, color});
}
} // namespace

void parseColorMarkup(std::string_view text, Color base, std::vector<TextSpan>& spans,
                      std::vector<Color>& stack) {
    spans.clear();
    stack.clear();
    stack.push_back(base);
    size_t literalFrom = 0;
    size_t i = 0;
    auto flush = [&](size_t end) {
        append(spans, text.substr(literalFrom, end - literalFrom), stack.back());
    };
    while ((i = text.find('<', i)) != std::string_view::npos) {
        std::string_view rest = text.substr(i);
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
                i += end + 1;
                literalFrom = i;
                continue;
            }
        }
        ++i;
    }
    flush(text.size());
}

std::vector<TextRun> parseColorMarkup(std::string_view text, Color base) {
    std::vector<TextSpan> spans;
    std::vector<Color> stack;
    parseColorMarkup(text, base, spans, stack);
    std::vector<TextRun> runs;
    for (const TextSpan& s : spans) {
        if (!runs.empty() && runs.back().color == s.color)
            runs.back().text += s.text;
        else
            runs.push_back({std::string(s.text), s.color});
    }
    return runs;
}

} // namespace km
