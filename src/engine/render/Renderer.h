#pragma once
// Turns the scene into a DrawList: draw-order groups first, then tree order, inactive
// subtrees left out. Images in their shapes with anti-aliased edges, filled images (left to
// right, circles clockwise from the top), the looks the game registers for its sprites
// (SpriteLooks), texts laid out
// and rasterised through the glyph atlas, particle bursts and motion trails. World
// coordinates are screen pixels with the origin bottom left, stretched to the output.
// A steady frame allocates nothing: every buffer is kept from frame to frame.
// Cannot: pictures from image files, gradients, masks, text shaping or kerning.
#include "engine/Math.h"
#include "engine/render/DrawList.h"
#include "engine/render/FontAtlas.h"
#include "engine/render/SpriteLooks.h"
#include "engine/render/TextMarkup.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace km {

class Engine;
class GameObject;
class Image;
class Text;
class Trail;
class ParticleEffect;

// A text whose laid-out lines do not fit its rect even at its smallest size; sizes in the
// text's local units.
struct TextOverflow {
    std::string path; // object names from the scene root, joined by '/'
    std::string text;
    Vec2 needed;
    Vec2 available;
};

class Renderer {
public:
    static constexpr TextureId ATLAS_TEXTURE = 1;
    // A text that does not fit shrinks, down to this share of its size, before it overflows.
    static constexpr float MIN_TEXT_SHRINK = 0.5f;

    // Loads the game's font from the asset roots; without it texts are left out (logged).
    explicit Renderer(int atlasWidth = 1024, int atlasHeight = 1024);
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Builds the frame for an output of `outputSize` pixels. Returns changed().
    bool build(Engine& engine, Vec2 outputSize);
    const DrawList& drawList() const { return mList; }
    // Whether the list differs from the one the previous build made, and the output region
    // whose pixels may differ (empty when nothing changed).
    bool changed() const { return !mDamage.empty(); }
    ClipRect damage() const { return mDamage; }
    // The same region as a few rects (at most MAX_DAMAGE_RECTS), so two small changes far
    // apart do not make everything between them count as changed.
    const std::vector<ClipRect>& damageRects() const { return mDamageRects; }
    static constexpr size_t MAX_DAMAGE_RECTS = 6;
    uint64_t frames() const { return mFrames; }
    // The list in items, one per drawn object, in drawing order. The leading items that are
    // the same as the previous build's (same objects, same vertices) are what lies under
    // every change: a backend may keep them rasterised and draw only the rest again.
    size_t itemCount() const { return mPrevItems.size(); } // the lists trade places in build()
    size_t unchangedItems() const { return mUnchanged; }
    // The items of the build before this one.
    size_t previousItemCount() const { return mItems.size(); }
    // The output region the previous build's items [first, end) covered (empty for none).
    ClipRect previousBounds(size_t first, size_t end = SIZE_MAX) const;
    // Where item `k` starts in the list's indices (their end for k == itemCount()).
    uint32_t itemIndexBegin(size_t k) const {
        return k < mPrevItems.size() ? mPrevItems[k].indexBegin : uint32_t(mList.indices().size());
    }
    uint32_t itemVertexBegin(size_t k) const {
        return k < mPrevItems.size() ? mPrevItems[k].vertexBegin : uint32_t(mList.vertices().size());
    }

    // See DrawList::setFringe.
    void setFringe(float pixels) {
        mList.setFringe(pixels);
        mPrevList.setFringe(pixels);
    }

    FontAtlas& atlas() { return mAtlas; }
    const FontAtlas& atlas() const { return mAtlas; }

    // Texts that did not fit during the last build, with their paths (allocates; for tools).
    std::vector<TextOverflow> overflows() const;
    size_t overflowCount() const { return mOverflows.size(); }

    // The objects in the order they are drawn.
    static void drawOrder(const Engine& engine, std::vector<GameObject*>& out);
    static std::vector<GameObject*> drawOrder(const Engine& engine);

private:
    friend class SpritePen;
    struct Entry {
        int order;
        uint32_t sequence;
        GameObject* object;
    };
    struct Item {
        const GameObject* object; // matches an item with the same object's in the last frame
        uint32_t vertexBegin, vertexEnd, indexBegin, indexEnd;
    };
    struct Overflow {
        const Text* text;
        Vec2 needed, available;
    };
    struct Char {
        uint32_t codepoint;
        PackedColor color;
        float x; // pen position in its line, pixels
        float advance;
    };
    struct Line {
        uint32_t first, count;
        float width;
    };
    static constexpr size_t RESERVED_OBJECTS = 512; // well above what the busiest screens draw
    static constexpr int TRAIL_SLOTS = 48;
    static constexpr int TRAIL_POINTS = 10;
    struct TrailState {
        const Trail* trail = nullptr;
        uint64_t seenFrame = 0;
        uint64_t pushedFrame = 0;
        int count = 0;
        std::array<Vec2, TRAIL_POINTS> points{}; // world, oldest first
    };

    void buildOnce(Engine& engine, Vec2 outputSize);
    void drawObject(GameObject& object, const Affine& toOutput);
    void drawImage(const Image& image, const Affine& toOutput);
    bool drawSprite(const Image& image, const Affine& toOutput, Vec2 min, Vec2 size);
    void drawText(const Text& text, const Affine& toOutput);
    void drawParticles(const ParticleEffect& effect, const Affine& toOutput);
    void drawTrail(const Trail& trail, const Affine& toOutput);
    // Breaks mChars into mLines for a width in pixels (0: no limit); returns the widest line.
    float layout(int pixels, float maxWidth);
    void fillLocal(const Affine& toOutput, PackedColor color);      // mLocal, transformed
    bool covers(const Affine& toOutput, Vec2 min, Vec2 size) const; // the whole output
    void finishItems();
    void addDamage(ClipRect r);
    static ClipRect boundsOf(const DrawList& list, const Item& item, ClipRect full);

    // Outline builders into mLocal.
    void rectOutline(Vec2 min, Vec2 size);
    void roundedOutline(Vec2 min, Vec2 size, float radius, float pixelsPerUnit);
    void ellipseOutline(Vec2 centre, Vec2 radii, float pixelsPerUnit);
    void pieOutline(Vec2 centre, Vec2 radii, float amount, float pixelsPerUnit);
    void clipLocalRight(float limit);

    FontAtlas mAtlas;
    DrawList mList, mPrevList; // this frame's and the last one's, compared item by item
    ClipRect mFull;
    ClipRect mDamage;
    std::vector<ClipRect> mDamageRects;
    size_t mUnchanged = 0;
    uint64_t mFrames = 0;
    uint64_t mEngineFrame = 0;
    bool mCovered = false; // an opaque image over the whole output dropped what lay under it
    Affine mWorldToOutput;
    std::vector<Entry> mEntries;
    std::vector<Affine> mWorld; // by entry
    std::vector<Item> mItems, mPrevItems;
    std::vector<Overflow> mOverflows;
    std::vector<Vec2> mLocal, mScratch, mOut;
    std::vector<TextSpan> mSpans;
    std::vector<Color> mColorStack;
    std::vector<Char> mChars;
    std::vector<Line> mLines;
    std::vector<float> mWidths;
    std::vector<PackedColor> mColors;
    std::array<TrailState, TRAIL_SLOTS> mTrails{};
};

} // namespace km
