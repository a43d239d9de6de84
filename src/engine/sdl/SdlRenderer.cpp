// SDL drawing of the core's draw list. Cannot: linear texture filtering on the software
// renderer.
#include "engine/sdl/SdlRenderer.h"

#include "engine/Engine.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace km {

SdlRenderer::SdlRenderer(SDL_Renderer* renderer, int atlasSize)
    : mRenderer(renderer), mScene(atlasSize, atlasSize) {
    const FontAtlas& atlas = mScene.atlas();
    mAtlas = SDL_CreateTexture(mRenderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, atlas.width(),
                               atlas.height());
    if (!mAtlas)
        throw std::runtime_error(std::string("cannot make the glyph atlas texture: ") + SDL_GetError());
    SDL_SetTextureBlendMode(mAtlas, SDL_BLENDMODE_BLEND);
    SDL_RendererInfo info;
    mSoftware = SDL_GetRendererInfo(mRenderer, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE);
    if (mSoftware) mScene.setFringe(2.0f);
}

SdlRenderer::~SdlRenderer() {
    if (mLayer) SDL_DestroyTexture(mLayer);
    if (mAtlas) SDL_DestroyTexture(mAtlas);
}

Vec2 SdlRenderer::outputSize() const {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(mRenderer, &w, &h);
    return {float(w), float(h)};
}

void SdlRenderer::upload() {
    FontAtlas& atlas = mScene.atlas();
    ClipRect d = atlas.takeDirty();
    if (d.empty()) return;
    const int x = int(d.x0), w = int(d.x1 - d.x0);
    // In bands of rows, so the staging buffer stays small (64 KB) even when the whole atlas
    // changed; a band is one texture update.
    const int band = std::max(1, (16 * 1024) / std::max(w, 1));
    mStaging.resize(size_t(w) * size_t(band));
    for (int y0 = int(d.y0); y0 < int(d.y1); y0 += band) {
        const int rows = std::min(band, int(d.y1) - y0);
        // White texels whose alpha is the glyph's coverage: the vertex colour tints them.
        for (int y = 0; y < rows; ++y) {
            const uint8_t* src = atlas.pixels() + size_t(y0 + y) * size_t(atlas.width()) + size_t(x);
            uint8_t* dst = reinterpret_cast<uint8_t*>(mStaging.data() + size_t(y) * size_t(w));
            for (int i = 0; i < w; ++i, dst += 4) {
                dst[0] = dst[1] = dst[2] = 255;
                dst[3] = src[i];
            }
        }
        SDL_Rect rect{x, y0, w, rows};
        SDL_UpdateTexture(mAtlas, &rect, mStaging.data(), w * int(sizeof(uint32_t)));
    }
}

