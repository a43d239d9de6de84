#include "engine/sdl/SdlRenderer.h"

#include "engine/Components.h"
#include "engine/Engine.h"
#include "engine/headless/HeadlessDevice.h"

#include <SDL.h>
#include <gtest/gtest.h>

namespace km::test {
namespace {

const Color RED{1, 0, 0, 1};
const Color GREEN{0, 1, 0, 1};

struct Rgb {
    int r, g, b;
    friend bool operator==(Rgb x, Rgb y) { return x.r == y.r && x.g == y.g && x.b == y.b; }
};
constexpr Rgb BLACK_PX{0, 0, 0}, RED_PX{255, 0, 0}, GREEN_PX{0, 255, 0};

// A 100 x 200 screen drawn by the software renderer into a surface of `output` pixels.
class SceneRendererTest : public ::testing::Test {
protected:
    explicit SceneRendererTest(int outW = 100, int outH = 200)
        : engine(std::make_unique<HeadlessDevice>(Vec2{100, 200})) {
        surface = SDL_CreateRGBSurfaceWithFormat(0, outW, outH, 32, SDL_PIXELFORMAT_ARGB8888);
        sdl = SDL_CreateSoftwareRenderer(surface);
        std::optional<FontFace> face = findCjkFont();
        if (!face) throw std::runtime_error("no CJK font installed (fonts-noto-cjk)");
        scene = std::make_unique<SceneRenderer>(sdl, *face);
    }
    ~SceneRendererTest() override {
        scene.reset();
        SDL_DestroyRenderer(sdl);
        SDL_FreeSurface(surface);
    }
    GameObject& box(const std::string& name, Vec2 at, Vec2 size, Color color, GameObject* parent = nullptr) {
        GameObject& o = parent ? parent->addChild(name) : engine.createObject(name);
        o.rect().anchoredPosition = at;
        o.rect().sizeDelta = size;
        o.addComponent<Image>().color = color;
        return o;
    }
    void render() {
        SDL_SetRenderDrawColor(sdl, 0, 0, 0, 255);
        SDL_RenderClear(sdl);
        scene->draw(engine);
        SDL_RenderFlush(sdl);
    }
    // Output pixel (x, y), y counted from the top as SDL does.
    Rgb pixel(int x, int y) const {
        auto* row = static_cast<const Uint8*>(surface->pixels) + y * surface->pitch;
        Uint8 r, g, b;
        SDL_GetRGB(reinterpret_cast<const Uint32*>(row)[x], surface->format, &r, &g, &b);
        return {r, g, b};
    }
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
    std::unique_ptr<SceneRenderer> scene;
};

TEST_F(SceneRendererTest, WorldOriginIsBottomLeft) {
    box("low", {25, 50}, {20, 20}, RED);
    render();
    EXPECT_EQ(pixel(25, 150), RED_PX);
    EXPECT_EQ(pixel(25, 50), BLACK_PX);
    EXPECT_EQ(pixel(38, 150), BLACK_PX); // past the right edge at x = 35
}

class StretchedSceneRendererTest : public SceneRendererTest {
protected:
    StretchedSceneRendererTest() : SceneRendererTest(200, 400) {}
};

TEST_F(StretchedSceneRendererTest, ScreenIsStretchedToTheOutput) {
    box("low", {25, 50}, {20, 20}, RED);
    render();
    EXPECT_EQ(pixel(50, 300), RED_PX);
    EXPECT_EQ(pixel(25, 150), BLACK_PX);
}

TEST_F(SceneRendererTest, DrawOrderGroupsComeBeforeTreeOrder) {
    GameObject& front = box("front", {30, 100}, {40, 40}, GREEN);
    front.addComponent<DrawOrderGroup>().order = 10;
    box("back", {30, 100}, {40, 40}, RED);
    box("first", {70, 100}, {20, 20}, GREEN);
    box("second", {70, 100}, {20, 20}, RED);
    render();
    EXPECT_EQ(pixel(30, 100), GREEN_PX);
    EXPECT_EQ(pixel(70, 100), RED_PX);
    auto order = SceneRenderer::drawOrder(engine);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order.back(), &front);
}

TEST_F(SceneRendererTest, InactiveSubtreesAndDisabledImagesAreSkipped) {
    GameObject& parent = box("parent", {30, 100}, {20, 20}, RED);
    box("child", {0, 40}, {20, 20}, RED, &parent);
    parent.setActive(false);
    box("off", {70, 100}, {20, 20}, RED).getComponent<Image>()->setEnabled(false);
    render();
    EXPECT_EQ(count(RED_PX, 0, 0, 100, 200), 0);
}

TEST_F(SceneRendererTest, FilledImageFillsFromTheLeft) {
    Image& bar = *box("bar", {50, 100}, {80, 20}, RED).getComponent<Image>();
    bar.filled = true;
    bar.fillAmount = 0.5f;
    render();
    EXPECT_EQ(pixel(20, 100), RED_PX);
    EXPECT_EQ(pixel(80, 100), BLACK_PX);
    bar.fillAmount = 0;
    render();
    EXPECT_EQ(pixel(20, 100), BLACK_PX);
}

TEST_F(SceneRendererTest, FilledCircleFillsClockwiseFromTheTop) {
    Image& ring = *box("ring", {50, 100}, {60, 60}, RED).getComponent<Image>();
    ring.shape = Image::Shape::Circle;
    ring.filled = true;
    ring.fillAmount = 0.25f;
    render();
    EXPECT_EQ(pixel(60, 90), RED_PX);    // upper right
    EXPECT_EQ(pixel(40, 90), BLACK_PX);  // upper left
    EXPECT_EQ(pixel(60, 110), BLACK_PX); // lower right
}

TEST_F(SceneRendererTest, CircleLeavesTheCornersOfItsRect) {
    box("dot", {50, 100}, {60, 60}, RED).getComponent<Image>()->shape = Image::Shape::Circle;
    render();
    EXPECT_EQ(pixel(50, 100), RED_PX);
    EXPECT_EQ(pixel(23, 73), BLACK_PX);
}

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

TEST_F(SceneRendererTest, TextGlyphsTakeTheirMarkupColour) {
    label(engine, "score", {100, 60}, "中<color=#00ff00>中</color>");
    render();
    EXPECT_GT(count(RED_PX, 0, 70, 50, 130), 20);
    EXPECT_EQ(count(GREEN_PX, 0, 70, 50, 130), 0);
    EXPECT_GT(count(GREEN_PX, 50, 70, 100, 130), 20);
    EXPECT_EQ(count(RED_PX, 50, 70, 100, 130), 0);
}

TEST_F(SceneRendererTest, AlignmentMovesTheLine) {
    Text& t = label(engine, "caption", {100, 60}, "中");
    t.align = Text::Align::Left;
    render();
    EXPECT_GT(count(RED_PX, 0, 70, 45, 130), 20);
    EXPECT_EQ(count(RED_PX, 55, 70, 100, 130), 0);
    t.align = Text::Align::Right;
    render();
    EXPECT_EQ(count(RED_PX, 0, 70, 45, 130), 0);
    EXPECT_GT(count(RED_PX, 55, 70, 100, 130), 20);
}

TEST_F(SceneRendererTest, TextWrapsAtItsWidthAndReportsWhatDoesNotFit) {
    GameObject& holder = engine.createObject("Canvas");
    label(engine, "fits", {100, 60}, "中文").gameObject().setParent(&holder);
    label(engine, "long", {100, 60}, "这是一段很长的文字").gameObject().setParent(&holder);
    render();
    ASSERT_EQ(scene->overflows().size(), 1u);
    const TextOverflow& o = scene->overflows()[0];
    EXPECT_EQ(o.path, "Canvas/long");
    EXPECT_LE(o.needed.x, 100);
    EXPECT_GT(o.needed.y, 3 * 40); // wrapped onto more than three lines
    EXPECT_EQ(o.available.y, 60);
}

TEST_F(SceneRendererTest, TextTexturesAreReusedAndUnusedOnesFreed) {
    Text& t = label(engine, "score", {100, 60}, "12");
    render();
    render();
    EXPECT_EQ(scene->cachedTextures(), 1u);
    t.text = "24";
    for (int i = 0; i < 200; ++i)
        render();
    EXPECT_EQ(scene->cachedTextures(), 1u);
}

} // namespace
} // namespace km::test
