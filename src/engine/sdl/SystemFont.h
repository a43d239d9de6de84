#pragma once
// Finds an installed font through fontconfig. Cannot: download fonts, or combine several
// fonts when none covers every script asked for.
#include <optional>
#include <string>

namespace km {

struct FontFace {
    std::string file;
    int index = 0; // face within a collection (.ttc)
};

// The best installed face for `family` that has Chinese glyphs, else any face that has them.
std::optional<FontFace> findCjkFont(const std::string& family = "Noto Sans CJK SC");

} // namespace km