void SdlRenderer::flush(const DrawList& list, SDL_Texture* texture, bool blended) {
    if (mRun.empty()) return;
    const auto& v = list.vertices();
    // The packed colour's bytes are r, g, b, a in memory: SDL_Color's layout.
    const auto* color = reinterpret_cast<const SDL_Color*>(&v[0].color);
    const int stride = int(sizeof(DrawVertex));
    if (!texture) SDL_SetRenderDrawBlendMode(mRenderer, blended ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
    SDL_RenderGeometryRaw(mRenderer, texture, &v[0].pos.x, stride, color, stride, &v[0].uv.x, stride,
                          int(v.size()), mRun.data(), int(mRun.size()), sizeof(DrawIndex));
    mRun.clear();
}

bool blendFillLikeSdl(SDL_Surface* surface, const SDL_Rect& rect, SDL_Color color) {
    if (!surface || !surface->format || surface->format->BytesPerPixel != 4 || surface->format->Amask != 0)
        return false;
    const SDL_Rect whole{0, 0, surface->w, surface->h};
    SDL_Rect r;
    if (!SDL_IntersectRect(&rect, &whole, &r)) return true;
    // SDL's sums, premultiplied colour plus the destination times the rest, each divided by
    // 255 and truncated, made once for each of the 256 values a channel can hold.
    const unsigned rest = 255u - color.a;
    const SDL_PixelFormat& f = *surface->format;
    uint8_t red[256], green[256], blue[256];
    for (unsigned d = 0; d < 256; ++d) {
        red[d] = uint8_t(rest * d / 255 + unsigned(color.r) * color.a / 255);
        green[d] = uint8_t(rest * d / 255 + unsigned(color.g) * color.a / 255);
        blue[d] = uint8_t(rest * d / 255 + unsigned(color.b) * color.a / 255);
    }
    const bool locked = SDL_MUSTLOCK(surface);
    if (locked && SDL_LockSurface(surface) != 0) return false;
    for (int y = r.y; y < r.y + r.h; ++y) {
        auto* px = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) +
                                               size_t(y) * size_t(surface->pitch)) +
                   r.x;
        for (int x = 0; x < r.w; ++x) {
            const uint32_t p = px[x];
            px[x] = uint32_t(red[(p & f.Rmask) >> f.Rshift]) << f.Rshift |
                    uint32_t(green[(p & f.Gmask) >> f.Gshift]) << f.Gshift |
                    uint32_t(blue[(p & f.Bmask) >> f.Bshift]) << f.Bshift;
        }
    }
    if (locked) SDL_UnlockSurface(surface);
    return true;
}

// Whether two triangles are what SDL's software renderer takes for an axis-aligned rect of one
// colour, by its own tests (two shared vertices, both right-angled at the rect's corners); if
// so `rect` is the pixels they cover.
bool SdlRenderer::quadOf(const DrawList& list, const DrawIndex* prev, const DrawIndex* now, SDL_Rect& rect) {
    const auto& v = list.vertices();
    int shared = 0;
    for (int j = 0; j < 3; ++j)
        shared += prev[j] == now[0] || prev[j] == now[1] || prev[j] == now[2];
    if (shared != 2) return false;
    auto at = [&](DrawIndex k) { return v[k].pos; };
    const Vec2 p0 = at(now[0]), p1 = at(now[1]), p2 = at(now[2]);
    DrawIndex a, b;
    if (p0.x <= p1.x && p0.y <= p1.y)
        a = p0.x <= p2.x && p0.y <= p2.y ? now[0] : now[2];
    else
        a = p1.x <= p2.x && p1.y <= p2.y ? now[1] : now[2];
    if (p0.x >= p1.x && p0.y >= p1.y)
        b = p0.x >= p2.x && p0.y >= p2.y ? now[0] : now[2];
    else
        b = p1.x >= p2.x && p1.y >= p2.y ? now[1] : now[2];
    const DrawIndex c = now[0] != a && now[0] != b ? now[0] : now[1] != a && now[1] != b ? now[1] : now[2];
    const DrawIndex c2 = prev[0] != a && prev[0] != b   ? prev[0]
                         : prev[1] != a && prev[1] != b ? prev[1]
                                                        : prev[2];
    const Vec2 tl = at(a), br = at(b);
    auto rightAngled = [&](Vec2 q) { return (tl.x == q.x && br.y == q.y) || (tl.y == q.y && br.x == q.x); };
    if (!rightAngled(at(c)) || !rightAngled(at(c2))) return false;
    const PackedColor colour = v[a].color;
    if (v[b].color != colour || v[c].color != colour || v[c2].color != colour) return false;
    // The corners snapped as SDL snaps every vertex, to the whole pixel towards zero; the rect
    // ends where the triangles beside it begin. (SDL itself truncates the width instead, which
    // leaves a row or column unfilled between a rect and its neighbours, a light seam.) A flat
    // pair draws nothing.
    const int x0 = int(tl.x), y0 = int(tl.y), x1 = int(br.x), y1 = int(br.y);
    rect = br.x == tl.x || br.y == tl.y ? SDL_Rect{0, 0, 0, 0} : SDL_Rect{x0, y0, x1 - x0, y1 - y0};
    return true;
}

