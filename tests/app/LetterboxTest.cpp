#include "app/window/Letterbox.h"

#include <gtest/gtest.h>

namespace km::test {
namespace {

TEST(LetterboxTest, ReferenceFitsAsTheUiRootDoesWithBarsAround) {
    const struct {
        int outW, outH;
        Letterbox box;
    } cases[] = {
        {540, 960, {0, 0, 540, 960}},     // the default window: no bars
        {1080, 1920, {0, 0, 1080, 1920}}, // high-DPI at twice the pixels
        {541, 960, {0, 0, 541, 960}},     // a pixel off: no one-pixel bar
        {800, 960, {130, 0, 540, 960}},   // wider: match the height, bars beside
        {540, 1200, {0, 120, 540, 960}},  // narrower: match the width, bars above and below
        {1920, 1080, {656, 0, 608, 1080}}, {0, 960, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Letterbox b = letterboxFor(c.outW, c.outH);
        EXPECT_EQ(b.x, c.box.x) << c.outW << "x" << c.outH;
        EXPECT_EQ(b.y, c.box.y) << c.outW << "x" << c.outH;
        EXPECT_EQ(b.w, c.box.w) << c.outW << "x" << c.outH;
        EXPECT_EQ(b.h, c.box.h) << c.outW << "x" << c.outH;
    }
}

TEST(LetterboxTest, OutputPixelsMapToReferencePixelsFromTheBottomLeft) {
    Letterbox b = letterboxFor(800, 960);
    const struct {
        float px, py, x, y;
    } cases[] = {
        {130, 960, 0, 0},     // bottom-left corner of the picture
        {670, 0, 1080, 1920}, // top-right
        {400, 480, 540, 960}, // centre
        {0, 480, -260, 960},  // in the bar: outside the screen, never clamped onto a button
    };
    for (const auto& c : cases) {
        Vec2 s = b.toScreen(c.px, c.py);
        EXPECT_FLOAT_EQ(s.x, c.x) << c.px << "," << c.py;
        EXPECT_FLOAT_EQ(s.y, c.y) << c.px << "," << c.py;
    }
}

} // namespace
} // namespace km::test
