/*
 * Builds small scenes on a headless device and reads the draw list back, so drawing is checked
 * without a window. A test places objects with box and label, calls build, then asks for the
 * colour on a pixel or for the glyph quads; item counts, damage and atlas state come from the
 * renderer itself. World y runs up and list y runs down, so expected positions are flipped between
 * the two. Tests that destroy objects or animate step the engine before they build again.
 */
#include "engine/render/Renderer.h"

#include "engine/Components.h"
#include "engine/Engine.h"
#include "engine/headless/HeadlessDevice.h"
#include "engine/render/DrawListProbe.h"
#include "engine/render/SpriteLooks.h"

#include <gtest/gtest.h>

namespace km::test {
namespace {

const Color RED{1, 0, 0, 1};
const Color GREEN{0, 1, 0, 1};
const PackedColor RED_PACKED = packColor(RED), GREEN_PACKED = packColor(GREEN);

// Width of everything drawn. The start values are inverted, so an empty list would give -2e9 and
// is answered with 0 instead.
float spread(const DrawList& list) {
    float x0 = 1e9f, x1 = -1e9f;
    for (const DrawVertex& v : list.vertices())
        x0 = std::min(x0, v.pos.x), x1 = std::max(x1, v.pos.x);
    return list.vertices().empty() ? 0 : x1 - x0;
}

// A 100 x 200 screen built into a list for an output of 100 x 200 pixels (y down there).
class RendererTest : public ::testing::Test {
protected:
    RendererTest() : engine(std::make_unique<HeadlessDevice>(Vec2{100, 200})) {}
    // Looks are registered through static calls and would otherwise still be there for the next
    // test.
    ~RendererTest() override { SpriteLooks::clear(); }
    // The position is the box's centre, measured from the parent's centre when there is one: a
    // child at {0, 40} under a box at {50, 30} lies at {50, 70}.
    GameObject& box(const std::string& name, Vec2 at, Vec2 size, Color color, GameObject* parent = nullptr) {
        GameObject& o = parent ? parent->addChild(name) : engine.createObject(name);
        o.rect().anchoredPosition = at;
        o.rect().sizeDelta = size;
        o.addComponent<Image>().color = color;
        return o;
    }
    // Centred on the 100 x 200 screen, so a label 60 high covers y 70 to 130 both in the world and
    // in the output.
    Text& label(const std::string& name, Vec2 size, const std::string& s, int fontSize = 40) {
        GameObject& o = engine.createObject(name);
        o.rect().anchoredPosition = {50, 100};
        o.rect().sizeDelta = size;
        Text& t = o.addComponent<Text>();
        t.text = s;
        t.color = RED;
        t.fontSize = fontSize;
        return t;
    }
    // True when the picture differs from the previous build, false when nothing changed.
    bool build(Vec2 output = {100, 200}) { return renderer.build(engine, output); }
    // World point (origin bottom left) to the output pixel centre of a 1:1 output.
    std::optional<PackedColor> at(float x, float y) { return fillAt(renderer.drawList(), {x, 200 - y}); }