void SdlRenderer::fillQuad(const SDL_Rect& rect, PackedColor colour) {
    if (rect.w <= 0 || rect.h <= 0) return;
    const SDL_Color c{Uint8(colour), Uint8(colour >> 8), Uint8(colour >> 16), Uint8(colour >> 24)};
    // Opaque, the blend SDL would use gives the colour itself: a plain fill is the same picture.
    if (c.a == 255) {
        SDL_SetRenderDrawBlendMode(mRenderer, SDL_BLENDMODE_NONE);
    } else if (mWindowSurface) {
        SDL_RenderFlush(mRenderer);
        SDL_Rect clip;
        SDL_RenderGetClipRect(mRenderer, &clip);
        SDL_Rect r = rect;
        if (!SDL_RenderIsClipEnabled(mRenderer) || SDL_IntersectRect(&rect, &clip, &r)) {
            if (SDL_Surface* surface = SDL_GetWindowSurface(SDL_RenderGetWindow(mRenderer));
                blendFillLikeSdl(surface, r, c))
                return;
        } else {
            return;
        }
        SDL_SetRenderDrawBlendMode(mRenderer, SDL_BLENDMODE_BLEND);
    } else {
        SDL_SetRenderDrawBlendMode(mRenderer, SDL_BLENDMODE_BLEND);
    }
    SDL_SetRenderDrawColor(mRenderer, c.r, c.g, c.b, c.a);
    SDL_RenderFillRect(mRenderer, &rect);
}

void SdlRenderer::render(const DrawList& list, ClipRect limit, uint32_t firstIndex, uint32_t endIndex) {
    upload();
    SDL_Rect viewport{};
    float sx = 0, sy = 0;
    SDL_RenderGetViewport(mRenderer, &viewport);
    SDL_RenderGetScale(mRenderer, &sx, &sy);
    mWindowSurface = mSoftware && !SDL_GetRenderTarget(mRenderer) && SDL_RenderGetWindow(mRenderer) &&
                     viewport.x == 0 && viewport.y == 0 && sx == 1 && sy == 1;
    const auto& v = list.vertices();
    const auto& idx = list.indices();
    if (v.empty()) return;
    for (const DrawCommand& cmd : list.commands()) {
        if (cmd.indexCount == 0 || cmd.indexOffset + cmd.indexCount <= firstIndex) continue;
        if (cmd.indexOffset >= endIndex) break;
        ClipRect c = limit.empty() ? cmd.clip : cmd.clip.intersect(limit);
        if (c.empty()) continue;
        SDL_Rect clip{int(std::floor(c.x0)), int(std::floor(c.y0)), int(std::ceil(c.x1) - std::floor(c.x0)),
                      int(std::ceil(c.y1) - std::floor(c.y0))};
        SDL_RenderSetClipRect(mRenderer, &clip);
        SDL_Texture* texture = cmd.texture == Renderer::ATLAS_TEXTURE ? mAtlas : nullptr;
        // Opaque untextured triangles go without blending, which SDL's software renderer
        // fills several times faster; runs keep the list's order, so overlaps stay right.
        bool runBlended = false;
        // On the software renderer the pairs of untextured triangles it would fill as a rect
        // are filled here, the same pixels at less cost: opaque ones without its blending,
        // translucent ones, on the window, by blendFillLikeSdl.
        const bool quads = mSoftware && !texture;
        bool paired = false; // the last triangle in the run may pair with the next
        const uint32_t end = std::min(cmd.indexOffset + cmd.indexCount, endIndex);
        for (uint32_t i = std::max(cmd.indexOffset, firstIndex); i + 2 < end; i += 3) {
            const DrawVertex &a = v[idx[i]], &b = v[idx[i + 1]], &d = v[idx[i + 2]];
            if (!limit.empty()) {
                float x0 = std::min({a.pos.x, b.pos.x, d.pos.x}), x1 = std::max({a.pos.x, b.pos.x, d.pos.x});
                float y0 = std::min({a.pos.y, b.pos.y, d.pos.y}), y1 = std::max({a.pos.y, b.pos.y, d.pos.y});
                if (x1 < c.x0 || x0 > c.x1 || y1 < c.y0 || y0 > c.y1) continue;
            }
            bool blended = texture || (a.color & b.color & d.color) >> 24 != 0xFF;
            if (blended != runBlended) {
                flush(list, texture, runBlended);
                runBlended = blended;
                paired = false;
            }
            const DrawIndex triangle[3] = {idx[i], idx[i + 1], idx[i + 2]};
            SDL_Rect rect;
            // As SDL pairs them: each triangle with the one before it in the same call, unless
            // that one already made a rect.
            if (quads && paired && quadOf(list, &mRun[mRun.size() - 3], triangle, rect)) {
                mRun.resize(mRun.size() - 3);
                flush(list, texture, runBlended);
                fillQuad(rect, a.color);
                paired = false;
                continue;
            }
            mRun.insert(mRun.end(), triangle, triangle + 3);
            paired = true;
        }
        flush(list, texture, runBlended);
    }
    SDL_RenderSetClipRect(mRenderer, nullptr);
}

