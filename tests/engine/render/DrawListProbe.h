#pragma once
// Reads a DrawList back the way a backend would draw it: which colour lands on a pixel, and
// which glyph quads a frame holds.
#include "engine/render/DrawList.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace km::test {

inline bool inTriangle(Vec2 p, Vec2 a, Vec2 b, Vec2 c) {
    auto cross = [](Vec2 o, Vec2 u, Vec2 v) { return (u.x - o.x) * (v.y - o.y) - (u.y - o.y) * (v.x - o.x); };
    float d1 = cross(p, a, b), d2 = cross(p, b, c), d3 = cross(p, c, a);
    bool neg = d1 < 0 || d2 < 0 || d3<0, pos = d1> 0 || d2 > 0 || d3 > 0;
    return !(neg && pos);
}

// The colour of the last opaque-cored untextured triangle over `p` (output pixels), as
// drawn last wins; nothing when no fill covers it.
inline std::optional<PackedColor> fillAt(const DrawList& list, Vec2 p) {
    std::optional<PackedColor> found;
    const auto& v = list.vertices();
    const auto& idx = list.indices();
    for (const DrawCommand& cmd : list.commands()) {
        if (cmd.texture != 0) continue;
        for (uint32_t i = cmd.indexOffset; i + 2 < cmd.indexOffset + cmd.indexCount; i += 3) {
            const DrawVertex &a = v[idx[i]], &b = v[idx[i + 1]], &c = v[idx[i + 2]];
            // Fringe triangles have a clear vertex; the core is uniform.
            if (alphaOf(a.color) == 0 || alphaOf(b.color) == 0 || alphaOf(c.color) == 0) continue;
            if (inTriangle(p, a.pos, b.pos, c.pos)) found = a.color;
        }
    }
    return found;
}

struct GlyphQuad {
    ClipRect rect; // output pixels
    PackedColor color;
};

// Textured quads in drawing order; the list holds glyphs as quads of four vertices.
inline std::vector<GlyphQuad> glyphQuads(const DrawList& list, ClipRect within = {-1e9f, -1e9f, 1e9f, 1e9f}) {
    std::vector<GlyphQuad> out;
    const auto& v = list.vertices();
    const auto& idx = list.indices();
    for (const DrawCommand& cmd : list.commands()) {
        if (cmd.texture == 0) continue;
        for (uint32_t i = cmd.indexOffset; i + 5 < cmd.indexOffset + cmd.indexCount; i += 6) {
            const DrawVertex& first = v[idx[i]];
            ClipRect r{first.pos.x, first.pos.y, first.pos.x, first.pos.y};
            for (uint32_t k = 0; k < 6; ++k) {
                Vec2 p = v[idx[i + k]].pos;
                r = {std::min(r.x0, p.x), std::min(r.y0, p.y), std::max(r.x1, p.x), std::max(r.y1, p.y)};
            }
            float cx = (r.x0 + r.x1) / 2, cy = (r.y0 + r.y1) / 2;
            if (cx >= within.x0 && cx < within.x1 && cy >= within.y0 && cy < within.y1)
                out.push_back({r, first.color});
        }
    }
    return out;
}

} // namespace km::test
