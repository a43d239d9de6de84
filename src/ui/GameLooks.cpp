#include "ui/GameLooks.h"

#include "engine/render/SpriteLooks.h"

#include <algorithm>
#include <cmath>

namespace km {

namespace {

constexpr float PI = 3.14159265358979f;
constexpr float RING_WIDTH = 7; // local units; the highlight frame of a block

Color scaled(Color c, float k) {
    return {c.r * k, c.g * k, c.b * k, c.a};
}
Color tinted(Color base, Color tint) {
    return {base.r * tint.r, base.g * tint.g, base.b * tint.b, base.a * tint.a};
}

// A dark plate: the toast is light text on it.
void toastPlate(SpritePen& p) {
    p.rounded(p.min, p.size, std::min(p.size.y * 0.5f, SpritePen::CORNER_RADIUS * 1.5f));
    p.fill(tinted({0.12f, 0.11f, 0.10f, 0.82f}, p.color));
}

void pill(SpritePen& p) {
    if (p.amount <= 0) return;
    p.rounded(p.min, p.size, std::min(p.size.x, p.size.y) * 0.5f);
    if (p.amount < 1) p.clipRight(p.min.x + p.size.x * p.amount);
    p.fill(p.color);
}

void coin(SpritePen& p) {
    const Vec2 centre = p.centre(), radii = p.radii();
    p.ellipse(centre, radii);
    p.fill(scaled(p.color, 0.78f));
    p.ellipse(centre, radii * 0.78f);
    p.fill(p.color);
    // The coin's mark: a small raised square, turned like a diamond.
    float k = std::min(radii.x, radii.y) * 0.32f;
    p.polygon({{centre.x, centre.y + k},
               {centre.x + k, centre.y},
               {centre.x, centre.y - k},
               {centre.x - k, centre.y}});
    p.fill(scaled(p.color, 0.82f));
}

// Five kites around the centre make a star without a concave polygon.
void star(SpritePen& p) {
    const Vec2 centre = p.centre(), radii = p.radii();
    float outer = std::min(radii.x, radii.y), inner = outer * 0.45f;
    for (int i = 0; i < 5; ++i) {
        float a = PI * 0.5f + 2 * PI * float(i) / 5;
        float step = PI / 5;
        p.polygon({centre,
                   {centre.x + std::cos(a - step) * inner, centre.y + std::sin(a - step) * inner},
                   {centre.x + std::cos(a) * outer, centre.y + std::sin(a) * outer},
                   {centre.x + std::cos(a + step) * inner, centre.y + std::sin(a + step) * inner}});
        p.fill(p.color);
    }
}

// A ring along the rounded edge: the highlight around a block.
void frame(SpritePen& p) {
    float w = RING_WIDTH;
    p.rounded({p.min.x + w * 0.5f, p.min.y + w * 0.5f}, {p.size.x - w, p.size.y - w},
              std::min(std::min(p.size.x, p.size.y) * 0.2f, SpritePen::CORNER_RADIUS));
    p.ring(w, p.color);
}

void redbag(SpritePen& p) {
    const Vec2 min = p.min, size = p.size, centre = p.centre();
    p.rounded(min, size, std::min(size.x, size.y) * 0.18f);
    p.fill(p.color);
    // The flap: a darker cap over the top third, and its round clasp.
    Vec2 flapMin{min.x, min.y + size.y * 0.62f};
    p.rounded(flapMin, {size.x, size.y * 0.38f}, std::min(size.x, size.y) * 0.18f);
    p.fill(scaled(p.color, 0.8f));
    p.ellipse({centre.x, flapMin.y}, {size.x * 0.16f, size.x * 0.16f});
    p.fill(tinted({0.85f, 0.2f, 0.2f, 1}, Color{1, 1, 1, p.color.a}));
}

} // namespace

void registerGameLooks() {
    SpriteLooks::add("toast_bg", toastPlate);
    for (const char* name :
         {"pill", "pill_red", "switch_track", "switch_on", "switch_off", "loading_fill", "btn_buy_small"})
        SpriteLooks::add(name, pill);
    SpriteLooks::add("coin", coin);
    SpriteLooks::add("star", star);
    SpriteLooks::add("frame", frame);
    SpriteLooks::add("redbag", redbag);
}

} // namespace km