void SdlRenderer::draw(Engine& engine) {
    mScene.build(engine, outputSize());
    keepLayer();
    render(mScene.drawList());
}

// The layer stays while everything it holds is unchanged; its texture goes back after a
// couple of seconds unused, so a still game does not keep the memory.
void SdlRenderer::keepLayer() {
    if (mScene.unchangedItems() < mLayerItems) mLayerItems = 0;
    if (mLayer && mLayerItems == 0 && mScene.frames() > mLayerUsed + 120) {
        SDL_DestroyTexture(mLayer);
        mLayer = nullptr;
        mLayerMade = 0;
    }
}

// Draws the layer's region again from the still items, on the background.
void SdlRenderer::redrawLayer(ClipRect region, uint32_t background) {
    SDL_Texture* target = SDL_GetRenderTarget(mRenderer);
    if (SDL_SetRenderTarget(mRenderer, mLayer) != 0) {
        mLayerItems = mLayerMade = 0;
        return;
    }
    SDL_SetRenderDrawBlendMode(mRenderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(mRenderer, Uint8(background >> 16), Uint8(background >> 8), Uint8(background),
                           Uint8(background >> 24));
    const SDL_Rect rect{int(region.x0), int(region.y0), int(region.x1 - region.x0),
                        int(region.y1 - region.y0)};
    SDL_RenderFillRect(mRenderer, &rect);
    render(mScene.drawList(), region, 0, mScene.itemIndexBegin(mScene.unchangedItems()));
    SDL_SetRenderTarget(mRenderer, target);
}

// Something the layer holds changed (a button under a fading page springing back, a toast
// appearing under it): when what changed covers little, the layer keeps what stayed and only
// that little is drawn again into it, rather than the layer going and the whole scene under
// the page being rasterised once more.
void SdlRenderer::trimLayer(uint32_t background) {
    const size_t still = mScene.unchangedItems();
    if (!mLayer || mLayerItems == 0 || still == 0 || still >= mLayerItems) return;
    const ClipRect stale = mScene.previousBounds(still, mLayerItems);
    const Vec2 size = outputSize();
    if ((stale.x1 - stale.x0) * (stale.y1 - stale.y0) > REDRAW_SHARE * size.x * size.y) return;
    if (!stale.empty()) redrawLayer(stale, background);
    if (mLayerItems == 0) return;
    mLayerItems = mLayerMade = still;
    mLayerSignature = signature(still, background);
}

// Everything the first `items` items are drawn from: vertices, indices, the textures and
// clips of their commands, the atlas's generation, the output and the background.
uint64_t SdlRenderer::signature(size_t items, uint32_t background) const {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint64_t word) {
        h ^= word;
        h *= 1099511628211ull;
        h ^= h >> 29;
    };
    auto bytes = [&mix](const void* data, size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        uint64_t word = 0;
        for (size_t i = 0; i + 8 <= size; i += 8) {
            std::memcpy(&word, p + i, 8);
            mix(word);
        }
        word = 0;
        if (size & 7) std::memcpy(&word, p + (size & ~size_t(7)), size & 7);
        mix(word ^ size);
    };
    const DrawList& list = mScene.drawList();
    const uint32_t vertices = mScene.itemVertexBegin(items), indices = mScene.itemIndexBegin(items);
    const Vec2 size = outputSize();
    mix(items);
    mix(mScene.atlas().generation());
    mix(uint64_t(uint32_t(size.x)) << 32 | uint32_t(size.y));
    mix(background);
    bytes(list.vertices().data(), size_t(vertices) * sizeof(DrawVertex));
    bytes(list.indices().data(), size_t(indices) * sizeof(DrawIndex));
    for (const DrawCommand& cmd : list.commands()) {
        if (cmd.indexOffset >= indices) break;
        mix(cmd.texture);
        bytes(&cmd.clip, sizeof cmd.clip);
        mix(std::min(cmd.indexOffset + cmd.indexCount, indices) - cmd.indexOffset);
    }
    return h;
}

