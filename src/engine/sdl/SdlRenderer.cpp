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
    if (SDL_GetRendererInfo(mRenderer, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE))
        mScene.setFringe(2.0f);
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

void SdlRenderer::render(const DrawList& list, ClipRect limit, uint32_t firstIndex, uint32_t endIndex) {
    upload();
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
            }
            mRun.insert(mRun.end(), {idx[i], idx[i + 1], idx[i + 2]});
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

bool SdlRenderer::makeLayer(uint32_t background) {
    const Vec2 size = outputSize();
    const int w = int(size.x), h = int(size.y);
    SDL_Texture* target = SDL_GetRenderTarget(mRenderer);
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
    if (SDL_SetRenderTarget(mRenderer, mLayer) != 0) return false;
    SDL_SetRenderDrawBlendMode(mRenderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(mRenderer, Uint8(background >> 16), Uint8(background >> 8), Uint8(background),
                           Uint8(background >> 24));
    SDL_RenderClear(mRenderer);
    const size_t items = mScene.unchangedItems();
    // The list is in drawing order: what lies under the first changed item comes before it.
    render(mScene.drawList(), {}, 0, mScene.itemIndexBegin(items));
    SDL_SetRenderTarget(mRenderer, target);
    mLayerItems = mLayerMade = items;
    mLayerSignature = signature(items, background);
    return true;
}

bool SdlRenderer::drawChanged(Engine& engine, uint32_t background) {
    const bool changed = mScene.build(engine, outputSize());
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
    if (mLayerItems == 0 || still > mLayerItems) {
        float area = 0;
        for (ClipRect d : rects)
            area += (d.x1 - d.x0) * (d.y1 - d.y0);
        const Vec2 size = outputSize();
        const bool large = area >= LAYER_SHARE * size.x * size.y;
        const bool deeper = mLayerItems > 0;
        if (large && mLayer && mLayerMade > mLayerItems && mLayerMade < mScene.itemCount() &&
            signature(mLayerMade, background) == mLayerSignature)
            mLayerItems = mLayerMade;
        else if (still > mLayerItems &&
                 (deeper ? large && mSteadyFrames >= 2 : large || mSteadyFrames >= LAYER_AFTER_FRAMES))
            makeLayer(background);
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
