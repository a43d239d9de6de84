#pragma once
// A frame as triangles: vertices with position, texture coordinates and packed colour,
// 32-bit indices, and commands that each name a texture and a clip rect. A backend uploads
// the textures and draws the commands in order; it needs to know nothing of the scene.
// Positions are output pixels with y growing downwards, as backends expect.
#include "engine/Math.h"

#include <cstdint>
#include <vector>

namespace km {

using TextureId = uint32_t;
using DrawIndex = uint32_t;

// Packed RGBA, 8 bits each, red in the lowest byte (the byte order of RGBA32 in memory).
using PackedColor = uint32_t;
PackedColor packColor(Color c);
inline uint8_t alphaOf(PackedColor c) {
    return uint8_t(c >> 24);
}

struct DrawVertex {
    Vec2 pos;
    Vec2 uv;
    PackedColor color = 0;
};

struct ClipRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0; // output pixels, [x0, x1) x [y0, y1)
    friend bool operator==(ClipRect a, ClipRect b) {
        return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
    }
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    ClipRect intersect(ClipRect o) const;
    ClipRect unite(ClipRect o) const; // an empty rect adds nothing
};

struct DrawCommand {
    TextureId texture = 0;
    ClipRect clip;
    uint32_t indexOffset = 0;
    uint32_t indexCount = 0;
};

class DrawList {
public:
    // Width of the alpha fringe that anti-aliases filled edges, in output pixels: one suits
    // rasterisers with sub-pixel precision; SDL's software renderer snaps vertices to whole
    // pixels and needs two for the fade to show.
    void setFringe(float pixels) { mFringe = pixels > 0 ? pixels : 1.0f; }
    float fringe() const { return mFringe; }

    // Empties the list but keeps its storage, so a steady frame allocates nothing.
    void clear(ClipRect fullClip);

    // Later primitives use this texture / clip; a change starts a new command.
    void setTexture(TextureId texture);
    void setClip(ClipRect clip);
    TextureId texture() const { return mTexture; }
    ClipRect clip() const { return mClip; }
    // Texture coordinates that sample an opaque white texel of the current texture, for
    // untextured fills that share a texture with glyphs.
    void setWhiteUv(Vec2 uv) { mWhiteUv = uv; }

    // A convex (or star-shaped about points[0]) polygon, any winding. With `antiAliased` its
    // edge fades out over the fringe, centred on the outline, as Dear ImGui does.
    void addConvexFilled(const Vec2* points, int count, PackedColor color, bool antiAliased = true);
    // A quad with its own texture coordinates (a glyph or a picture); corners clockwise from
    // the top left.
    void addQuad(const Vec2 pos[4], const Vec2 uv[4], PackedColor color);
    // A strip of quads along a polyline: `points[i]` with half width `halfWidth[i]` and
    // colour `colors[i]`; fringed on both long sides. `closed` joins the last point to the first
    // (a ring).
    void addRibbon(const Vec2* points, const float* halfWidth, const PackedColor* colors, int count,
                   bool closed = false);

    const std::vector<DrawVertex>& vertices() const { return mVertices; }
    const std::vector<DrawIndex>& indices() const { return mIndices; }
    const std::vector<DrawCommand>& commands() const { return mCommands; }

private:
    DrawCommand& current();
    void reserveScratch(int count);
    DrawIndex* fillInterior(const Vec2* points, int stride, int count, DrawIndex base, DrawIndex* out);

    std::vector<DrawVertex> mVertices;
    std::vector<DrawIndex> mIndices;
    std::vector<DrawCommand> mCommands;
    std::vector<Vec2> mNormals, mScratchPos; // scratch, reused
    TextureId mTexture = 0;
    ClipRect mClip;
    Vec2 mWhiteUv;
    float mFringe = 1.0f;
};

} // namespace km
