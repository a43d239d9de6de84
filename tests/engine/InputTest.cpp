#include "engine/Input.h"

#include "EngineFixture.h"
#include "engine/Engine.h"

namespace km::test {
namespace {

class InputTest : public EngineTest {
protected:
    InputTest() {
        canvas.rect().sizeDelta = {1080, 1920};
        canvas.rect().anchoredPosition = {540, 960};
        canvas.addComponent<HitTester>();
    }
    GameObject& canvas = engine->createObject("Canvas");
    GameObject& box(std::string name, GameObject& parent, Vec2 pos, Vec2 size) {
        GameObject& o = parent.addChild(std::move(name));
        o.rect().anchoredPosition = pos;
        o.rect().sizeDelta = size;
        o.addComponent<Image>();
        return o;
    }
    void tap(Vec2 p) {
        engine->input().press(p);
        engine->input().release(p);
        frames(1);
    }
};

TEST_F(InputTest, ClickReachesTheTopMostElementAndItsButton) {
    GameObject& below = box("below", canvas, {0, 0}, {400, 400});
    GameObject& above = box("above", canvas, {0, 0}, {200, 200});
    int belowClicks = 0, aboveClicks = 0;
    below.addComponent<Button>().onClick.push_back([&] { ++belowClicks; });
    above.addComponent<Button>().onClick.push_back([&] { ++aboveClicks; });
    tap({540, 960});
    tap({540 + 150, 960});
    EXPECT_EQ(aboveClicks, 1);
    EXPECT_EQ(belowClicks, 1);
}

TEST_F(InputTest, DrawOrderGroupsBeatTreeOrder) {
    GameObject& panel = canvas.addChild("panel");
    panel.addComponent<DrawOrderGroup>().order = 100;
    GameObject& scenes = canvas.addChild("scenes");
    scenes.addComponent<DrawOrderGroup>().order = 50;
    GameObject& front = box("front", panel, {0, 0}, {300, 300});
    box("back", scenes, {0, 0}, {300, 300});
    EXPECT_EQ(engine->input().hitTest({540, 960}), &front);
}

TEST_F(InputTest, SwitchedOffHitTesterHidesItsSubtree) {
    GameObject& board = box("board", canvas, {0, 0}, {1000, 1000});
    auto& events = board.addComponent<PointerEvents>();
    int downs = 0;
    events.addDown([&](const PointerEvent&) { ++downs; });
    GameObject& block = box("block", board, {0, 0}, {200, 200});
    auto& hit = block.addComponent<HitTester>();
    int blockClicks = 0;
    block.addComponent<Button>().onClick.push_back([&] { ++blockClicks; });
    hit.setEnabled(false);
    tap({540, 960});
    EXPECT_EQ(blockClicks, 0);
    EXPECT_EQ(downs, 1);
    hit.setEnabled(true);
    tap({540, 960});
    EXPECT_EQ(blockClicks, 1);
    EXPECT_EQ(downs, 1);
}

TEST_F(InputTest, DragGoesToThePressedObjectAndReleaseOutsideIsNoClick) {
    GameObject& area = box("area", canvas, {0, 0}, {200, 200});
    std::vector<Vec2> drags;
    int ups = 0, clicks = 0;
    auto& events = area.addComponent<PointerEvents>();
    events.addDrag([&](const PointerEvent& e) { drags.push_back(e.position); });
    events.addUp([&](const PointerEvent&) { ++ups; });
    area.addComponent<Button>().onClick.push_back([&] { ++clicks; });
    engine->input().press({540, 960});
    engine->input().move({900, 960});
    engine->input().release({900, 960});
    frames(1);
    ASSERT_EQ(drags.size(), 1u);
    EXPECT_EQ(drags[0], (Vec2{900, 960}));
    EXPECT_EQ(ups, 1);
    EXPECT_EQ(clicks, 0);
}

TEST_F(InputTest, CircleOverlapFindsBoxesOnTheMaskedLayerWhereverTheyAre) {
    GameObject& a = canvas.addChild("a");
    a.layer = 8;
    a.rect().sizeDelta = {200, 200};
    a.addComponent<BoxShape>();
    EXPECT_EQ(Physics::overlapCircle({540, 960}, 0.01f, 1u << 8), &a);
    EXPECT_EQ(Physics::overlapCircle({540, 960}, 0.01f, 1u << 9), nullptr);
    EXPECT_EQ(Physics::overlapCircle({540 + 107, 960}, 0.01f, 1u << 8), nullptr);
    a.rect().anchoredPosition = {107, 0}; // moving: found where it is now
    EXPECT_EQ(Physics::overlapCircle({540 + 107, 960}, 0.01f, 1u << 8), &a);
    a.setActive(false);
    EXPECT_EQ(Physics::overlapCircle({540 + 107, 960}, 0.01f), nullptr);
}

} // namespace
} // namespace km::test
