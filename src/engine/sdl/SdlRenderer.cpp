// SDL drawing of the core's draw list. Cannot: linear texture filtering on the software
// renderer.
#include "engine/sdl/SdlRenderer.h"

#include "engine/Engine.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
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
    // In bands of rows, so the staging buffer stays small even when the whole atlas changed.
    const int band = std::max(1, (64 * 1024) / std::max(w, 1));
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

void SdlRenderer::render(const DrawList& list, ClipRect limit) {
    upload();
    const auto& v = list.vertices();
    const auto& idx = list.indices();
    if (v.empty()) return;
    for (const DrawCommand& cmd : list.commands()) {
        if (cmd.indexCount == 0) continue;
        ClipRect c = limit.empty() ? cmd.clip : cmd.clip.intersect(limit);
        if (c.empty()) continue;
        SDL_Rect clip{int(std::floor(c.x0)), int(std::floor(c.y0)), int(std::ceil(c.x1) - std::floor(c.x0)),
                      int(std::ceil(c.y1) - std::floor(c.y0))};
        SDL_RenderSetClipRect(mRenderer, &clip);
        SDL_Texture* texture = cmd.texture == Renderer::ATLAS_TEXTURE ? mAtlas : nullptr;
        // Opaque untextured triangles go without blending, which SDL's software renderer
        // fills several times faster; runs keep the list's order, so overlaps stay right.
        bool runBlended = false;
        for (uint32_t i = cmd.indexOffset; i + 2 < cmd.indexOffset + cmd.indexCount; i += 3) {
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
    render(mScene.drawList());
}

bool SdlRenderer::drawChanged(Engine& engine, uint32_t background) {
    if (!mScene.build(engine, outputSize())) return false;
    for (ClipRect d : mScene.damageRects()) {
        SDL_Rect rect{int(d.x0), int(d.y0), int(d.x1 - d.x0), int(d.y1 - d.y0)};
        SDL_SetRenderDrawBlendMode(mRenderer, SDL_BLENDMODE_NONE);
        SDL_SetRenderDrawColor(mRenderer, Uint8(background >> 16), Uint8(background >> 8), Uint8(background),
                               Uint8(background >> 24));
        SDL_RenderFillRect(mRenderer, &rect);
        render(mScene.drawList(), d);
    }
    return true;
}

} // namespace km
