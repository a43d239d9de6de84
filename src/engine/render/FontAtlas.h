#pragma once
// One font face rasterised with stb_truetype into an 8-bit coverage atlas, glyph by glyph on
// first use and cached by (character, pixel size, outline width). Outlined glyphs are the
// glyph's coverage grown by the outline width, so an outline is one quad under the fill.
// When the atlas is full it starts again empty (generation() changes); a frame that saw that
// happen must be built again. Cannot: kerning, shaping, right-to-left scripts, colour glyphs.
#include "engine/render/DrawList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace km {

struct Glyph {
    // Quad relative to the pen on the baseline, output pixels, y down.
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    Vec2 uv0, uv1;
    float advance = 0;
    bool visible = false; // false for spaces and glyphs that did not fit
};

class FontAtlas {
public:
    static constexpr int MAX_PIXELS = 256;
    static constexpr int MAX_OUTLINE = 8;

    explicit FontAtlas(int width = 1024, int height = 1024);
    ~FontAtlas();
    FontAtlas(const FontAtlas&) = delete;
    FontAtlas& operator=(const FontAtlas&) = delete;

    // The face: a TrueType or OpenType (CFF) file's bytes. False when it cannot be read.
    bool loadFont(std::vector<unsigned char> data);
    // The game's font from the asset roots ("Fonts/Game.otf").
    bool loadGameFont();
    bool hasFont() const { return mFont != nullptr; }
    bool hasGlyph(uint32_t codepoint) const;

    // Rasterises on a miss. Null when there is no font. Pixels and outline are clamped.
    const Glyph* glyph(uint32_t codepoint, int pixels, int outline = 0);
    float advance(uint32_t codepoint, int pixels) const; // without rasterising
    float ascent(int pixels) const;                      // top of the em box above the baseline
    float descent(int pixels) const;                     // bottom of the em box below the baseline, positive
    float lineHeight(int pixels) const;                  // baseline to baseline

    int width() const { return mWidth; }
    int height() const { return mHeight; }
    const uint8_t* pixels() const { return mPixels.data(); }
    Vec2 whiteUv() const { return {1.5f / float(mWidth), 1.5f / float(mHeight)}; }
    // Bumped whenever pixels change; the region that changed since the last takeDirty().
    uint64_t version() const { return mVersion; }
    ClipRect takeDirty();
    uint64_t generation() const { return mGeneration; }
    size_t cachedGlyphs() const { return mGlyphs.size(); }
    uint64_t rasterised() const { return mRasterised; } // glyph bitmaps made so far

private:
    struct Face;
    void reset();
    bool place(int w, int h, int& x, int& y);
    Glyph rasterise(uint32_t codepoint, int pixels, int outline);

    std::unique_ptr<Face> mFont;
    int mWidth, mHeight;
    std::vector<uint8_t> mPixels;
    std::vector<uint8_t> mScratch;
    std::unordered_map<uint64_t, Glyph> mGlyphs;
    int mShelfX = 0, mShelfY = 0, mShelfH = 0;
    uint64_t mVersion = 1;
    uint64_t mGeneration = 0;
    uint64_t mRasterised = 0;
    ClipRect mDirty;
};

} // namespace km
