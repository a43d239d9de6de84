/*
 * Draws the game's named sprites through the real Renderer on a headless device and probes the
 * colour at single points of the draw list. A test places an Image whose sprite name picks the
 * look, then asks for the fill at a point; no value means that nothing is drawn there.
 */
#include "ui/GameLooks.h"

#include "engine/Components.h"
#include "engine/Engine.h"
#include "engine/headless/HeadlessDevice.h"
#include "engine/render/DrawListProbe.h"
#include "engine/render/Renderer.h"
#include "engine/render/SpriteLooks.h"

#include <gtest/gtest.h>

namespace km::test {
namespace {

// The game's sprites on a 200 x 200 screen drawn 1:1.
class GameLooksTest : public ::testing::Test {
protected:
    GameLooksTest() : engine(std::make_unique<HeadlessDevice>(Vec2{200, 200})) { registerGameLooks(); }
    // The registered looks outlive the fixture's engine, so they are cleared for the tests that
    // follow.
    ~GameLooksTest() override { SpriteLooks::clear(); }
    Image& sprite(const std::string& name, Vec2 at, Vec2 size, Color color = Color::white()) {
        GameObject& o = engine.createObject(name);
        o.rect().anchoredPosition = at;
        o.rect().sizeDelta = size;
        Image& image = o.addComponent<Image>();
        image.color = color;
        image.sprite = name;
        return image;
    }
    // Builds the draw list anew, so changes made to a sprite since the last probe are seen. The
    // tests count y upwards and the draw list downwards: y 160 is probed at 40.
    std::optional<PackedColor> at(float x, float y) {
        renderer.build(engine, {200, 200});
        return fillAt(renderer.drawList(), {x, 200 - y});
    }

    Engine engine;
    Renderer renderer;
};

TEST_F(GameLooksTest, EveryLookOfTheGameIsRegistered) {
    for (const char* name : {"toast_bg", "pill", "pill_red", "switch_track", "switch_on", "switch_off",
                             "loading_fill", "btn_buy_small", "coin", "star", "frame", "redbag"})
        EXPECT_NE(SpriteLooks::find(name), nullptr) << name;
    EXPECT_EQ(SpriteLooks::find("Block"), nullptr);
}

TEST_F(GameLooksTest, ThePlateIsDarkWhateverItsTintAndTheFrameIsARing) {
    sprite("toast_bg", {100, 160}, {160, 40});
    sprite("frame", {100, 60}, {80, 80});
    auto dark = at(100, 160);
    ASSERT_TRUE(dark);
    EXPECT_LT(*dark & 0xFF, 64u);
    EXPECT_EQ(at(100, 60), std::nullopt) << "empty in the middle";
    // The frame is 80 wide around x 100 and begins at 60, so 63 lies on its left edge.
    EXPECT_EQ(at(63, 60), packColor(Color::white()));
}

TEST_F(GameLooksTest, APillFillsToItsFillAmountAndTheCoinHasADarkerRim) {
    // The bar runs from x 20 to 180. Half filled it ends at 100, so 60 is green and 150 empty.
    Image& bar = sprite("loading_fill", {100, 160}, {160, 30}, Color{0, 1, 0, 1});
    bar.filled = true;
    bar.fillAmount = 0.5f;
    sprite("coin", {100, 60}, {80, 80}, Color{1, 1, 0, 1});
    EXPECT_EQ(at(60, 160), packColor(Color{0, 1, 0, 1}));
    EXPECT_EQ(at(150, 160), std::nullopt) << "past half the bar";
    // The coin's radius is 40: 36 from the centre is on the rim, 20 on the face.
    auto rim = at(100, 60 + 36), face = at(100 + 20, 60);
    ASSERT_TRUE(rim && face);
    EXPECT_LT(*rim & 0xFF, *face & 0xFF) << "the rim is the coin's colour scaled down";
}

} // namespace
} // namespace km::test
