#pragma once
// One row of the block table: how a block with a given number looks.
#include "engine/Math.h"
#include "tables/TemplateBase.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace km {

class BlockTemplate : public TemplateBase {
public:
    static constexpr std::string_view CLASS_NAME = "BlockTemplate";
    static std::span<const TemplateProperty<BlockTemplate>> properties() {
        using P = TemplateProperty<BlockTemplate>;
        static constexpr P LIST[] = {
            P::of<&BlockTemplate::Content>("Content"),         P::of<&BlockTemplate::BgColor>("BgColor"),
            P::of<&BlockTemplate::TextColor>("TextColor"),     P::of<&BlockTemplate::TextSize>("TextSize"),
            P::of<&BlockTemplate::Probability>("Probability"), P::of<&BlockTemplate::AppearId>("AppearId"),
        };
        return LIST;
    }

    std::int32_t Content = 0;
    std::string BgColor;   // hex RRGGBB (or RGB, RGBA, RRGGBBAA) without '#'
    std::string TextColor; // same form
    std::int32_t TextSize = 0;
    std::int32_t Probability = 0;
    std::int32_t AppearId = 0;
};

// A row's colour text ("#"-less hex) parsed as "#" + text; `into` is left unchanged when the
// text does not parse.
inline bool parseBlockColor(std::string_view hex, Color& into) {
    if (hex.size() > 8) return false;
    char buffer[9] = {'#'};
    for (size_t i = 0; i < hex.size(); ++i)
        buffer[i + 1] = hex[i];
    return Color::parseHtml(std::string_view(buffer, hex.size() + 1), into);
}

} // namespace km