// Copies the target's picture into the layer: a texture by the renderer, the software
// renderer's window in bands through the staging buffer. False where neither applies.
bool SdlRenderer::copyPicture(SDL_Texture* target) {
    if (target) {
        SDL_BlendMode mode = SDL_BLENDMODE_NONE;
        SDL_GetTextureBlendMode(target, &mode);
        SDL_SetTextureBlendMode(target, SDL_BLENDMODE_NONE);
        bool ok = SDL_SetRenderTarget(mRenderer, mLayer) == 0 &&
                  SDL_RenderCopy(mRenderer, target, nullptr, nullptr) == 0;
        SDL_SetTextureBlendMode(target, mode);
        SDL_SetRenderTarget(mRenderer, target);
        return ok;
    }
    // Reading back a GPU's window would cost more than drawing the layer.
    Uint32 format = SDL_PIXELFORMAT_UNKNOWN;
    if (!mSoftware || SDL_QueryTexture(mLayer, &format, nullptr, nullptr, nullptr) != 0 ||
        SDL_BYTESPERPIXEL(format) != sizeof(uint32_t))
        return false;
    const int w = mLayerW, pitch = w * int(sizeof(uint32_t));
    const int band = std::max(1, (16 * 1024) / std::max(w, 1));
    mStaging.resize(size_t(w) * size_t(band));
    for (int y0 = 0; y0 < mLayerH; y0 += band) {
        SDL_Rect rect{0, y0, w, std::min(band, mLayerH - y0)};
        if (SDL_RenderReadPixels(mRenderer, &rect, format, mStaging.data(), pitch) != 0 ||
            SDL_UpdateTexture(mLayer, &rect, mStaging.data(), pitch) != 0)
            return false;
    }
    return true;
}

