#pragma once
// Looks for named sprites. The renderer loads no pictures: a game registers, by sprite name,
// a function that builds the look from shapes, as behaviours register by class name. An
// image whose sprite has no look draws as its plain shape. Registered on the main thread
// before drawing; a look runs for every frame its image is drawn, so it must not allocate.
#include "engine/Math.h"

#include <initializer_list>
#include <string>

namespace km {

class Renderer;

// What a look draws with: the image's rect and colour, outlines in the image's local units,
// and fills of the last outline.
class SpritePen {
public:
    // The largest corner of the engine's rounded shape, local units.
    static constexpr float CORNER_RADIUS = 32;

    Vec2 min, size; // the image's rect, local units
    Color color;    // the image's colour; a look tints by it as a picture would be
    float amount;   // the image's filled fraction, 0 to 1 (1 when it is not filled)

    Vec2 centre() const { return min + size * 0.5f; }
    Vec2 radii() const { return size * 0.5f; }

    void rounded(Vec2 at, Vec2 extent, float radius);
    void ellipse(Vec2 at, Vec2 halfExtent);
    void polygon(std::initializer_list<Vec2> points); // convex, in order
    void clipRight(float x);                          // cuts the outline at x
    void fill(Color c);
    void ring(float width, Color c); // a closed band of `width` along the outline

private:
    friend class Renderer;
    SpritePen(Renderer& renderer, const Affine& toOutput, float pixelsPerUnit)
        : min{}, size{}, color{}, amount(1), mRenderer(renderer), mToOutput(toOutput),
          mPixelsPerUnit(pixelsPerUnit) {}
    Renderer& mRenderer;
    const Affine& mToOutput;
    float mPixelsPerUnit;
};

using SpriteLook = void (*)(SpritePen& pen);

namespace SpriteLooks {

// A later look for the same name replaces the earlier one.
void add(const std::string& sprite, SpriteLook look);
// Null when the name has no look.
SpriteLook find(const std::string& sprite);
void clear();

} // namespace SpriteLooks

} // namespace km
