// SDL drawing of the core's draw list. Cannot: linear texture filtering on the software
// renderer.
#include "engine/sdl/SdlRenderer.h"

#include "engine/Engine.h"

#include <SDL.h>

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
    SDL_Rect rect{int(d.x0), int(d.y0), int(d.x1 - d.x0), int(d.y1 - d.y0)};
    mStaging.resize(size_t(rect.w) * size_t(rect.h));
    // White texels whose alpha is the glyph's coverage: the vertex colour tints them.
    for (int y = 0; y < rect.h; ++y) {
        const uint8_t* src = atlas.pixels() + size_t(rect.y + y) * size_t(atlas.width()) + size_t(rect.x);
        uint32_t* dst = mStaging.data() + size_t(y) * size_t(rect.w);
        for (int x = 0; x < rect.w; ++x)
            dst[x] = 0x00FFFFFFu | uint32_t(src[x]) << 24;
    }
    SDL_UpdateTexture(mAtlas, &rect, mStaging.data(), rect.w * int(sizeof(uint32_t)));
}

void SdlRenderer::render(const DrawList& list, ClipRect limit) {
    upload();
    SDL_SetRenderDrawBlendMode(mRenderer, SDL_BLENDMODE_BLEND);
    const auto& v = list.vertices();
    if (v.empty()) return;
    const float* xy = &v[0].pos.x;
    const float* uv = &v[0].uv.x;
    // The packed colour's bytes are r, g, b, a in memory: SDL_Color's layout.
    const auto* color = reinterpret_cast<const SDL_Color*>(&v[0].color);
    const int stride = int(sizeof(DrawVertex));
    for (const DrawCommand& cmd : list.commands()) {
        if (cmd.indexCount == 0) continue;
        ClipRect c = limit.empty() ? cmd.clip : cmd.clip.intersect(limit);
        if (c.empty()) continue;
        SDL_Rect clip{int(std::floor(c.x0)), int(std::floor(c.y0)), int(std::ceil(c.x1) - std::floor(c.x0)),
                      int(std::ceil(c.y1) - std::floor(c.y0))};
        SDL_RenderSetClipRect(mRenderer, &clip);
        SDL_Texture* texture = cmd.texture == Renderer::ATLAS_TEXTURE ? mAtlas : nullptr;
        SDL_RenderGeometryRaw(mRenderer, texture, xy, stride, color, stride, uv, stride, int(v.size()),
                              list.indices().data() + cmd.indexOffset, int(cmd.indexCount),
                              sizeof(DrawIndex));
    }
    SDL_RenderSetClipRect(mRenderer, nullptr);
}

void SdlRenderer::draw(Engine& engine) {
    mScene.build(engine, outputSize());
    render(mScene.drawList());
}

bool SdlRenderer::drawChanged(Engine& engine, uint32_t background) {
    if (!mScene.build(engine, outputSize())) return false;
    ClipRect d = mScene.damage();
    SDL_Rect rect{int(d.x0), int(d.y0), int(d.x1 - d.x0), int(d.y1 - d.y0)};
    SDL_SetRenderDrawBlendMode(mRenderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(mRenderer, Uint8(background >> 16), Uint8(background >> 8), Uint8(background),
                           Uint8(background >> 24));
    SDL_RenderFillRect(mRenderer, &rect);
    render(mScene.drawList(), d);
    return true;
}

} // namespace km