bool SdlRenderer::makeLayer(uint32_t background, bool fromPicture) {
    const Vec2 size = outputSize();
    const int w = int(size.x), h = int(size.y);
    SDL_Texture* target = SDL_GetRenderTarget(mRenderer);
    // A layer made deeper keeps what it holds and has the items above it drawn on.
    size_t from = !fromPicture && mLayer && mLayerW == w && mLayerH == h ? mLayerItems : 0;
    if (!mLayer || mLayerW != w || mLayerH != h) {
        if (mLayer) SDL_DestroyTexture(mLayer);
        // The format of the picture it is copied into, so the copy converts nothing.
        Uint32 format = SDL_PIXELFORMAT_ARGB8888;
        if (target)
            SDL_QueryTexture(target, &format, nullptr, nullptr, nullptr);
        else if (SDL_Window* window = SDL_RenderGetWindow(mRenderer))
            format = SDL_GetWindowPixelFormat(window);
        if (format == SDL_PIXELFORMAT_UNKNOWN) format = SDL_PIXELFORMAT_ARGB8888;
        mLayer = SDL_CreateTexture(mRenderer, format, SDL_TEXTUREACCESS_TARGET, w, h);
        if (!mLayer)
            mLayer = SDL_CreateTexture(mRenderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
        mLayerW = w, mLayerH = h;
        if (!mLayer) return false; // drawn without one
        SDL_SetTextureBlendMode(mLayer, SDL_BLENDMODE_NONE);
    }
    const size_t items = mScene.unchangedItems();
    const bool copied = fromPicture && copyPicture(target);
    if (!copied) {
        if (SDL_SetRenderTarget(mRenderer, mLayer) != 0) return false;
        if (from == 0) {
            SDL_SetRenderDrawBlendMode(mRenderer, SDL_BLENDMODE_NONE);
            SDL_SetRenderDrawColor(mRenderer, Uint8(background >> 16), Uint8(background >> 8),
                                   Uint8(background), Uint8(background >> 24));
            SDL_RenderClear(mRenderer);
        }
        // The list is in drawing order: what lies under the first changed item comes before it.
        render(mScene.drawList(), {}, mScene.itemIndexBegin(from), mScene.itemIndexBegin(items));
        SDL_SetRenderTarget(mRenderer, target);
    }
    mLayerItems = mLayerMade = items;
    mLayerSignature = signature(items, background);
    return true;
}

bool SdlRenderer::drawChanged(Engine& engine, uint32_t background) {
    const bool changed = mScene.build(engine, outputSize());
    if (changed) trimLayer(background);
    keepLayer();
    if (!changed) return false;
    const auto& rects = mScene.damageRects();
    const size_t still = mScene.unchangedItems();
    mSteadyFrames = still == mSteadyItems ? mSteadyFrames + 1 : 1;
    mSteadyItems = still;
    // Worth a layer: a change over much of the picture (a page fading in or sliding over the
    // board), or one that keeps going above the same still part (a panel's looping shine).
    // A layer that holds less than what now stays still (the background alone, kept since
    // the game screen opened) is deepened by a large change once the still part has held for
    // two frames, else a page fading over the board would redraw the whole board every frame.
    // A large change over a picture that holds the still part alone (the first frame of a page
    // over the board) takes the layer from the picture at once: a copy, not a redraw.
    if (mLayerItems == 0 || still > mLayerItems) {
        float area = 0;
        for (ClipRect d : rects)
            area += (d.x1 - d.x0) * (d.y1 - d.y0);
        const Vec2 size = outputSize();
        const bool large = area >= LAYER_SHARE * size.x * size.y;
        const bool deeper = mLayerItems > 0;
        const bool pictureIsStill = still > 0 && mScene.previousItemCount() == still;
        if (large && mLayer && mLayerMade > mLayerItems && mLayerMade < mScene.itemCount() &&
            signature(mLayerMade, background) == mLayerSignature)
            mLayerItems = mLayerMade;
        else if (still > mLayerItems && large && pictureIsStill)
            makeLayer(background, true);
        else if (still > mLayerItems &&
                 (deeper ? large && mSteadyFrames >= 2 : large || mSteadyFrames >= LAYER_AFTER_FRAMES))
            makeLayer(background, false);
    }
    const uint32_t first = mLayerItems > 0 ? mScene.itemIndexBegin(mLayerItems) : 0;
    if (mLayerItems > 0) mLayerUsed = mScene.frames();
    for (ClipRect d : rects) {
        SDL_Rect rect{int(d.x0), int(d.y0), int(d.x1 - d.x0), int(d.y1 - d.y0)};
        if (mLayerItems > 0) {
            SDL_RenderCopy(mRenderer, mLayer, &rect, &rect);
        } else {
            SDL_SetRenderDrawBlendMode(mRenderer, SDL_BLENDMODE_NONE);
            SDL_SetRenderDrawColor(mRenderer, Uint8(background >> 16), Uint8(background >> 8),
                                   Uint8(background), Uint8(background >> 24));
            SDL_RenderFillRect(mRenderer, &rect);
        }
        render(mScene.drawList(), d, first);
    }
    return true;
}

} // namespace km
