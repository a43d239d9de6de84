#pragma once
// Where the 1080 x 1920 reference screen sits in a window: scaled as FitScreen scales the
// UI root (match the height on screens at least as wide as 9:16, else the width), centred,
// bars around it. Pixel rects are whole pixels; the mapping back is exact for them.
#include "engine/Math.h"
#include "ui/FitScreen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace km {

struct Letterbox {
    int x = 0, y = 0, w = 0, h = 0; // in output pixels, origin top-left
    // True when the picture fills the whole output.
    bool full(int outW, int outH) const { return x == 0 && y == 0 && w == outW && h == outH; }
    // An output pixel (origin top-left) as reference screen pixels (origin bottom-left).
    Vec2 toScreen(float px, float py) const {
        if (w <= 0 || h <= 0) return {0, 0};
        return {(px - float(x)) * FitScreen::REFERENCE_WIDTH / float(w),
                FitScreen::REFERENCE_HEIGHT - (py - float(y)) * FitScreen::REFERENCE_HEIGHT / float(h)};
    }
};

inline Letterbox letterboxFor(int outW, int outH) {
    float scale = FitScreen::scaleFor({float(outW), float(outH)});
    Letterbox box;
    if (scale <= 0) return box;
    // Within a pixel of the window's own size, the picture takes it all: no one-pixel bars.
    box.w = std::min(outW, int(std::lround(FitScreen::REFERENCE_WIDTH * scale)));
    box.h = std::min(outH, int(std::lround(FitScreen::REFERENCE_HEIGHT * scale)));
    if (outW - box.w <= 1) box.w = outW;
    if (outH - box.h <= 1) box.h = outH;
    box.x = (outW - box.w) / 2;
    box.y = (outH - box.h) / 2;
    return box;
}

// The glyph atlas side for a picture `pictureH` pixels tall: glyphs scale with the picture,
// so the texels they take grow with its area. 512 holds all a 960-pixel picture shows at
// once; a smaller atlas than the screen needs would start again every frame.
inline int atlasSizeFor(int pictureH) {
    int side = 512;
    while (side < 2048 && int64_t(side) * 960 < int64_t(512) * pictureH)
        side *= 2;
    return side;
}

} // namespace km
