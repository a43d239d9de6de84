#include "engine/sdl/SdlRenderer.h"

#include "engine/Components.h"
#include "engine/Engine.h"
#include "engine/headless/HeadlessDevice.h"

#include <SDL.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

namespace km::test {
namespace {

const Color RED{1, 0, 0, 1};
const Color GREEN{0, 1, 0, 1};

// A pixel without its alpha, compared channel by channel. Tests that meet blending compare the
// channels with a tolerance instead of using this equality.
struct Rgb {
    int r, g, b;
    friend bool operator==(Rgb x, Rgb y) { return x.r == y.r && x.g == y.g && x.b == y.b; }
};
constexpr Rgb BLACK_PX{0, 0, 0}, RED_PX{255, 0, 0}, GREEN_PX{0, 255, 0};

// A 100 x 200 screen drawn by the software renderer into a surface of `output` pixels.
class SdlRendererTest : public ::testing::Test {
protected:
    // The default output has the size of the screen, so one scene unit is one pixel. A derived
    // fixture passes another size to test scaling.
    explicit SdlRendererTest(int outW = 100, int outH = 200)
        : engine(std::make_unique<HeadlessDevice>(Vec2{100, 200})) {
        surface = SDL_CreateRGBSurfaceWithFormat(0, outW, outH, 32, SDL_PIXELFORMAT_ARGB8888);
        // The software renderer draws into the surface but does not own it, so the fixture frees
        // both itself.
        sdl = SDL_CreateSoftwareRenderer(surface);
        scene = std::make_unique<SdlRenderer>(sdl);
    }
    ~SdlRendererTest() override {
        // Teardown runs in reverse order of construction: the scene uses the SDL renderer, which
        // in turn writes to the surface. Freeing the surface first would leave the renderer with a
        // dangling target.
        scene.reset();
        SDL_DestroyRenderer(sdl);
        SDL_FreeSurface(surface);
    }
    // `at` is the centre of the box and y grows upwards: {25, 50} with size {20, 20} covers x 15
    // to 35 and pixel rows 140 to 160. The returned object belongs to the engine or to its parent.
    GameObject& box(const std::string& name, Vec2 at, Vec2 size, Color color, GameObject* parent = nullptr) {
        GameObject& o = parent ? parent->addChild(name) : engine.createObject(name);
        o.rect().anchoredPosition = at;
        o.rect().sizeDelta = size;
        o.addComponent<Image>().color = color;
        return o;
    }
    // Draws a whole frame on black, so nothing of the previous frame survives. Tests of partial
    // redraws call drawChanged() instead, without this clear.
    void render() {
        SDL_SetRenderDrawColor(sdl, 0, 0, 0, 255);
        SDL_RenderClear(sdl);
        scene->draw(engine);
        // SDL may queue draw commands; without the flush the surface could still hold old pixels
        // when a test reads it.
        SDL_RenderFlush(sdl);
    }
    // Output pixel (x, y), y counted from the top as SDL does.
    Rgb pixel(int x, int y) const {
        // The pitch is the length of a row in bytes and may include padding, so the row is found
        // in bytes before it is read as 32-bit pixels.
        auto* row = static_cast<const Uint8*>(surface->pixels) + y * surface->pitch;
        Uint8 r, g, b;
        SDL_GetRGB(reinterpret_cast<const Uint32*>(row)[x], surface->format, &r, &g, &b);
        return {r, g, b};
    }
    // Counts pixels of exactly this colour. x1 and y1 are exclusive, so 0 to 50 and 50 to 100
    // split the width without overlap.
    int count(Rgb want, int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += pixel(x, y) == want;
        return n;
    }
    Engine engine;
    SDL_Surface* surface = nullptr;
    SDL_Renderer* sdl = nullptr;
    std::unique_ptr<SdlRenderer> scene;
};

TEST_F(SdlRendererTest, WorldOriginIsBottomLeft) {
    box("low", {25, 50}, {20, 20}, RED);
    render();
    EXPECT_EQ(pixel(25, 150), RED_PX);
    // Row 50 is where the box would appear if y were not flipped.
    EXPECT_EQ(pixel(25, 50), BLACK_PX);
    EXPECT_EQ(pixel(38, 150), BLACK_PX); // past the right edge at x = 35
}

class StretchedSdlRendererTest : public SdlRendererTest {
protected:
    StretchedSdlRendererTest() : SdlRendererTest(200, 400) {}
};

TEST_F(StretchedSdlRendererTest, ScreenIsStretchedToTheOutput) {
    box("low", {25, 50}, {20, 20}, RED);
    render();
    // Both axes are doubled: the box centre (25, 150) in screen pixels lands at (50, 300). The
    // next check looks at the unscaled place, which must stay empty.
    EXPECT_EQ(pixel(50, 300), RED_PX);
    EXPECT_EQ(pixel(25, 150), BLACK_PX);
}

TEST_F(SdlRendererTest, DrawOrderGroupsComeBeforeTreeOrder) {
    GameObject& front = box("front", {30, 100}, {40, 40}, GREEN);
    // The front box is created before the one it must cover, so tree order alone would hide it.
    // The pair at x = 70 has no group and shows that a later object otherwise lands on top.
    front.addComponent<DrawOrderGroup>().order = 10;
    box("back", {30, 100}, {40, 40}, RED);
    box("first", {70, 100}, {20, 20}, GREEN);
    box("second", {70, 100}, {20, 20}, RED);
    render();
    EXPECT_EQ(pixel(30, 100), GREEN_PX);
    EXPECT_EQ(pixel(70, 100), RED_PX);
}

TEST_F(SdlRendererTest, InactiveSubtreesAndDisabledImagesAreSkipped) {
    GameObject& parent = box("parent", {30, 100}, {20, 20}, RED);
    box("child", {0, 40}, {20, 20}, RED, &parent);
    parent.setActive(false);
    box("off", {70, 100}, {20, 20}, RED).getComponent<Image>()->setEnabled(false);
    render();
    // The child is itself still active, so red anywhere means either that its parent's inactive
    // state did not reach it or that the disabled image was drawn.
    EXPECT_EQ(count(RED_PX, 0, 0, 100, 200), 0);
}

TEST_F(SdlRendererTest, FilledImageFillsFromTheLeft) {
    Image& bar = *box("bar", {50, 100}, {80, 20}, RED).getComponent<Image>();
    bar.filled = true;
    // The bar spans x 10 to 90, so half of it ends at x = 50: pixel 20 is filled and pixel 80 is
    // not. An amount of 0 must draw nothing at all.
    bar.fillAmount = 0.5f;
    render();
    EXPECT_EQ(pixel(20, 100), RED_PX);
    EXPECT_EQ(pixel(80, 100), BLACK_PX);
    bar.fillAmount = 0;
    render();
    EXPECT_EQ(pixel(20, 100), BLACK_PX);
}

TEST_F(SdlRendererTest, FilledCircleFillsClockwiseFromTheTop) {
    Image& ring = *box("ring", {50, 100}, {60, 60}, RED).getComponent<Image>();
    ring.shape = Image::Shape::Circle;
    ring.filled = true;
    // Points 20 pixels from the centre, a share of a turn clockwise from the top; a fill past
    // half is no longer convex, and its missing wedge must stay empty.
    auto at = [](float turn) {
        const float a = 2 * 3.14159265f * turn;
        // Sine gives x and minus cosine gives y because pixel rows grow downwards: turn 0 is (50,
        // 80), straight above the centre, and turn 0.25 is (70, 100), to its right.
        return SDL_Point{int(std::lround(50 + 20 * std::sin(a))), int(std::lround(100 - 20 * std::cos(a)))};
    };
    // A point is filled when its turn is smaller than the fill amount. The 0.95 cases probe both
    // sides of the narrow gap, 0.9 and 0.97, as well as the opposite side of the circle.
    const struct {
        float amount, turn;
        bool filled;
    } cases[] = {
        {0.25f, 0.12f, true},  {0.25f, 0.38f, false}, {0.25f, 0.88f, false}, {0.5f, 0.38f, true},
        {0.5f, 0.62f, false},  {0.75f, 0.62f, true},  {0.75f, 0.88f, false}, {0.95f, 0.9f, true},
        {0.95f, 0.97f, false}, {0.95f, 0.5f, true},
    };
    for (const auto& c : cases) {
        ring.fillAmount = c.amount;
        render();
        SDL_Point p = at(c.turn);
        EXPECT_EQ(pixel(p.x, p.y), c.filled ? RED_PX : BLACK_PX)
            << "fill " << c.amount << " at turn " << c.turn;
    }
}

TEST_F(SdlRendererTest, CircleLeavesTheCornersOfItsRect) {
    box("dot", {50, 100}, {60, 60}, RED).getComponent<Image>()->shape = Image::Shape::Circle;
    render();
    EXPECT_EQ(pixel(50, 100), RED_PX);
    // Pixel (23, 73) lies inside the rect but 27 pixels from the centre on both axes, about 38
    // away, which is beyond the radius of 30.
    EXPECT_EQ(pixel(23, 73), BLACK_PX);
}

// Makes a red text centred at (50, 100), so a height of 60 covers rows 70 to 130. The reference
// lets a test change the text between frames; the engine keeps the object.
Text& label(Engine& engine, const std::string& name, Vec2 size, const std::string& s) {
    GameObject& o = engine.createObject(name);
    o.rect().anchoredPosition = {50, 100};
    o.rect().sizeDelta = size;
    Text& t = o.addComponent<Text>();
    t.text = s;
    t.color = RED;
    t.fontSize = 40;
    return t;
}

TEST_F(SdlRendererTest, RoundedShapesAtFractionalPlacesHaveNoSeams) {
    // From inside out to each side the fill can only fade: a pixel line of the backdrop
    // between a shape's middle and its rounded ends shows as a dip before the rim.
    auto fades = [&](int x, int y, int dx, int dy) {
        for (int last = 256; x >= 0 && x < 100 && y >= 0 && y < 200; x += dx, y += dy) {
            const int r = pixel(x, y).r;
            if (r > last) return false;
            last = r;
        }
        return true;
    };
    for (Color color : {RED, RED.withAlpha(0.6f)})
        for (Vec2 at : {Vec2{50.3f, 100.6f}, Vec2{49.7f, 99.2f}, Vec2{50.5f, 100.5f}}) {
            GameObject& o = box("card", at, {61.4f, 41.7f}, color);
            o.getComponent<Image>()->shape = Image::Shape::Rounded;
            render();
            // Through the middle, and through the rows and columns where the middle meets the ends.
            for (int d : {0, -14, 14})
                EXPECT_TRUE(fades(50, 100 + d, 1, 0) && fades(50, 100 + d, -1, 0) &&
                            fades(50 + d, 100, 0, 1) && fades(50 + d, 100, 0, -1))
                    << at.x << ", " << at.y << " " << d << " alpha " << color.a;
            o.destroy();
            engine.step(1.0 / 60);
        }
}

TEST_F(SdlRendererTest, TextGlyphsTakeTheirMarkupColour) {
    label(engine, "score", {100, 60}, "中<color=#00ff00>中</color>");
    render();
    // The line holds the same glyph twice and is centred, so the colours meet at x = 50. More than
    // 20 pixels shows that a glyph was drawn without depending on its exact shape, while the zero
    // counts catch colour leaking into the other half.
    EXPECT_GT(count(RED_PX, 0, 70, 50, 130), 20);
    EXPECT_EQ(count(GREEN_PX, 0, 70, 50, 130), 0);
    EXPECT_GT(count(GREEN_PX, 50, 70, 100, 130), 20);
    EXPECT_EQ(count(RED_PX, 50, 70, 100, 130), 0);
}

TEST_F(SdlRendererTest, AlignmentMovesTheLine) {
    Text& t = label(engine, "caption", {100, 60}, "中");
    t.align = Text::Align::Left;
    render();
    // Columns 45 to 55 are left out of the counts, so a glyph may reach a little towards the
    // middle without failing the test.
    EXPECT_GT(count(RED_PX, 0, 70, 45, 130), 20);
    EXPECT_EQ(count(RED_PX, 55, 70, 100, 130), 0);
    t.align = Text::Align::Right;
    render();
    EXPECT_EQ(count(RED_PX, 0, 70, 45, 130), 0);
    EXPECT_GT(count(RED_PX, 55, 70, 100, 130), 20);
}

TEST_F(SdlRendererTest, OnlyTheChangedRegionIsRedrawn) {
    Image& moving = *box("moving", {25, 150}, {20, 20}, RED).getComponent<Image>();
    box("still", {75, 50}, {20, 20}, GREEN);
    render();
    // Paint over the still box's pixels: a redraw of the changed region must leave them.
    SDL_Rect stamp{70, 145, 10, 10};
    // The stamp is written straight to the surface, so the renderer knows nothing of it. It lies
    // within the still box, and it would be painted green again if that box were redrawn.
    SDL_FillRect(surface, &stamp, SDL_MapRGB(surface->format, 0, 0, 255));
    EXPECT_FALSE(scene->drawChanged(engine)) << "nothing changed";
    moving.color = GREEN;
    EXPECT_TRUE(scene->drawChanged(engine));
    SDL_RenderFlush(sdl);
    EXPECT_EQ(pixel(25, 50), GREEN_PX);
    EXPECT_EQ(pixel(75, 150), (Rgb{0, 0, 255})) << "outside the change, untouched";
    // A move affects two places, the old one in row 50 and the new one in row 100. Redrawing only
    // the new one would leave a ghost of the box behind.
    moving.gameObject().rect().anchoredPosition = {25, 100};
    EXPECT_TRUE(scene->drawChanged(engine));
    SDL_RenderFlush(sdl);
    EXPECT_EQ(pixel(25, 50), BLACK_PX) << "where it was is cleared";
    EXPECT_EQ(pixel(25, 100), GREEN_PX);
}

TEST_F(SdlRendererTest, TranslucentAndOpaqueShapesKeepTheirOrder) {
    // Opaque fills go unblended and translucent ones blended, in separate SDL calls; the
    // later shape must still land on top.
    struct Case {
        // `want` is the blend of both boxes: half green over red gives about 127 in each channel.
        // The checks allow a difference of 2 for rounding.
        Color first, second;
        Rgb want;
    } cases[] = {
        {RED, GREEN.withAlpha(0.5f), {127, 128, 0}},
        {GREEN.withAlpha(0.5f), RED, RED_PX},
        {RED, GREEN, GREEN_PX},
    };
    for (const Case& c : cases) {
        GameObject& a = box("a", {50, 100}, {40, 40}, c.first);
        GameObject& b = box("b", {50, 100}, {40, 40}, c.second);
        render();
        Rgb p = pixel(50, 100);
        EXPECT_NEAR(p.r, c.want.r, 2);
        EXPECT_NEAR(p.g, c.want.g, 2);
        EXPECT_NEAR(p.b, c.want.b, 2);
        a.destroy();
        b.destroy();
        // The step follows the destroy calls so that the next case starts without this pair.
        engine.step(1.0 / 60);
    }
}

TEST_F(SdlRendererTest, EdgesAreAntiAliased) {
    Image& dot = *box("dot", {50, 100}, {61, 61}, RED).getComponent<Image>();
    dot.shape = Image::Shape::Circle;
    render();
    int partial = 0;
    for (int x = 0; x < 100; ++x) {
        // The radius is 30.5, so the row 21 above the centre meets the rim near x = 28 and x = 72.
        // One blended pixel on each side gives the two expected below; the fully red and black
        // ones are not counted.
        Rgb p = pixel(x, 100 - 21); // a row that crosses the rim at a slant
        partial += p.r > 10 && p.r < 245 && p.g == 0;
    }
    EXPECT_GE(partial, 2) << "the rim blends into the background";
}

// A page fading in over a still scene is drawn from a layer of the scene; whatever changes
// under the page must show through as if everything were drawn afresh.
TEST_F(SdlRendererTest, ALayerUnderAFadingPageNeverShowsAStaleScene) {
    box("ground", {50, 100}, {100, 200}, {0.2f, 0.3f, 0.4f, 1});
    Image& block = *box("block", {30, 60}, {30, 30}, RED).getComponent<Image>();
    // The toast is created before the page, so it lies beneath it in tree order even though it
    // only becomes active later.
    GameObject& toast = box("toast", {50, 150}, {60, 16}, GREEN.withAlpha(0.8f));
    toast.setActive(false);
    Image& page = *box("page", {50, 100}, {100, 200}, {0.98f, 0.97f, 0.94f, 0}).getComponent<Image>();
    Image& button = *box("button", {50, 100}, {60, 20}, GREEN.withAlpha(0)).getComponent<Image>();
    button.shape = Image::Shape::Rounded;

    // The same scene drawn whole, every frame, into a surface of its own.
    SDL_Surface* fresh = SDL_CreateRGBSurfaceWithFormat(0, 100, 200, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer* freshSdl = SDL_CreateSoftwareRenderer(fresh);
    // Both renderers draw the same engine, so a difference in pixels can only come from how they
    // draw, not from what the scene holds.
    auto whole = std::make_unique<SdlRenderer>(freshSdl);
    render(); // the window's first frame is drawn whole too
    // The steps build on one another: a step changes only what it names, and the rest stays as the
    // previous steps left it.
    const struct {
        const char* step;
        std::function<void()> change;
        bool fromLayer = false; // drawn over the layer kept from before the page covered it
    } steps[] = {
        {"page starts fading in", [&] { page.color.a = button.color.a = 0.2f; }},
        {"fades on", [&] { page.color.a = button.color.a = 0.4f; }},
        {"a toast appears under it",
         [&] {
             toast.setActive(true);
             page.color.a = button.color.a = 0.5f;
         }},
        {"fades on over the toast", [&] { page.color.a = button.color.a = 0.6f; }},
        {"the block under it changes", [&] { block.color = GREEN; }},
        {"the block moves while it fades",
         [&] {
             block.gameObject().rect().anchoredPosition = {70, 40};
             page.color.a = button.color.a = 0.7f;
         }},
        {"the toast goes",
         [&] {
             toast.setActive(false);
             page.color.a = button.color.a = 0.8f;
         }},
        {"the page covers everything", [&] { page.color.a = button.color.a = 1; }},
        {"the block changes under the covering page", [&] { block.color = RED; }},
        {"the page fades out over the changed block", [&] { page.color.a = button.color.a = 0.6f; }},
        {"covers again", [&] { page.color.a = button.color.a = 1; }},
        {"fades out over the scene it left", [&] { page.color.a = button.color.a = 0.5f; }, true},
        {"fades out further", [&] { page.color.a = button.color.a = 0.3f; }},
        {"the page goes", [&] { page.gameObject().setActive(false); }},
    };
    bool layered = false;
    for (const auto& s : steps) {
        s.change();
        engine.step(1.0 / 60);
        scene->drawChanged(engine);
        SDL_RenderFlush(sdl);
        // Remembers whether a layer was in use after any step. Without this the test would also
        // pass for a renderer that redraws everything and never keeps one.
        layered = layered || scene->layerItems() > 0;
        if (s.fromLayer) {
            EXPECT_GT(scene->layerItems(), 0u) << s.step;
        }
        SDL_SetRenderDrawColor(freshSdl, 0, 0, 0, 255);
        SDL_RenderClear(freshSdl);
        whole->draw(engine);
        SDL_RenderFlush(freshSdl);
        int differing = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 100; ++x) {
                // The pitch is in bytes and a pixel takes four, hence the division. Whole 32-bit
                // values are compared, so even a difference of one in a single channel counts.
                const Uint32 a = static_cast<const Uint32*>(surface->pixels)[y * surface->pitch / 4 + x];
                const Uint32 b = static_cast<const Uint32*>(fresh->pixels)[y * fresh->pitch / 4 + x];
                differing += a != b;
            }
        EXPECT_EQ(differing, 0) << s.step;
    }
    EXPECT_TRUE(layered) << "the fade was drawn without a layer";
    // The SdlRenderer goes before the SDL renderer it was built on, as in the fixture's
    // destructor.
    whole.reset();
    SDL_DestroyRenderer(freshSdl);
    SDL_FreeSurface(fresh);
}

// The first frame of a page fading in over a still scene has its layer at once, taken from the
// picture the scene left on the target; when that picture held more than the still part (a
// toast over the board that goes as the page comes) the toast must not show through.
TEST_F(SdlRendererTest, AFadeOverAStillSceneHasItsLayerAtOnceAndNoStaleToast) {
    box("ground", {50, 100}, {100, 200}, {0.2f, 0.3f, 0.4f, 1});
    box("block", {30, 60}, {30, 30}, RED);
    GameObject& toast = box("toast", {50, 150}, {60, 16}, GREEN.withAlpha(0.8f));
    Image& page = *box("page", {50, 100}, {100, 200}, {0.98f, 0.97f, 0.94f, 0}).getComponent<Image>();
    SDL_Surface* fresh = SDL_CreateRGBSurfaceWithFormat(0, 100, 200, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer* freshSdl = SDL_CreateSoftwareRenderer(fresh);
    auto whole = std::make_unique<SdlRenderer>(freshSdl);
    for (bool toastGoes : {false, true}) {
        toast.setActive(toastGoes);
        page.color.a = 0;
        scene = std::make_unique<SdlRenderer>(sdl);
        render();
        if (toastGoes) toast.setActive(false);
        page.color.a = 0.3f;
        engine.step(1.0 / 60);
        ASSERT_TRUE(scene->drawChanged(engine));
        SDL_RenderFlush(sdl);
        EXPECT_EQ(scene->layerItems(), 2u) << toastGoes;
        SDL_SetRenderDrawColor(freshSdl, 0, 0, 0, 255);
        SDL_RenderClear(freshSdl);
        whole->draw(engine);
        SDL_RenderFlush(freshSdl);
        EXPECT_EQ(std::memcmp(surface->pixels, fresh->pixels, size_t(surface->pitch) * 200), 0) << toastGoes;
    }
    whole.reset();
    SDL_DestroyRenderer(freshSdl);
    SDL_FreeSurface(fresh);
}

// A rounded panel at any fraction of a pixel is filled down its middle without a gap between
// its straight part and its corners (SDL's own rect fill left a light row there).
TEST_F(SdlRendererTest, ARoundedPanelHasNoSeamAtAnyFraction) {
    for (int k = 0; k < 40; ++k) {
        const float f = 0.05f * float(k % 20), g = k < 20 ? 0.3f : 0.7f;
        GameObject& o = box("panel", {50, 100 + f}, {80, 160 + g}, RED);
        o.getComponent<Image>()->shape = Image::Shape::Rounded;
        render();
        // Down the middle, from a few pixels inside the top edge to a few inside the bottom.
        int gaps = 0;
        for (int y = 26; y < 175; ++y)
            gaps += !(pixel(50, y) == RED_PX);
        EXPECT_EQ(gaps, 0) << "offset " << f << ", height's fraction " << g;
        o.destroy();
        engine.step(1.0 / 60);
    }
}

// The window's own blend of a filled rect gives SDL's pixels, bit for bit, on both byte orders
// of a window without alpha and one with its channels in the top bytes, for every value a
// channel can hold under it.
TEST(BlendFillLikeSdlTest, MatchesSdlsBlendedFill) {
    const SDL_Color colours[] = {{255, 250, 240, 0},   {255, 250, 240, 1}, {12, 200, 99, 127},
                                 {12, 200, 99, 128},   {0, 0, 0, 224},     {255, 255, 255, 254},
                                 {250, 247, 240, 255}, {3, 129, 77, 51}};
    for (Uint32 format : {SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_BGR888, SDL_PIXELFORMAT_RGBX8888}) {
        SDL_Surface* ours = SDL_CreateRGBSurfaceWithFormat(0, 256, 3, 32, format);
        SDL_Surface* sdls = SDL_CreateRGBSurfaceWithFormat(0, 256, 3, 32, format);
        SDL_Renderer* sdl = SDL_CreateSoftwareRenderer(sdls);
        for (const SDL_Color& c : colours) {
            // Every channel value under the rect, each channel running its own way.
            for (int x = 0; x < 256; ++x)
                for (int y = 0; y < 3; ++y)
                    static_cast<Uint32*>(ours->pixels)[y * ours->pitch / 4 + x] =
                        SDL_MapRGB(ours->format, Uint8(x), Uint8(255 - x), Uint8(x * 7 + y));
            std::memcpy(sdls->pixels, ours->pixels, size_t(ours->pitch) * 3);
            const SDL_Rect rect{0, 1, 256, 2};
            ASSERT_TRUE(blendFillLikeSdl(ours, rect, c));
            SDL_SetRenderDrawBlendMode(sdl, SDL_BLENDMODE_BLEND);
            SDL_SetRenderDrawColor(sdl, c.r, c.g, c.b, c.a);
            SDL_RenderFillRect(sdl, &rect);
            SDL_RenderFlush(sdl);
            EXPECT_EQ(std::memcmp(ours->pixels, sdls->pixels, size_t(ours->pitch) * 3), 0)
                << SDL_GetPixelFormatName(format) << " alpha " << int(c.a);
        }
        SDL_DestroyRenderer(sdl);
        SDL_FreeSurface(ours);
        SDL_FreeSurface(sdls);
    }
    // A surface with alpha of its own is left to SDL, untouched.
    SDL_Surface* argb = SDL_CreateRGBSurfaceWithFormat(0, 4, 4, 32, SDL_PIXELFORMAT_ARGB8888);
    EXPECT_FALSE(blendFillLikeSdl(argb, SDL_Rect{0, 0, 4, 4}, SDL_Color{255, 0, 0, 128}));
    EXPECT_EQ(static_cast<Uint32*>(argb->pixels)[5], 0u);
    SDL_FreeSurface(argb);
}

} // namespace
} // namespace km::test
