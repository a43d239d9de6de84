#pragma once
// The SDL backend of the core renderer: uploads the glyph atlas as an SDL texture and draws
// the frame's DrawList with SDL_RenderGeometryRaw, one call per command, clipped by its rect.
// Cannot: filter textures beyond what the SDL renderer offers (the software renderer samples
// the nearest texel).
#include "engine/render/Renderer.h"

#include <cstdint>
#include <vector>

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Surface;
struct SDL_Rect;
struct SDL_Color;

namespace km {

// Blends `color` over `rect` of a 32-bit surface without alpha exactly as SDL's software
// renderer blends a filled rect (the same pixels, bit for bit), in about a third of its time.
// False, leaving the surface as it was, for a format it does not handle.
bool blendFillLikeSdl(SDL_Surface* surface, const SDL_Rect& rect, SDL_Color color);

class Engine;

class SdlRenderer {
public:
    // Throws std::runtime_error when the atlas texture cannot be made. The font comes from
    // the asset roots (Fonts/Game.otf); without it texts are left out. The atlas is
    // `atlasSize` square (alpha in the core, RGBA in SDL: 4 bytes a texel); 512 holds every
    // glyph the game shows at 540 x 960, 1024 at the 1080 x 1920 reference.
    explicit SdlRenderer(SDL_Renderer* renderer, int atlasSize = 1024);
    ~SdlRenderer();
    SdlRenderer(const SdlRenderer&) = delete;
    SdlRenderer& operator=(const SdlRenderer&) = delete;

    // Builds the frame and draws all of it over what the target already holds; the caller
    // clears and presents.
    void draw(Engine& engine);
    // For targets that keep their pixels between frames (a surface, the software renderer's
    // window): builds the frame and redraws only the region that changed, cleared to
    // `background` (0xAARRGGBB) first. Returns false, drawing nothing, when nothing changed,
    // so the caller can skip presenting. When much of the picture changes over a part that
    // stays (a page fading in over the board), that part is rasterised once into a layer
    // and copied, and only what lies above it is drawn each frame. The target must hold what
    // the previous draw left there: when that was the unchanged part alone, the layer is
    // taken from those pixels instead of being rasterised again.
    bool drawChanged(Engine& engine, uint32_t background = 0xFF000000u);
    // Draws a list built elsewhere; with a `limit`, only the triangles that reach into it,
    // clipped to it; only the triangles of indices [firstIndex, endIndex).
    void render(const DrawList& list, ClipRect limit = {}, uint32_t firstIndex = 0,
                uint32_t endIndex = UINT32_MAX);

    // Forgets the layer (its texture's pixels were lost, as a render-targets reset loses them).
    void dropLayer() { mLayerItems = mLayerMade = 0; }
    // The items the layer holds (0: none); for tests and benchmarks.
    size_t layerItems() const { return mLayerItems; }
    // A change over at least this share of the picture, above an unchanged part, makes a layer.
    static constexpr float LAYER_SHARE = 0.25f;
    // A layer whose items changed over at most this share of the picture has that part drawn
    // again rather than being made anew; past it, the redraw costs about what a new one does.
    static constexpr float REDRAW_SHARE = 1.0f / 8;
    // So does a change above the same unchanged part for this many drawn frames in a row.
    static constexpr int LAYER_AFTER_FRAMES = 30;

    // The texts that did not fit during the last draw (allocates: for tools).
    std::vector<TextOverflow> overflows() const { return mScene.overflows(); }
    Renderer& scene() { return mScene; }
    const Renderer& scene() const { return mScene; }

private:
    Vec2 outputSize() const;
    void upload();
    void flush(const DrawList& list, SDL_Texture* texture, bool blended);
    void keepLayer();
    void trimLayer(uint32_t background);
    void redrawLayer(ClipRect region, uint32_t background);
    bool makeLayer(uint32_t background, bool fromPicture);
    bool copyPicture(SDL_Texture* target);
    static bool quadOf(const DrawList& list, const DrawIndex* prev, const DrawIndex* now, SDL_Rect& rect);
    void fillQuad(const SDL_Rect& rect, PackedColor colour);
    uint64_t signature(size_t items, uint32_t background) const;

    SDL_Renderer* mRenderer;
    bool mSoftware = false;
    bool mWindowSurface = false; // drawing straight into the software renderer's window
    SDL_Texture* mAtlas = nullptr;
    Renderer mScene;
    std::vector<uint32_t> mStaging; // RGBA texels of one band of the region being uploaded
    std::vector<DrawIndex> mRun;    // the triangles of one SDL call
    SDL_Texture* mLayer = nullptr;  // the first mLayerItems items, over the background
    int mLayerW = 0, mLayerH = 0;
    size_t mLayerItems = 0;
    // What the texture holds, kept after the layer is dropped: a page that covered the
    // scene and fades out again finds the scene it left, unchanged, and takes it back.
    size_t mLayerMade = 0;
    uint64_t mLayerSignature = 0;
    uint64_t mLayerUsed = 0; // the build that last drew with it
    size_t mSteadyItems = 0; // the unchanged part of the last drawn frames, and for how many
    int mSteadyFrames = 0;
};

} // namespace km
