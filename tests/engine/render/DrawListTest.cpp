/*
 * Feeds shapes straight into a DrawList and checks the vertices, indices and commands that come
 * out, with no scene or renderer involved. A list is cleared with its clip first, then filled;
 * texture and clip are state that applies to the shapes added after them. The exact counts pin
 * down the mesh layout, in which a filled corner gives an inner and an outer vertex.
 */
#include "engine/render/DrawList.h"

#include <gtest/gtest.h>

#include <cmath>

namespace km::test {
namespace {

const PackedColor RED = packColor({1, 0, 0, 1});

TEST(DrawListTest, PackedColoursAreRgbaBytesInMemory) {
    PackedColor c = packColor({1, 0.5f, 0, 0.25f});
    const auto* bytes = reinterpret_cast<const uint8_t*>(&c);
    EXPECT_EQ(bytes[0], 255);
    // 0.5 * 255 is 127.5 and 0.25 * 255 is 63.75, so channels are rounded to the nearest byte, not
    // cut to 127 and 63.
    EXPECT_EQ(bytes[1], 128);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(bytes[3], 64);
    EXPECT_EQ(packColor({2, -1, 0, 1}), packColor({1, 0, 0, 1})) << "clamped";
}

TEST(DrawListTest, TheFringeLiesOutsideWhateverTheWinding) {
    const Vec2 clockwise[] = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
    const Vec2 counter[] = {{10, 10}, {10, 30}, {30, 30}, {30, 10}};
    for (const Vec2* square : {clockwise, counter}) {
        DrawList list;
        list.clear({0, 0, 100, 100});
        list.addConvexFilled(square, 4, RED);
        ASSERT_EQ(list.vertices().size(), 8u);
        // The core's two triangles take 6 indices; the fringe takes two triangles on each of the
        // four edges, 24 more.
        EXPECT_EQ(list.indices().size(), size_t(3 * 2 + 6 * 4));
        for (size_t i = 0; i < 8; i += 2) {
            // The square is centred on 20 with a half side of 10, hence 9.5 for the inner vertex
            // and 10.5 for the outer.
            Vec2 inner = list.vertices()[i].pos, outer = list.vertices()[i + 1].pos;
            // Corners move diagonally by half the fringe each way.
            EXPECT_NEAR(std::fabs(outer.x - 20), 10.5f, 1e-4f);
            EXPECT_NEAR(std::fabs(inner.x - 20), 9.5f, 1e-4f);
            EXPECT_EQ(alphaOf(list.vertices()[i + 1].color), 0);
        }
    }
}

TEST(DrawListTest, ATextureOrClipChangeStartsACommandAndNothingElseDoes) {
    DrawList list;
    list.clear({0, 0, 100, 100});
    const Vec2 tri[] = {{0, 0}, {10, 0}, {0, 10}};
    const Vec2 uv[4] = {};
    const Vec2 quad[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    list.addConvexFilled(tri, 3, RED, false);
    list.addConvexFilled(tri, 3, RED, false);
    list.setTexture(1);
    list.addQuad(quad, uv, RED);
    list.setTexture(0);
    list.setTexture(1); // changed and back before anything was drawn: still one command
    list.addQuad(quad, uv, RED);
    list.setClip({0, 0, 50, 50});
    list.addQuad(quad, uv, RED);
    list.addConvexFilled(tri, 3, packColor({1, 0, 0, 0}), false); // invisible: left out
    const auto& cmds = list.commands();
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[0].texture, 0u);
    EXPECT_EQ(cmds[0].indexCount, 6u);
    EXPECT_EQ(cmds[1].texture, 1u);
    EXPECT_EQ(cmds[1].indexOffset, 6u);
    EXPECT_EQ(cmds[1].indexCount, 12u);
    EXPECT_EQ(cmds[2].clip, (ClipRect{0, 0, 50, 50}));
    EXPECT_EQ(cmds[2].indexCount, 6u);
    list.clear({0, 0, 100, 100});
    EXPECT_TRUE(list.commands().empty());
    EXPECT_TRUE(list.vertices().empty());
}

TEST(DrawListTest, AClosedRibbonJoinsItsEnds) {
    const Vec2 ring[] = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
    const float half[] = {2, 2, 2, 2};
    const PackedColor colors[] = {RED, RED, RED, RED};
    for (bool closed : {false, true}) {
        DrawList list;
        list.clear({0, 0, 100, 100});
        list.addRibbon(ring, half, colors, 4, closed);
        EXPECT_EQ(list.vertices().size(), 16u);
        // A segment takes 18 indices: three quads across the four vertices of each point. Closing
        // adds a fourth segment from the last point back to the first, without new vertices.
        EXPECT_EQ(list.indices().size(), size_t(18 * (closed ? 4 : 3)));
    }
}

} // namespace
} // namespace km::test