    Engine engine;
    Renderer renderer;
};

TEST_F(RendererTest, TheGameFontIsLoaded) {
    ASSERT_TRUE(renderer.atlas().hasFont()) << "build korrimo_assets: Fonts/Game.otf";
}

TEST_F(RendererTest, WorldOriginIsBottomLeftAndTheScreenStretchesToTheOutput) {
    box("low", {25, 50}, {20, 20}, RED);
    build();
    EXPECT_EQ(at(25, 50), RED_PACKED);
    // The box's mirror image about the middle: it would be hit here if y were not flipped.
    EXPECT_EQ(at(25, 150), std::nullopt);
    EXPECT_EQ(at(38, 50), std::nullopt); // past the right edge at x = 35
    build({200, 400});
    // Doubled output: world (25, 50) goes to x = 25 * 2 = 50 and y = (200 - 50) * 2 = 300. The
    // empty point below, (25, 350), is where the box would sit if it were only flipped and not
    // scaled.
    EXPECT_EQ(fillAt(renderer.drawList(), {50, 300}), RED_PACKED);
    EXPECT_EQ(fillAt(renderer.drawList(), {25, 350}), std::nullopt);
    for (const DrawCommand& cmd : renderer.drawList().commands())
        EXPECT_EQ(cmd.clip, (ClipRect{0, 0, 200, 400})) << "commands clip to the output";
}

TEST_F(RendererTest, DrawOrderGroupsComeBeforeTreeOrderAndInactiveSubtreesAreLeftOut) {
    GameObject& front = box("front", {30, 100}, {40, 40}, GREEN);
    // Created first, so tree order alone would put it under "back"; order 10 lifts it over.
    front.addComponent<DrawOrderGroup>().order = 10;
    box("back", {30, 100}, {40, 40}, RED);
    // This pair has no group of its own, so the later sibling wins the shared pixel.
    box("first", {70, 100}, {20, 20}, GREEN);
    box("second", {70, 100}, {20, 20}, RED);
    GameObject& hidden = box("hidden", {50, 30}, {20, 20}, RED);
    box("child", {0, 40}, {20, 20}, RED, &hidden);
    hidden.setActive(false);
    box("off", {50, 180}, {20, 20}, RED).getComponent<Image>()->setEnabled(false);
    build();
    EXPECT_EQ(at(30, 100), GREEN_PACKED);
    EXPECT_EQ(at(70, 100), RED_PACKED);
    EXPECT_EQ(at(50, 30), std::nullopt);
    EXPECT_EQ(at(50, 70), std::nullopt);
    EXPECT_EQ(at(50, 180), std::nullopt);
    auto order = Renderer::drawOrder(engine);
    // Back, first, second and off in tree order, then front; hidden and its child are missing.
    ASSERT_EQ(order.size(), 5u); // "off" is active; only its image is switched off
    EXPECT_EQ(order.back(), &front);
}

TEST_F(RendererTest, FilledEdgesFadeOutOverOnePixel) {
    // Every shape: the core is the image's colour, the fringe the same colour fully clear,
    // and the fringe lies outside the core, half a pixel either side of the true edge.
    for (Image::Shape shape : {Image::Shape::Rect, Image::Shape::Rounded, Image::Shape::Circle}) {
        SCOPED_TRACE(int(shape));
        GameObject& o = box("shape", {50, 100}, {60, 60}, RED);
        o.getComponent<Image>()->shape = shape;
        build();
        const auto& v = renderer.drawList().vertices();
        // Vertices come in pairs, core then fringe, and even the plain rect needs one pair for
        // each of its four corners.
        ASSERT_GE(v.size(), 8u);
        ASSERT_EQ(v.size() % 2, 0u);
        for (size_t i = 0; i < v.size(); i += 2) {
            EXPECT_EQ(v[i].color, RED_PACKED);
            // Alpha is the top byte, so the mask clears it and keeps the colour; the edge then
            // fades without shifting to another hue.
            EXPECT_EQ(v[i + 1].color, RED_PACKED & 0x00FFFFFFu);
            Vec2 c{50, 100};
            // The tolerance lets through a rect's corners, where one pixel out along both axes is
            // a distance of about 1.41.
            EXPECT_NEAR((v[i + 1].pos - v[i].pos).length(), 1.0f, 0.6f) << "fringe width";
            EXPECT_GT((v[i + 1].pos - c).length(), (v[i].pos - c).length()) << "fringe outside";
        }
        o.destroy();
        // The checks run over the whole vertex list, so the old shape has to be gone before the
        // next round builds.
        engine.step(1.0 / 60);
    }
}

TEST_F(RendererTest, FillsCutTheShape) {
    struct Case {
        Image::Shape shape;
        float amount;
        Vec2 inside, outside;
    } cases[] = {
        {Image::Shape::Rect, 0.5f, {20, 100}, {80, 100}},     // left to right
        {Image::Shape::Rounded, 0.25f, {20, 100}, {45, 100}}, // the loading bar's pill
        {Image::Shape::Circle, 0.25f, {60, 110}, {40, 110}},  // clockwise from the top: upper right
        {Image::Shape::Circle, 0.75f, {40, 90}, {40, 110}},   // three quarters: all but upper left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        // Covers x 10 to 90. A straight fill of 0.5 therefore ends at x = 50 and one of 0.25 at x
        // = 30, which is why 20 is inside both and 45 is already outside the second.
        GameObject& o = box("fill", {50, 100}, {80, 60}, RED);
        Image& image = *o.getComponent<Image>();
        image.shape = c.shape;
        image.filled = true;
        image.fillAmount = c.amount;
        build();
        EXPECT_EQ(at(c.inside.x, c.inside.y), RED_PACKED);
        EXPECT_EQ(at(c.outside.x, c.outside.y), std::nullopt);
        // An empty fill must leave no vertices at all, not even a fringe.
        image.fillAmount = 0;
        build();
        EXPECT_TRUE(renderer.drawList().vertices().empty());
        o.destroy();
        engine.step(1.0 / 60);
    }
}

TEST_F(RendererTest, AnOpaquePageOverTheWholeScreenDropsWhatLiesUnderIt) {
    box("under", {50, 100}, {20, 20}, RED);
    // Starts half transparent, so the box under it shows through and has to be kept: three items.
    Image& page = *box("page", {50, 100}, {100, 200}, GREEN.withAlpha(0.5f)).getComponent<Image>();
    box("over", {20, 20}, {10, 10}, RED);
    build();
    const size_t translucent = renderer.drawList().vertices().size();
    EXPECT_EQ(renderer.itemCount(), 3u);
    page.color = GREEN;
    EXPECT_TRUE(build());
    EXPECT_EQ(at(50, 100), GREEN_PACKED);
    EXPECT_EQ(at(20, 20), RED_PACKED) << "what comes after stays";
    EXPECT_LT(renderer.drawList().vertices().size(), translucent) << "the box under it is gone";
    EXPECT_EQ(renderer.itemCount(), 2u);
    // Five pixels stay open at the top and at the bottom. The small box is still fully covered,
    // yet it is drawn again: what counts is the page covering the screen, not the single item.
    page.gameObject().rect().sizeDelta = {100, 190}; // no longer the whole screen
    build();
    EXPECT_EQ(renderer.itemCount(), 3u) << "the box under it is back";
}

// A rect over the whole output has its edges outside it: no fringe, so its outermost pixels
// are as opaque as the rest, and it is the one axis-aligned quad a rasteriser fills as a rect.
TEST_F(RendererTest, ARectOverTheWholeOutputHasNoFringeInsideIt) {
    box("under", {50, 100}, {20, 20}, RED);
    // Ten units larger than the screen on each side, which puts the fringe outside the output.
    // Half transparent, so that "under" is not dropped and the page stays item 1.
    box("page", {50, 100}, {120, 220}, GREEN.withAlpha(0.5f));
    build();
    ASSERT_EQ(renderer.itemCount(), 2u);
    const DrawList& list = renderer.drawList();
    // An item's vertices and indices end where the next one's begin, so asking for item 2 of two
    // gives the end of the list.
    const uint32_t v0 = renderer.itemVertexBegin(1), i0 = renderer.itemIndexBegin(1);
    ASSERT_EQ(renderer.itemVertexBegin(2) - v0, 4u);
    ASSERT_EQ(renderer.itemIndexBegin(2) - i0, 6u);
    for (uint32_t i = v0; i < v0 + 4; ++i) {
        EXPECT_EQ(list.vertices()[i].color, packColor(GREEN.withAlpha(0.5f)));
        EXPECT_TRUE(list.vertices()[i].pos.x == 0 || list.vertices()[i].pos.x == 100) << i;
        EXPECT_TRUE(list.vertices()[i].pos.y == 0 || list.vertices()[i].pos.y == 200) << i;
    }
    // The two triangles share the diagonal from the top left corner.
    const auto& idx = list.indices();
    // The six indices are two triangles: positions 0 and 3 are the same corner, and so are
    // positions 2 and 4, which makes that edge the shared diagonal.
    EXPECT_EQ(idx[i0], idx[i0 + 3]);
    EXPECT_EQ(idx[i0 + 2], idx[i0 + 4]);
    // The coordinates were just checked to be 0 or the far edge, so a sum of 0 means the corner
    // (0, 0).
    EXPECT_EQ(list.vertices()[idx[i0]].pos.x + list.vertices()[idx[i0]].pos.y, 0);
}

TEST_F(RendererTest, ASpriteDrawsWithTheLookRegisteredForItsNameAndOtherNamesAsTheirShape) {
    // A look that paints its left part by the fill amount in green, and one that is a ring.
    SpriteLooks::add("test_bar", [](SpritePen& p) {
        p.rounded(p.min, p.size, 0);
        // The bar covers x 10 to 90, so an amount of 0.5 cuts it at 10 + 80 * 0.5 = 50, between
        // the two probes at 20 and 60.
        p.clipRight(p.min.x + p.size.x * p.amount);
        // The hue is the look's own; only the alpha is taken from the image, whose red must not
        // show.
        p.fill(GREEN.withAlpha(p.color.a));
    });
    SpriteLooks::add("test_ring", [](SpritePen& p) {
        // The path is inset by 2, half the ring's width of 4. For the box starting at x = 30 its
        // left side runs at x = 32, where the probe looks.
        p.rounded({p.min.x + 2, p.min.y + 2}, {p.size.x - 4, p.size.y - 4}, 0);
        p.ring(4, p.color);
    });
    Image& bar = *box("bar", {50, 150}, {80, 20}, RED).getComponent<Image>();
    bar.sprite = "test_bar";
    bar.filled = true;
    bar.fillAmount = 0.5f;
    box("ring", {50, 90}, {40, 40}, RED).getComponent<Image>()->sprite = "test_ring";
    box("plain", {50, 30}, {20, 20}, RED).getComponent<Image>()->sprite = "no_look";
    build();
    EXPECT_EQ(at(20, 150), GREEN_PACKED);
    EXPECT_EQ(at(60, 150), std::nullopt) << "the look cut the bar at its fill amount";
    EXPECT_EQ(at(50, 90), std::nullopt) << "a ring is empty in the middle";
    EXPECT_EQ(at(32, 90), RED_PACKED);
    EXPECT_EQ(at(50, 30), RED_PACKED) << "a name without a look draws as the image's shape";
    // The image keeps its sprite name; with the registry empty the next build must fall back to
    // the shape, not reuse the old look.
    SpriteLooks::clear();
    build();
    EXPECT_EQ(at(50, 90), RED_PACKED) << "without its look the ring is a plain box";
}

TEST_F(RendererTest, TextIsOneGlyphQuadPerCharacterInItsMarkupColour) {
    label("score", {100, 60}, "中<color=#00ff00>中</color> 2", 30);
    build();
    auto quads = glyphQuads(renderer.drawList());
    ASSERT_EQ(quads.size(), 3u) << "the space draws nothing";
    EXPECT_EQ(quads[0].color, RED_PACKED);
    EXPECT_EQ(quads[1].color, GREEN_PACKED);
    EXPECT_EQ(quads[2].color, RED_PACKED);
    // Reading order, with one pixel of overlap allowed between neighbouring quads.
    EXPECT_LT(quads[0].rect.x1, quads[1].rect.x0 + 1);
    // About an em tall (30 px), vertically centred on the rect's centre (y = 100).
    float height = quads[0].rect.y1 - quads[0].rect.y0;
    EXPECT_GT(height, 22);
    EXPECT_LT(height, 34);
    EXPECT_NEAR((quads[0].rect.y0 + quads[0].rect.y1) / 2, 100, 5);
}

TEST_F(RendererTest, AlignmentMovesEachLine) {
    struct Case {
        Text::Align align;
        // A 40 px glyph in the 100 px rect has its centre near 20, 50 or 80, and the three ranges
        // do not overlap, so each alignment passes only its own.
        float left, right; // where the glyph's centre may lie
    } cases[] = {{Text::Align::Left, 0, 30}, {Text::Align::Center, 35, 65}, {Text::Align::Right, 70, 100}};
    Text& t = label("caption", {100, 60}, "中");
    for (const Case& c : cases) {
        t.align = c.align;
        build();
        auto quads = glyphQuads(renderer.drawList());
        ASSERT_EQ(quads.size(), 1u);
        float centre = (quads[0].rect.x0 + quads[0].rect.x1) / 2;
        EXPECT_GE(centre, c.left);
        EXPECT_LE(centre, c.right);
    }
}

TEST_F(RendererTest, OutlinesLieUnderEveryFill) {
    Text& t = label("coins", {100, 60}, "12");
    t.hasOutline = true;
    t.outlineColor = GREEN;
    build();
    auto quads = glyphQuads(renderer.drawList());
    // Two characters give four quads: both outlines, then both fills. Going glyph by glyph instead
    // would let the outline of "2" paint over the fill of "1".
    ASSERT_EQ(quads.size(), 4u);
    EXPECT_EQ(quads[0].color, GREEN_PACKED);
    EXPECT_EQ(quads[1].color, GREEN_PACKED);
    EXPECT_EQ(quads[2].color, RED_PACKED);
    EXPECT_EQ(quads[3].color, RED_PACKED);
    // Quads 0 and 2 are the outline and the fill of the same character.
    EXPECT_LT(quads[0].rect.x0, quads[2].rect.x0) << "the outline reaches past the glyph";
    EXPECT_GT(quads[0].rect.x1, quads[2].rect.x1);
}

TEST_F(RendererTest, LongTextsWrapThenShrinkAndOnlyWhatCannotFitIsReported) {
    GameObject& holder = engine.createObject("Canvas");
    label("fits", {100, 60}, "中文").gameObject().setParent(&holder);
    // Five characters at 40 px need two lines in 100 px: too tall for 60, so it shrinks.
    Text& shrinks = label("shrinks", {100, 60}, "这是一段字");
    shrinks.gameObject().setParent(&holder);
    // Seventeen characters stay too tall even after shrinking. Wrapping keeps the width within
    // 100, so the report is about height alone.
    label("long", {100, 60}, "这是一段很长很长很长很长很长的文字").gameObject().setParent(&holder);
    build();
    auto reports = renderer.overflows();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].path, "Canvas/long");
    EXPECT_LE(reports[0].needed.x, 100);
    EXPECT_GT(reports[0].needed.y, 60);
    EXPECT_EQ(reports[0].available.y, 60);

