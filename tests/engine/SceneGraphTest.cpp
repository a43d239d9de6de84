/*
 * Checks the object tree: lifecycle order, activation, lookups, parenting and rect placement. The
 * lifecycle tests share one mechanism: a Probe appends "tag:event" strings to a log owned by the
 * fixture, and the test compares the complete vector, so a missing, extra or misplaced call fails.
 * Time moves only when a test calls frames(n), which separates what happens at once from what
 * waits for a frame.
 */
#include "engine/Engine.h"

#include "EngineFixture.h"

#include <string>

namespace km::test {
namespace {

// Records its lifecycle calls into a shared log.
struct Probe : Behaviour {
    std::vector<std::string>* log = nullptr;
    std::string tag;
    void put(const char* what) {
        // Without a log the probe stays silent, so one made outside the helper records nothing.
        if (log) log->push_back(tag + ":" + what);
    }
    void awake() override { put("awake"); }
    void onEnable() override { put("enable"); }
    void start() override { put("start"); }
    void update() override { put("update"); }
    void onDisable() override { put("disable"); }
    void onDestroy() override { put("destroy"); }
    void onApplicationFocus(bool f) override { put(f ? "focus" : "blur"); }
    void onApplicationQuit() override { put("quit"); }
};

class SceneGraphTest : public EngineTest {
protected:
    std::vector<std::string> log;
    Probe& probe(GameObject& o, std::string tag) {
        Probe p;
        auto owned = std::make_unique<Probe>();
        // Log and tag must be set before attach, since attaching to an active object calls awake
        // and onEnable at once.
        owned->log = &log;
        owned->tag = std::move(tag);
        // Taken before the move: ownership goes to the object, but the probe keeps its heap
        // address.
        Probe& ref = *owned;
        o.attach(std::move(owned));
        return ref;
    }
};

TEST_F(SceneGraphTest, LifecycleRunsInOrder) {
    GameObject& o = engine->createObject("o");
    probe(o, "a");
    // No frame has run yet, so start is still pending.
    EXPECT_EQ(log, (std::vector<std::string>{"a:awake", "a:enable"}));
    frames(2);
    EXPECT_EQ(log, (std::vector<std::string>{"a:awake", "a:enable", "a:start", "a:update", "a:update"}));
    log.clear();
    engine->sendFocus(false);
    engine->sendQuit();
    Weak<GameObject> handle(&o);
    o.destroy();
    EXPECT_TRUE(handle.alive()) << "destruction waits for the end of the frame";
    EXPECT_EQ(engine->find("o"), nullptr) << "but lookups no longer find it";
    frames(1);
    // The object gets one last update in the frame that destroys it; disable then comes before
    // destroy.
    EXPECT_EQ(log, (std::vector<std::string>{"a:blur", "a:quit", "a:update", "a:disable", "a:destroy"}));
    EXPECT_FALSE(handle.alive());
}

TEST_F(SceneGraphTest, InactiveObjectsAwakeWhenActivatedAndSkipUpdates) {
    GameObject& parent = engine->createObject("parent");
    GameObject& child = parent.addChild("child");
    parent.setActive(false);
    probe(child, "c");
    frames(2);
    // The child itself is active; its inactive parent is enough to hold back even awake.
    EXPECT_TRUE(log.empty());
    parent.setActive(true);
    frames(1);
    EXPECT_EQ(log, (std::vector<std::string>{"c:awake", "c:enable", "c:start", "c:update"}));
    log.clear();
    child.setActive(false);
    frames(1);
    // Disabling is reported once and the following frame adds no update.
    EXPECT_EQ(log, (std::vector<std::string>{"c:disable"}));
}

TEST_F(SceneGraphTest, WeakHandlesSeeDestructionAndFindSkipsInactive) {
    GameObject& root = engine->createObject("root");
    GameObject& a = root.addChild("a");
    GameObject& b = a.addChild("target");
    Weak<GameObject> wb(&b);
    EXPECT_EQ(engine->find("target"), &b);
    a.setActive(false);
    EXPECT_EQ(engine->find("target"), nullptr);
    EXPECT_EQ(root.findChild("target"), &b) << "child lookup includes inactive objects";
    // Destroying a takes its child b along, which the handle to b shows after the frame.
    a.destroy();
    frames(1);
    EXPECT_FALSE(wb.alive());
    EXPECT_EQ(root.childCount(), 0u);
}

TEST_F(SceneGraphTest, ReparentKeepsOrderAndWorldPosition) {
    GameObject& canvas = engine->createObject("Canvas");
    canvas.rect().sizeDelta = {1080, 1920};
    canvas.rect().anchoredPosition = {540, 960};
    GameObject& left = canvas.addChild("left");
    left.rect().anchoredPosition = {-200, 0};
    left.rect().localScale = {2, 2};
    GameObject& item = canvas.addChild("item");
    item.rect().anchoredPosition = {100, 50};
    // Offsets add up from the parent: 540 + 100 and 960 + 50.
    EXPECT_EQ(item.rect().worldPosition(), (Vec2{640, 1010}));
    item.setParent(&left, true);
    EXPECT_EQ(item.parent(), &left);
    EXPECT_NEAR(item.rect().worldPosition().x, 640, 1e-3);
    // left sits at world x 540 - 200 = 340, so item is 300 away; left's scale of 2 halves that to
    // 150.
    EXPECT_NEAR(item.rect().anchoredPosition.x, 150, 1e-3);
    GameObject& second = left.addChild("second");
    second.setSiblingIndex(0);
    EXPECT_EQ(left.child(0), &second);
    EXPECT_EQ(left.child(1), &item);
}

TEST_F(SceneGraphTest, AnchorsPlaceChildrenInTheParentRect) {
    GameObject& parent = engine->createObject("p");
    parent.rect().sizeDelta = {1000, 2000};
    GameObject& top = parent.addChild("top");
    top.rect().anchorMin = {0, 1};
    top.rect().anchorMax = {1, 1};
    top.rect().pivot = {0.5f, 1};
    top.rect().sizeDelta = {0, 300};
    // Width is the anchor span plus sizeDelta, 1000 + 0; the anchors share one y, so height is 0 +
    // 300.
    EXPECT_EQ(top.rect().size(), (Vec2{1000, 300}));
    // Measured from the parent's centre: the top edge is 2000 / 2 = 1000 up, and the pivot lies on
    // it.
    EXPECT_EQ(top.rect().localPosition(), (Vec2{0, 1000}));
    top.rect().setSize({1000, 400});
    // setSize works backwards, taking the span off: 1000 - 1000 and 400 - 0.
    EXPECT_EQ(top.rect().sizeDelta, (Vec2{0, 400}));
}

TEST_F(SceneGraphTest, FindObjectOfTypeFindsLiveBehaviours) {
    GameObject& o = engine->createObject("o");
    Probe& p = probe(o, "x");
    EXPECT_EQ(engine->findObjectOfType<Probe>(), &p);
    o.destroy();
    // No frame is needed: a destroyed object's behaviours drop out of the search right away.
    EXPECT_EQ(engine->findObjectOfType<Probe>(), nullptr);
}

} // namespace
} // namespace km::test
