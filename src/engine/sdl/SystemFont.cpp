// Font lookup through fontconfig. Cannot: fetch a font that is not installed.
#include "engine/sdl/SystemFont.h"

#include <fontconfig/fontconfig.h>

namespace km {

namespace {
constexpr FcChar32 PROBE = 0x4E2D; // 中

std::optional<FontFace> faceIfCjk(FcPattern* font) {
    FcCharSet* chars = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) != FcResultMatch || !FcCharSetHasChar(chars, PROBE))
        return std::nullopt;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    return FontFace{reinterpret_cast<const char*>(file), index};
}
} // namespace

std::optional<FontFace> findCjkFont(const std::string& family) {
    if (!FcInit()) return std::nullopt;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);

    std::optional<FontFace> found;
    FcResult result = FcResultNoMatch;
    // A match may be a Latin fallback when the family is missing, so check its glyphs and
    // walk the sorted list until a face really covers Chinese.
    if (FcFontSet* sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result)) {
        for (int i = 0; i < sorted->nfont && !found; ++i) {
            FcPattern* font = FcFontRenderPrepare(nullptr, pattern, sorted->fonts[i]);
            if (font) {
                found = faceIfCjk(font);
                FcPatternDestroy(font);
            }
        }
        FcFontSetDestroy(sorted);
    }
    FcPatternDestroy(pattern);
    return found;
}

} // namespace km
