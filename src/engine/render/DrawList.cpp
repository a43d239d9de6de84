#include "engine/render/DrawList.h"

#include <algorithm>
#include <cmath>

namespace km {

PackedColor packColor(Color c) {
    auto byte = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    return byte(c.r) | byte(c.g) << 8 | byte(c.b) << 16 | byte(c.a) << 24;
}

ClipRect ClipRect::intersect(ClipRect o) const {
    return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
}

ClipRect ClipRect::unite(ClipRect o) const {
    if (o.empty()) return *this;
    if (empty()) return o;
    return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
}

void DrawList::clear(ClipRect fullClip) {
    mVertices.clear();
    mIndices.clear();
    mCommands.clear();
    mClip = fullClip;
    mTexture = 0;
}

void DrawList::setTexture(TextureId texture) {
    mTexture = texture;
}
void DrawList::setClip(ClipRect clip) {
    mClip = clip;
}

DrawCommand& DrawList::current() {
    if (mCommands.empty() || mCommands.back().texture != mTexture || !(mCommands.back().clip == mClip)) {
        // An empty command can be taken over instead of leaving it in the list.
        if (!mCommands.empty() && mCommands.back().indexCount == 0) {
            mCommands.back().texture = mTexture;
            mCommands.back().clip = mClip;
        } else {
            mCommands.push_back({mTexture, mClip, uint32_t(mIndices.size()), 0});
        }
    }
    return mCommands.back();
}

void DrawList::reserveScratch(int count) {
    if (int(mNormals.size()) < count) mNormals.resize(size_t(count));
}

// The inside of a polygon of `n` points, the i-th being vertex base + stride * i. A convex
// one is cut into slabs from its top down, each spanning from the left side to the right:
// rasterisers that walk a triangle's bounding box (SDL's software one) then touch each
// pixel about once, where a fan from one corner makes every triangle's box nearly the
// whole shape's. Anything else (a radial fill past half) is fanned from its first point,
// about which it is star-shaped.
DrawIndex* DrawList::fillInterior(const Vec2* p, int stride, int n, DrawIndex base, DrawIndex* idx) {
    auto vertex = [&](int i) { return base + DrawIndex(stride * i); };
    bool convex = true;
    float turn = 0;
    Vec2 e0 = p[1 % n] - p[0];
    for (int i = 0; i < n && convex; ++i) {
        const Vec2 e1 = p[(i + 2) % n] - p[(i + 1) % n];
        const float cross = e0.x * e1.y - e0.y * e1.x;
        // In line (within 1e-4 of the edges' lengths): no turn either way.
        const bool straight =
            cross * cross <= 1e-8f * (e0.x * e0.x + e0.y * e0.y) * (e1.x * e1.x + e1.y * e1.y);
        e0 = e1;
        if (straight) continue;
        if (turn == 0) turn = cross;
        convex = (cross > 0) == (turn > 0);
    }
    if (!convex) {
        for (int i = 2; i < n; ++i) {
            *idx++ = vertex(0);
            *idx++ = vertex(i - 1);
            *idx++ = vertex(i);
        }
        return idx;
    }
    int top = 0;
    for (int i = 1; i < n; ++i)
        if (p[i].y < p[top].y || (p[i].y == p[top].y && p[i].x < p[top].x)) top = i;
    if (n == 4) {
        // Two triangles on the diagonal from the top: SDL's software renderer fills such a
        // pair as one rect when it is axis-aligned (about half the time of two triangles),
        // but not a pair split on the other diagonal.
        const int opposite = (top + 2) % 4;
        const DrawIndex quad[6] = {vertex(top), vertex((top + 1) % 4), vertex(opposite),
                                   vertex(top), vertex(opposite),      vertex((top + 3) % 4)};
        return std::copy(quad, quad + 6, idx);
    }
    // Two sides from the top, one walking forwards and one backwards, meet at the bottom; each
    // triangle takes the higher of their next points, keeping the polygon's winding.
    int fwd = (top + 1) % n, back = (top + n - 1) % n;
    DrawIndex* const first = idx;
    *idx++ = vertex(top);
    *idx++ = vertex(fwd);
    *idx++ = vertex(back);
    for (int left = n - 3; left > 0; --left) {
        int nf = (fwd + 1) % n, nb = (back + n - 1) % n;
        if (p[nf].y <= p[nb].y) {
            *idx++ = vertex(fwd);
            *idx++ = vertex(nf);
            *idx++ = vertex(back);
            fwd = nf;
        } else {
            *idx++ = vertex(nb);
            *idx++ = vertex(back);
            *idx++ = vertex(fwd);
            back = nb;
        }
    }
    // A slab between two straight vertical sides (the middle of a rounded rect) is a rect:
    // put its pair on the diagonal from the top left, which SDL's software renderer fills as
    // one rect. Split on the other one, a translucent slab is rasterised triangle by triangle
    // through a scratch surface the size of the slab, allocated and freed every time.
    auto at = [&](DrawIndex v) { return p[size_t(v - base) / size_t(stride)]; };
    for (DrawIndex* t = first; t + 6 <= idx; t += 3) {
        Vec2 q[6];
        for (int k = 0; k < 6; ++k)
            q[k] = at(t[k]);
        const float x0 = std::min({q[0].x, q[1].x, q[2].x, q[3].x, q[4].x, q[5].x});
        const float x1 = std::max({q[0].x, q[1].x, q[2].x, q[3].x, q[4].x, q[5].x});
        const float y0 = std::min({q[0].y, q[1].y, q[2].y, q[3].y, q[4].y, q[5].y});
        const float y1 = std::max({q[0].y, q[1].y, q[2].y, q[3].y, q[4].y, q[5].y});
        DrawIndex corner[4] = {}; // top left, bottom left, bottom right, top right
        bool found[4] = {}, rect = x0 < x1 && y0 < y1;
        for (int k = 0; k < 6 && rect; ++k) {
            const bool left = q[k].x == x0, right = q[k].x == x1, high = q[k].y == y0, low = q[k].y == y1;
            if (!(left || right) || !(high || low)) rect = false;
            const int c = left ? (high ? 0 : 1) : (low ? 2 : 3);
            if (found[c] && corner[c] != t[k]) rect = false;
            found[c] = true;
            corner[c] = t[k];
        }
        if (!rect || !(found[0] && found[1] && found[2] && found[3])) continue;
        // That rect path truncates the slab's left, top, width and height apart, which leaves a
        // pixel line of the backdrop along its right and bottom edges where the corner pieces,
        // filled as triangles, do not reach. On whole pixels both fill the same pixels; the
        // corner pieces share these vertices and follow them.
        for (DrawIndex c : corner) {
            Vec2& v = mVertices[c].pos;
            v = {std::round(v.x), std::round(v.y)};
        }
        const DrawIndex quad[6] = {corner[0], corner[1], corner[2], corner[0], corner[2], corner[3]};
        std::copy(quad, quad + 6, t);
        t += 3; // both triangles taken
    }
    return idx;
}

void DrawList::addConvexFilled(const Vec2* p, int n, PackedColor color, bool antiAliased) {
    if (n < 3 || alphaOf(color) == 0) return;
    DrawCommand& cmd = current();
    const DrawIndex base = DrawIndex(mVertices.size());
    if (!antiAliased) {
        for (int i = 0; i < n; ++i)
            mVertices.push_back({p[i], mWhiteUv, color});
        const size_t first = mIndices.size();
        mIndices.resize(first + size_t(3 * (n - 2)));
        fillInterior(p, 1, n, base, &mIndices[first]);
        cmd.indexCount += uint32_t(3 * (n - 2));
        return;
    }
    // Edge normals pointing outwards whatever the winding.
    float area = 0;
    for (int i = 0; i < n; ++i) {
        Vec2 a = p[i], b = p[(i + 1) % n];
        area += a.x * b.y - b.x * a.y;
    }
    const float side = area >= 0 ? 1.0f : -1.0f;
    reserveScratch(n);
    for (int i = 0; i < n; ++i) {
        Vec2 d = p[(i + 1) % n] - p[i];
        float len = d.length();
        d = len > 0 ? d * (1 / len) : Vec2{};
        mNormals[size_t(i)] = Vec2{d.y, -d.x} * side;
    }
    const PackedColor clear = color & 0x00FFFFFFu;
    const float half = mFringe * 0.5f;
    // Grown once, then written in place: far cheaper than a push per vertex.
    mVertices.resize(size_t(base) + size_t(2 * n));
    DrawVertex* out = &mVertices[base];
    for (int i = 0; i < n; ++i) {
        Vec2 n0 = mNormals[size_t((i + n - 1) % n)], n1 = mNormals[size_t(i)];
        Vec2 m = (n0 + n1) * 0.5f;
        float d2 = m.x * m.x + m.y * m.y;
        if (d2 > 1e-6f) m = m * std::min(1.0f / d2, 4.0f); // miter, capped so thin wedges grow no spikes
        out[2 * i] = {p[i] - m * half, mWhiteUv, color};
        out[2 * i + 1] = {p[i] + m * half, mWhiteUv, clear};
    }
    const size_t first = mIndices.size();
    const size_t count = size_t(3 * (n - 2) + 6 * n);
    mIndices.resize(first + count);
    DrawIndex* idx = &mIndices[first];
    mScratchPos.resize(size_t(n));
    for (int i = 0; i < n; ++i)
        mScratchPos[size_t(i)] = out[2 * i].pos;
    idx = fillInterior(mScratchPos.data(), 2, n, base, idx);
    for (int i0 = n - 1, i1 = 0; i1 < n; i0 = i1++) {
        DrawIndex in0 = base + DrawIndex(2 * i0), out0 = in0 + 1;
        DrawIndex in1 = base + DrawIndex(2 * i1), out1 = in1 + 1;
        idx[0] = in1, idx[1] = in0, idx[2] = out0, idx[3] = out0, idx[4] = out1, idx[5] = in1;
        idx += 6;
    }
    cmd.indexCount += uint32_t(count);
}

void DrawList::addQuad(const Vec2 pos[4], const Vec2 uv[4], PackedColor color) {
    if (alphaOf(color) == 0) return;
    DrawCommand& cmd = current();
    const DrawIndex base = DrawIndex(mVertices.size());
    for (int i = 0; i < 4; ++i)
        mVertices.push_back({pos[i], uv[i], color});
    mIndices.insert(mIndices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    cmd.indexCount += 6;
}

void DrawList::addRibbon(const Vec2* p, const float* halfWidth, const PackedColor* colors, int n,
                         bool closed) {
    if (n < 2) return;
    DrawCommand& cmd = current();
    const DrawIndex base = DrawIndex(mVertices.size());
    for (int i = 0; i < n; ++i) {
        int prev = closed ? (i + n - 1) % n : std::max(i - 1, 0);
        int next = closed ? (i + 1) % n : std::min(i + 1, n - 1);
        Vec2 d = p[next] - p[prev];
        float len = d.length();
        d = len > 0 ? d * (1 / len) : Vec2{0, 1};
        Vec2 normal{-d.y, d.x};
        float w = std::max(halfWidth[i], 0.0f);
        PackedColor c = colors[i], clear = c & 0x00FFFFFFu;
        // Outer left, inner left, inner right, outer right.
        mVertices.push_back({p[i] + normal * (w + mFringe * 0.5f), mWhiteUv, clear});
        mVertices.push_back({p[i] + normal * std::max(w - mFringe * 0.5f, 0.0f), mWhiteUv, c});
        mVertices.push_back({p[i] - normal * std::max(w - mFringe * 0.5f, 0.0f), mWhiteUv, c});
        mVertices.push_back({p[i] - normal * (w + mFringe * 0.5f), mWhiteUv, clear});
    }
    const int segments = closed ? n : n - 1;
    for (int i = 0; i < segments; ++i) {
        DrawIndex a = base + DrawIndex(4 * i), b = base + DrawIndex(4 * ((i + 1) % n));
        for (DrawIndex k = 0; k < 3; ++k)
            mIndices.insert(mIndices.end(), {a + k, b + k, b + k + 1, a + k, b + k + 1, a + k + 1});
    }
    cmd.indexCount += uint32_t(18 * segments);
}

} // namespace km