    // Taken out of the holder first, so that hiding the holder removes the other two labels and
    // leaves just these five glyphs in the list.
    shrinks.gameObject().setParent(nullptr);
    holder.setActive(false);
    build();
    auto quads = glyphQuads(renderer.drawList());
    ASSERT_EQ(quads.size(), 5u);
    float top = 1e9f, bottom = -1e9f;
    for (const GlyphQuad& q : quads) {
        EXPECT_LT(q.rect.y1 - q.rect.y0, 36) << "smaller than its 40 px";
        EXPECT_GE(q.rect.x0, -1);
        EXPECT_LE(q.rect.x1, 101);
        top = std::min(top, q.rect.y0), bottom = std::max(bottom, q.rect.y1);
    }
    EXPECT_LE(bottom - top, 61) << "within the rect's 60 px";
}

TEST_F(RendererTest, GlyphsAreRasterisedOnceAndAnUnchangedFrameIsNoChange) {
    Text& t = label("score", {100, 60}, "12");
    box("still", {50, 20}, {20, 20}, GREEN);
    EXPECT_TRUE(build());
    const uint64_t made = renderer.atlas().rasterised();
    EXPECT_EQ(made, 2u);
    EXPECT_FALSE(build()) << "nothing moved";
    EXPECT_TRUE(renderer.damage().empty());
    // The same two digits in another order: the picture changes, but the atlas has nothing new to
    // draw.
    t.text = "21";
    EXPECT_TRUE(build());
    EXPECT_EQ(renderer.atlas().rasterised(), made) << "both glyphs were cached";
    // Only the text's region is damaged, not the box below it.
    ClipRect d = renderer.damage();
    EXPECT_FALSE(d.empty());
    // The text's rect spans output y 70 to 130 and the box spans 170 to 190, so damage ending
    // before 170 leaves the box out.
    EXPECT_LT(d.y1, 170);
    EXPECT_GT(d.y0, 40);
    t.text = "34";
    build();
    // Neither digit has been seen before, so exactly two more are rasterised.
    EXPECT_EQ(renderer.atlas().rasterised(), made + 2);
}

