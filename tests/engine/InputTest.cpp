/*
 * Drives pointer input and circle queries against small scenes on a headless engine. The fixture
 * builds a canvas of 1080 by 1920 centred on (540, 960), so a box at offset zero lies under that
 * screen point. Pointer tests press, move and release through the engine's input and then look at
 * which listeners ran. Shape tests ask Physics directly, mostly after changing the scene, and
 * expect the answer to match its current state.
 */
#include "engine/Input.h"

#include "EngineFixture.h"
#include "engine/Engine.h"

#include <functional>
#include <string>
#include <vector>

namespace km::test {
namespace {

class InputTest : public EngineTest {
protected:
    // Runs after canvas has been created by its member initialiser, which in turn needs the engine
    // from the base class.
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
    // Press and release share one point, so they land on the same object unless a listener changes
    // the scene. The frame lets deferred work finish before the test looks at the result.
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
    // 150 to the right is outside the upper box, which reaches 100 from the centre, but inside the
    // lower one, which reaches 200. The centre tap must count for the upper box alone.
    tap({540 + 150, 960});
    EXPECT_EQ(aboveClicks, 1);
    EXPECT_EQ(belowClicks, 1);
}

TEST_F(InputTest, DrawOrderGroupsBeatTreeOrder) {
    GameObject& panel = canvas.addChild("panel");
    panel.addComponent<DrawOrderGroup>().order = 100;
    // Added after panel, so tree order alone would put its box on top. The order of 100 against 50
    // has to win.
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
    // With the tester off, the tap falls through the block to the board behind it, which counts
    // one down.
    hit.setEnabled(false);
    tap({540, 960});
    EXPECT_EQ(blockClicks, 0);
    EXPECT_EQ(downs, 1);
    hit.setEnabled(true);
    tap({540, 960});
    EXPECT_EQ(blockClicks, 1);
    // Still 1: a press taken by the block is not handed on to its parent.
    EXPECT_EQ(downs, 1);
}

// Listeners run from a copy of the list kept between presses: one that clears or adds
// listeners, or fires the same object again, changes the next press, not this one's.
TEST_F(InputTest, ListenersChangedDuringAPressTakeEffectOnTheNext) {
    GameObject& area = box("area", canvas, {0, 0}, {200, 200});
    auto& events = area.addComponent<PointerEvents>();
    std::vector<std::string> calls;
    bool nestedOnce = true;
    events.addDown([&](const PointerEvent& e) {
        calls.push_back("first");
        if (nestedOnce) {
            // Cleared before the nested call, which would otherwise call itself without end.
            nestedOnce = false;
            events.handlePointerDown(e); // the same object, inside its own press
        }
    });
    events.addDown([&](const PointerEvent&) {
        calls.push_back("second");
        // Runs twice in the first tap, in the nested press and again in the outer one. Because it
        // clears before adding, a single "later" listener is left for the second tap.
        events.clear();
        events.addDown([&](const PointerEvent&) { calls.push_back("later"); });
    });
    events.addDown([&](const PointerEvent&) { calls.push_back("third"); });
    tap({540, 960});
    // The nested press ran the whole list, and clearing it inside spared the outer run.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "first", "second", "third", "second", "third"}));
    calls.clear();
    tap({540, 960});
    EXPECT_EQ(calls, (std::vector<std::string>{"later"}));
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
    // (900, 960) is 360 from the centre of a box that reaches 100. The pressed object keeps
    // getting the drag and the up, but a release out there does not click.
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
    // Layers are numbers and queries take a bit mask, so layer 8 is matched by 1u << 8.
    a.layer = 8;
    a.rect().sizeDelta = {200, 200};
    a.addComponent<BoxShape>();
    EXPECT_EQ(Physics::overlapCircle({540, 960}, 0.01f, 1u << 8), &a);
    EXPECT_EQ(Physics::overlapCircle({540, 960}, 0.01f, 1u << 9), nullptr);
    // The box ends 100 from its centre, so this point misses by 7, far more than the radius of
    // 0.01.
    EXPECT_EQ(Physics::overlapCircle({540 + 107, 960}, 0.01f, 1u << 8), nullptr);
    a.rect().anchoredPosition = {107, 0}; // moving: found where it is now
    EXPECT_EQ(Physics::overlapCircle({540 + 107, 960}, 0.01f, 1u << 8), &a);
    a.setActive(false);
    // No mask is passed here, so it is the inactive object and not its layer that rules out a hit.
    EXPECT_EQ(Physics::overlapCircle({540 + 107, 960}, 0.01f), nullptr);
}

// The shape list against the scene: whatever happened to an object, a query answers as a walk
// over the active scene would, and of two overlapping shapes the first in scene order wins.
TEST_F(InputTest, CircleOverlapFollowsActivationDestructionLayersAndSceneOrder) {
    GameObject& board = canvas.addChild("board");
    board.rect().sizeDelta = {1000, 1000};
    auto shape = [&](GameObject& parent, const char* name, Vec2 pos) -> GameObject& {
        GameObject& o = parent.addChild(name);
        o.layer = 8;
        o.rect().anchoredPosition = pos;
        o.rect().sizeDelta = {200, 200};
        o.addComponent<BoxShape>();
        return o;
    };
    // The three boxes cover x from 440 to 640, 740 to 940 and 140 to 340. They do not overlap
    // until a step moves one.
    GameObject& a = shape(board, "a", {0, 0});
    GameObject& b = shape(board, "b", {300, 0});
    GameObject& c = shape(board, "c", {-300, 0});
    const Vec2 atA{540, 960}, atB{840, 960}, atC{240, 960};
    auto at = [&](Vec2 p) { return Physics::overlapCircle(p, 0.01f, 1u << 8); };

    struct Step {
        const char* what;
        std::function<void()> apply;
        GameObject* expectA;
        GameObject* expectB;
    };
    // Each step changes the scene left by the one before, so they cannot be reordered. The two
    // pointers are what the probes at a's and b's original places must find.
    const Step steps[] = {
        {"as built", [] {}, &a, &b},
        {"a off", [&] { a.setActive(false); }, nullptr, &b},
        {"a on", [&] { a.setActive(true); }, &a, &b},
        {"board off", [&] { board.setActive(false); }, nullptr, nullptr},
        {"board on", [&] { board.setActive(true); }, &a, &b},
        {"a's shape off", [&] { a.getComponent<BoxShape>()->setEnabled(false); }, nullptr, &b},
        {"a's shape on", [&] { a.getComponent<BoxShape>()->setEnabled(true); }, &a, &b},
        {"b on layer 9", [&] { b.layer = 9; }, &a, nullptr},
        {"b back on 8", [&] { b.layer = 8; }, &a, &b},
        {"b moved onto a",
         [&] {
             // b now covers x from 490 to 690. That takes in the probe at 540, where a still wins
             // as the earlier sibling, and leaves the one at 840 empty.
             b.rect().anchoredPosition = {50, 0};
         },
         &a, nullptr},
        {"b before a among the siblings", [&] { b.setSiblingIndex(0); }, &b, nullptr},
        {"b destroyed, not yet released", [&] { b.destroy(); }, &a, nullptr},
        {"b released", [&] { frames(1); }, &a, nullptr},
    };
    for (const Step& s : steps) {
        s.apply();
        EXPECT_EQ(at(atA), s.expectA) << s.what;
        EXPECT_EQ(at(atB), s.expectB) << s.what;
        // No step touches c itself, so it must be found whenever the board is active.
        EXPECT_EQ(at(atC), board.activeSelf() ? &c : nullptr) << s.what;
    }

    // A parent with a shape comes before its child's; a shape under another root too.
    GameObject& inner = shape(c, "inner", {0, 0});
    EXPECT_EQ(at(atC), &c);
    // Turns off the shape alone. c stays active, and with it the child whose shape takes over.
    c.getComponent<BoxShape>()->setEnabled(false);
    EXPECT_EQ(at(atC), &inner);
    // The lookup still returns the shape although it is disabled. It leaves the object with the
    // next frame.
    c.removeComponent(c.getComponent<BoxShape>());
    frames(1);
    EXPECT_EQ(at(atC), &inner) << "a removed shape is off the list";
    GameObject& other = engine->createObject("other");
    // Has no parent, so its position is already in world units and falls on the same probe point.
    other.rect().anchoredPosition = {240, 960};
    other.rect().sizeDelta = {50, 50};
    other.layer = 8;
    other.addComponent<BoxShape>();
    EXPECT_EQ(at(atC), &inner) << "the earlier root first";
    inner.setActive(false);
    EXPECT_EQ(at(atC), &other);

    // Objects the scene does not hold (as a subtree being released) are not found.
    other.setActive(false);
    // Owned by this test and never added to the engine. Its shapes sit on the right layer, so a
    // list that took in every shape ever created would return one of them.
    auto loose = std::make_unique<GameObject>("loose");
    loose->rect().anchoredPosition = {240, 960};
    loose->layer = 8;
    loose->addComponent<BoxShape>();
    GameObject& looseChild = loose->addChild("child");
    looseChild.layer = 8;
    looseChild.addComponent<BoxShape>();
    EXPECT_EQ(at(atC), nullptr);
}

TEST_F(InputTest, HitTestsSeeThroughScaledAndRotatedParents) {
    GameObject& frame = canvas.addChild("frame");
    frame.rect().sizeDelta = {400, 400};
    frame.rect().rotation = 90;
    frame.rect().localScale = {2, 1};
    GameObject& inner = box("inner", frame, {100, 0}, {50, 20});
    inner.addComponent<Button>();
    // The frame's x axis points up the screen, stretched twice: inner sits 200 px above the
    // centre, 100 px tall and 20 px wide.
    EXPECT_EQ(engine->input().hitTest({540, 960 + 200}), &inner);
    // From inner's centre at (540, 1160) this is 9 across and 45 up, just within its half width of
    // 10 and half height of 50.
    EXPECT_EQ(engine->input().hitTest({540 + 9, 960 + 245}), &inner);
    // 12 across is outside the half width. The check is "not inner" because something behind it
    // may be hit instead.
    EXPECT_NE(engine->input().hitTest({540 + 12, 960 + 200}), &inner);
    EXPECT_NE(engine->input().hitTest({540, 960 + 255}), &inner);
}

} // namespace
} // namespace km::test
