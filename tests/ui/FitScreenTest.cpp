/*
 * Checks that a 1080 x 1920 root with a FitScreen component is scaled and resized as it is
 * instantiated, so that it covers the device's screen. Each row sets the screen size first, builds
 * the root from JSON, then compares scale, size and position.
 */
#include "ui/FitScreen.h"

#include "UiFixture.h"

namespace km::test {
namespace {

struct ScreenCase {
    Vec2 screen;
    float scale;
    Vec2 rootSize;
};

class FitScreenTest : public UiTest, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(FitScreenTest, MatchesHeightFromNineBySixteenUpAndWidthBelow) {
    const ScreenCase& c = GetParam();
    device->setScreenSize(c.screen);
    GameObject* root = UiAssets::instantiateText(
        R"({"name": "Root", "size": [1080, 1920], "components": [{"type": "FitScreen"}]})");
    EXPECT_NEAR(root->rect().localScale.x, c.scale, 1e-5);
    EXPECT_NEAR(root->rect().size().x, c.rootSize.x, 1e-2);
    EXPECT_NEAR(root->rect().size().y, c.rootSize.y, 1e-2);
    // The root covers the screen exactly.
    EXPECT_EQ(root->rect().worldPosition(), (Vec2{c.screen.x / 2, c.screen.y / 2}));
    EXPECT_NEAR(root->rect().size().x * c.scale, c.screen.x, 1e-2);
    EXPECT_NEAR(root->rect().size().y * c.scale, c.screen.y, 1e-2);
}

// Nine by sixteen is 0.5625. 1536 x 2048 is 0.75, so height decides: scale 2048 / 1920, width
// 1440. 1440 x 3200 is 0.45, so width decides: scale 4 / 3, height 3200 / (4 / 3) = 2400.
INSTANTIATE_TEST_SUITE_P(Screens, FitScreenTest,
                         ::testing::Values(ScreenCase{{1080, 1920}, 1.0f, {1080, 1920}},
                                           ScreenCase{{1200, 1920}, 1.0f, {1200, 1920}},
                                           ScreenCase{{720, 1280}, 720.0f / 1080, {1080, 1920}},
                                           ScreenCase{{1080, 2340}, 1.0f, {1080, 2340}},
                                           ScreenCase{{1440, 3200}, 1440.0f / 1080, {1080, 2400}},
                                           ScreenCase{{1536, 2048}, 2048.0f / 1920, {1440, 1920}}));

} // namespace
} // namespace km::test