TEST(RendererAtlasTest, AFullAtlasStartsAgainAndTheFrameIsBuiltWithTheNewPlaces) {
    Engine engine(std::make_unique<HeadlessDevice>(Vec2{400, 100}));
    Renderer renderer(128, 128); // room for about eight glyphs of 40 px
    GameObject& o = engine.createObject("line");
    o.rect().anchoredPosition = {200, 50};
    o.rect().sizeDelta = {400, 60};
    Text& t = o.addComponent<Text>();
    t.fontSize = 40;
    t.color = RED;
    // The lines share no character. Six glyphs fit in the atlas, but the second six would make
    // twelve, which forces the restart while that frame is being built.
    for (const char* text : {"一二三四五六", "七八九十百千"}) {
        t.text = text;
        renderer.build(engine, {400, 100});
        // Every glyph quad samples inked texels of the atlas as it is now.
        const auto& v = renderer.drawList().vertices();
        const FontAtlas& atlas = renderer.atlas();
        int quads = 0;
        // Four vertices to a glyph, with vertices 0 and 2 at opposite corners, so together they
        // span its texel box.
        for (size_t i = 0; i + 3 < v.size(); i += 4, ++quads) {
            int x0 = int(v[i].uv.x * float(atlas.width())), y0 = int(v[i].uv.y * float(atlas.height()));
            int x1 = int(v[i + 2].uv.x * float(atlas.width())),
                y1 = int(v[i + 2].uv.y * float(atlas.height()));
            int inked = 0;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    inked += atlas.pixels()[size_t(y) * size_t(atlas.width()) + size_t(x)] > 128;
            // A quad still holding a place from before the restart could sample blank texels or
            // another glyph's; requiring more than 20 texels above half coverage catches the blank
            // ones.
            EXPECT_GT(inked, 20) << text << " glyph " << quads;
        }
        EXPECT_EQ(quads, 6);
    }
    EXPECT_GE(renderer.atlas().generation(), 2u) << "the second line did not fit beside the first";
}

