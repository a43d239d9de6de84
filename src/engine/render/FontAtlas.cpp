/*
 * Turns a font into a single-channel coverage texture, rasterising glyphs with stb_truetype when
 * they are first asked for. glyph() looks in the cache, and on a miss has rasterise() claim a spot
 * through place(), write the texels and widen the dirty rectangle that takeDirty() hands out. When
 * the texture is full, reset() empties it and the cache together and raises the generation, so
 * texture coordinates obtained earlier no longer hold. Measuring works from the font's own tables
 * and leaves the texture alone.
 */
#include "engine/render/FontAtlas.h"

#include "platform/log.h"
#include "platform/resources.h"

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

namespace km {

struct FontAtlas::Face {
    std::vector<unsigned char> data; // stb_truetype reads it in place
    stbtt_fontinfo info{};
    int ascent = 0, descent = 0, lineGap = 0; // line spacing
    int emAscent = 0, emDescent = 0;          // where the glyphs sit, for centring
    int unitsPerEm = 1000;
    // Font units to pixels, with the size taken as the em: at 1000 units per em and 32 pixels, an
    // advance of 500 units becomes 16 pixels.
    float scale(int pixels) const { return float(pixels) / float(unitsPerEm); }
};

namespace {
constexpr int PAD = 1;   // empty texels around each glyph, so filtering never reaches a neighbour
constexpr int WHITE = 3; // the opaque block in the corner that untextured fills sample

// Packs the codepoint in bits 0 to 20, the size in 21 to 36 and the outline from 37 up. Unicode
// ends at 0x10FFFF, which fits 21 bits; glyph() clamps the other two before calling, so the fields
// stay apart.
uint64_t keyOf(uint32_t codepoint, int pixels, int outline) {
    return uint64_t(codepoint) | uint64_t(pixels) << 21 | uint64_t(outline) << 37;
}
} // namespace

// The minimum of 16 texels each way leaves room for the white block, which reset() writes without
// a bounds check.
FontAtlas::FontAtlas(int width, int height)
    : mWidth(std::max(width, 16)), mHeight(std::max(height, 16)), mPixels(size_t(mWidth) * size_t(mHeight)) {
    reset();
    mGeneration = 0;
}

FontAtlas::~FontAtlas() = default;

bool FontAtlas::loadFont(std::vector<unsigned char> data) {
    auto face = std::make_unique<Face>();
    // The bytes must be in their final place before stbtt_InitFont, which keeps a pointer to them.
    // A failure below drops only the new face, so a font loaded earlier stays in use.
    face->data = std::move(data);
    if (face->data.empty()) return false;
    int offset = stbtt_GetFontOffsetForIndex(face->data.data(), 0);
    if (offset < 0 || !stbtt_InitFont(&face->info, face->data.data(), offset)) return false;
    stbtt_GetFontVMetrics(&face->info, &face->ascent, &face->descent, &face->lineGap);
    int gap = 0;
    if (!stbtt_GetFontVMetricsOS2(&face->info, &face->emAscent, &face->emDescent, &gap)) {
        face->emAscent = face->ascent;
        face->emDescent = face->descent;
    }
    // unitsPerEm from the head table (offset 18), so a size in pixels is the em, not the
    // taller line box.
    if (int head = int(stbtt__find_table(face->data.data(), uint32_t(offset), "head")); head > 0) {
        int upem = ttUSHORT(face->data.data() + head + 18);
        if (upem > 0) face->unitsPerEm = upem;
    }
    mFont = std::move(face);
    // Cached glyphs belong to the previous font, and the key does not say which font it came from.
    reset();
    return true;
}

bool FontAtlas::loadGameFont() {
    auto file = Resources::resolveFile("Fonts/Game", {".otf", ".ttf"});
    if (!file) {
        Log::error("no game font under the asset roots (Fonts/Game.otf)");
        return false;
    }
    std::optional<std::string> bytes = Resources::readWholeFile(*file);
    std::vector<unsigned char> data;
    // An unreadable file leaves the data empty, which loadFont() refuses, so both failures end in
    // the same error.
    if (bytes) data.assign(bytes->begin(), bytes->end());
    if (!loadFont(std::move(data))) {
        Log::error("cannot read the font " + *file);
        return false;
    }
    return true;
}

bool FontAtlas::hasGlyph(uint32_t codepoint) const {
    return mFont && stbtt_FindGlyphIndex(&mFont->info, int(codepoint)) != 0;
}

// Follows the same size clamp and the same fallback glyph as glyph() and rasterise(), so text
// measured here agrees with the advance stored in the drawn glyph.
float FontAtlas::advance(uint32_t codepoint, int pixels) const {
    if (!mFont) return 0;
    int index = stbtt_FindGlyphIndex(&mFont->info, int(codepoint));
    if (index == 0) index = stbtt_FindGlyphIndex(&mFont->info, 0x25A1);
    int advance = 0, lsb = 0;
    stbtt_GetGlyphHMetrics(&mFont->info, index, &advance, &lsb);
    return float(advance) * mFont->scale(std::clamp(pixels, 1, MAX_PIXELS));
}

float FontAtlas::ascent(int pixels) const {
    return mFont ? float(mFont->emAscent) * mFont->scale(pixels) : float(pixels) * 0.88f;
}

float FontAtlas::descent(int pixels) const {
    // Descent is negative in the font's tables; the sign is flipped to give a distance below the
    // baseline.
    return mFont ? -float(mFont->emDescent) * mFont->scale(pixels) : float(pixels) * 0.12f;
}

float FontAtlas::lineHeight(int pixels) const {
    if (!mFont) return float(pixels) * 1.2f;
    return float(mFont->ascent - mFont->descent + mFont->lineGap) * mFont->scale(pixels);
}

void FontAtlas::reset() {
    std::fill(mPixels.begin(), mPixels.end(), uint8_t(0));
    for (int y = 0; y < WHITE; ++y)
        for (int x = 0; x < WHITE; ++x)
            mPixels[size_t(y) * size_t(mWidth) + size_t(x)] = 255;
    mGlyphs.clear();
    // The first shelf starts to the right of the white block and is at least as tall as it, so no
    // glyph lands on it.
    mShelfX = WHITE + PAD;
    mShelfY = 0;
    mShelfH = WHITE + PAD;
    ++mVersion;
    ++mGeneration;
    mDirty = {0, 0, float(mWidth), float(mHeight)};
}

ClipRect FontAtlas::takeDirty() {
    ClipRect d = mDirty;
    mDirty = {};
    return d;
}

// Fills shelves from left to right and top to bottom, with padding on the right and below. In a
// texture 256 wide, a glyph 10 wide at x 250 needs 261, so it opens a new shelf beneath the
// tallest glyph of the current one.
bool FontAtlas::place(int w, int h, int& x, int& y) {
    if (w + PAD > mWidth || h + PAD > mHeight) return false;
    if (mShelfX + w + PAD > mWidth) {
        mShelfY += mShelfH;
        mShelfX = 0;
        mShelfH = 0;
    }
    if (mShelfY + h + PAD > mHeight) return false;
    x = mShelfX;
    y = mShelfY;
    mShelfX += w + PAD;
    mShelfH = std::max(mShelfH, h + PAD);
    return true;
}

// The returned pointer lives in the cache, so it lasts only until the next reset(), which a later
// call for another glyph can trigger.
const Glyph* FontAtlas::glyph(uint32_t codepoint, int pixels, int outline) {
    if (!mFont) return nullptr;
    pixels = std::clamp(pixels, 1, MAX_PIXELS);
    outline = std::clamp(outline, 0, MAX_OUTLINE);
    uint64_t key = keyOf(codepoint, pixels, outline);
    if (auto it = mGlyphs.find(key); it != mGlyphs.end()) return &it->second;
    Glyph g = rasterise(codepoint, pixels, outline);
    // A box with width but no visibility means place() found no room; a blank glyph returns before
    // its box is set and must not empty the atlas.
    if (!g.visible && g.x1 > g.x0) {
        // Full: start a new generation and try once more in the empty atlas.
        reset();
        g = rasterise(codepoint, pixels, outline);
    }
    // A glyph too big even for an empty atlas is cached as invisible, so asking again does not
    // reset everything each time.
    return &mGlyphs.emplace(key, g).first->second;
}

Glyph FontAtlas::rasterise(uint32_t codepoint, int pixels, int outline) {
    Glyph g;
    const stbtt_fontinfo& info = mFont->info;
    int index = stbtt_FindGlyphIndex(&info, int(codepoint));
    if (index == 0) index = stbtt_FindGlyphIndex(&info, 0x25A1); // □ for a missing character
    float scale = mFont->scale(pixels);
    int advance = 0, lsb = 0;
    stbtt_GetGlyphHMetrics(&info, index, &advance, &lsb);
    g.advance = float(advance) * scale;
    int bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
    stbtt_GetGlyphBitmapBox(&info, index, scale, scale, &bx0, &by0, &bx1, &by1);
    int gw = bx1 - bx0, gh = by1 - by0;
    if (gw <= 0 || gh <= 0) return g; // blank (a space)
    int w = gw + 2 * outline, h = gh + 2 * outline;
    g.x0 = float(bx0 - outline);
    g.y0 = float(by0 - outline);
    g.x1 = float(bx1 + outline);
    g.y1 = float(by1 + outline);
    int x = 0, y = 0;
    if (!place(w, h, x, y)) return g; // visible stays false: the caller makes room
    uint8_t* dst = mPixels.data() + size_t(y) * size_t(mWidth) + size_t(x);
    if (outline == 0) {
        stbtt_MakeGlyphBitmap(&info, dst, gw, gh, mWidth, scale, scale, index);
    } else {
        // The outline reads neighbours of the plain glyph while writing a larger area, so the
        // source needs its own buffer.
        mScratch.assign(size_t(gw) * size_t(gh), 0);
        stbtt_MakeGlyphBitmap(&info, mScratch.data(), gw, gh, gw, scale, scale, index);
        // Grow the coverage by a disc of the outline's radius.
        float reach = float(outline) + 0.5f;
        for (int oy = 0; oy < h; ++oy)
            for (int ox = 0; ox < w; ++ox) {
                int best = 0;
                for (int dy = -outline; dy <= outline && best < 255; ++dy) {
                    int sy = oy - outline + dy;
                    if (sy < 0 || sy >= gh) continue;
                    for (int dx = -outline; dx <= outline; ++dx) {
                        int sx = ox - outline + dx;
                        // The extra half texel rounds the disc: with outline 2 the limit is 6.25,
                        // so offset (2, 1) at 5 counts and (2, 2) at 8 does not.
                        if (sx < 0 || sx >= gw || float(dx * dx + dy * dy) > reach * reach) continue;
                        best = std::max(best, int(mScratch[size_t(sy) * size_t(gw) + size_t(sx)]));
                    }
                }
                dst[size_t(oy) * size_t(mWidth) + size_t(ox)] = uint8_t(best);
            }
    }
    g.uv0 = {float(x) / float(mWidth), float(y) / float(mHeight)};
    g.uv1 = {float(x + w) / float(mWidth), float(y + h) / float(mHeight)};
    g.visible = true;
    ++mVersion;
    ++mRasterised;
    // Joined to what is already waiting, since several glyphs may be added between two calls of
    // takeDirty().
    mDirty = mDirty.unite({float(x), float(y), float(x + w), float(y + h)});
    return g;
}

} // namespace km