TEST_F(RendererTest, AParticleBurstDrawsOnlyWhilePlaying) {
    GameObject& o = engine.createObject("burst");
    o.rect().anchoredPosition = {50, 100};
    o.rect().sizeDelta = {60, 60};
    ParticleEffect& effect = o.addComponent<ParticleEffect>();
    effect.startColor = RED;
    effect.duration = 0.5f;
    build();
    EXPECT_TRUE(renderer.drawList().vertices().empty());
    effect.play();
    engine.step(0.1);
    build();
    const float early = spread(renderer.drawList());
    EXPECT_GT(early, 0);
    // 0.4 s in all, still inside the 0.5 s duration; the 0.2 s step further down passes it and
    // ends the burst.
    engine.step(0.3);
    build();
    EXPECT_GT(spread(renderer.drawList()), early * 1.5f) << "pieces fly out";
    engine.step(0.2);
    build();
    EXPECT_FALSE(effect.isPlaying());
    EXPECT_TRUE(renderer.drawList().vertices().empty());
}

TEST_F(RendererTest, AMovingTrailLeavesAStreakThatFadesBehindIt) {
    // Has no image of its own, so whatever is drawn comes from the trail.
    GameObject& block = engine.createObject("block");
    block.rect().sizeDelta = {20, 20};
    Trail& trail = block.addComponent<Trail>();
    trail.colorKeys = {{0, RED}, {1, RED}};
    // Key 0 is the head and key 1 the tail: opaque at the block, clear at the oldest point.
    trail.alphaKeys = {{0, 1}, {1, 0}};
    trail.emitting = true;
    for (int i = 0; i < 6; ++i) {
        // Moved before the step, so each step sees a new place: y goes 20, 40 and so on up to 120.
        block.rect().anchoredPosition = {50, 20 + 20 * float(i)};
        engine.step(1.0 / 60);
        build();
    }
    const auto& v = renderer.drawList().vertices();
    ASSERT_FALSE(v.empty());
    // Tail (oldest, low on screen: large y) clear, head opaque.
    float tailY = -1, headY = 1e9f;
    for (const DrawVertex& d : v) {
        // The start values double as failures: with no opaque or no clear vertex, headY stays at
        // 1e9 and tailY at -1, and the checks below reject both.
        if (alphaOf(d.color) == 255) headY = std::min(headY, d.pos.y);
        if (alphaOf(d.color) == 0) tailY = std::max(tailY, d.pos.y);
    }
    EXPECT_NEAR(headY, 200 - 120, 1);
    // The first point lies at output y 200 - 20 = 180, so a limit of 160 shows that the streak
    // reaches back past the second one.
    EXPECT_GT(tailY, 200 - 40);
    // The block now stands still and adds nothing; the 12 frames, 0.2 s, are enough for the
    // remaining points to expire.
    trail.emitting = false;
    for (int i = 0; i < 12; ++i) {
        engine.step(1.0 / 60);
        build();
    }
    EXPECT_TRUE(renderer.drawList().vertices().empty()) << "the streak runs out once it stops";
}

} // namespace
} // namespace km::test
