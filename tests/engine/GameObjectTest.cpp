// Component lookup by kind, the active-in-hierarchy answer and transforms, each against the
// plain definition: a walk over the components, over the parents, one parent at a time.
#include "engine/GameObject.h"

#include "EngineFixture.h"
#include "engine/Components.h"

#include <functional>
#include <string>
#include <vector>

namespace km::test {
namespace {

// Two levels below Behaviour, so that a lookup by Mover must also find a Jumper, while a lookup by
// Jumper must not find a plain Mover.
struct Mover : Behaviour {};
struct Jumper : Mover {};

// What a lookup of kind T must answer: every component that is a T, in list order.
template <class T> std::vector<T*> byCast(const GameObject& o) {
    // The reference answer uses dynamic_cast on each component, slow but independent of whatever
    // the lookup under test keeps.
    std::vector<T*> out;
    for (auto& c : o.components())
        if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
    return out;
}

class GameObjectTest : public EngineTest {
protected:
    // Initialised from engine, which the base class constructor has already built by the time this
    // member is set up.
    GameObject& root = engine->createObject("root");

    // Every kind a lookup is asked for, answered both ways.
    void expectLookupsAgree(const GameObject& o, const std::string& when) {
        // The caller's label is added to every failure below, which tells apart the many calls
        // made from one test.
        SCOPED_TRACE(when);
        expectKind<Component>(o);
        expectKind<Graphic>(o);
        expectKind<Image>(o);
        expectKind<Text>(o);
        expectKind<Button>(o);
        expectKind<PointerHandler>(o);
        expectKind<Behaviour>(o);
        expectKind<Mover>(o);
        expectKind<Jumper>(o);
        expectKind<BoxShape>(o);
    }
    template <class T> void expectKind(const GameObject& o) {
        // Both lookups are held against the same list: getComponents must give it in full and in
        // order, getComponent its first entry, or null when it is empty.
        std::vector<T*> expected = byCast<T>(o);
        std::vector<T*> got;
        o.getComponents(got);
        EXPECT_EQ(got, expected) << typeid(T).name();
        EXPECT_EQ(o.getComponent<T>(), expected.empty() ? nullptr : expected.front()) << typeid(T).name();
    }
};

TEST_F(GameObjectTest, LookupByKindFollowsEveryChangeOfTheComponentList) {
    GameObject& o = root.addChild("o");
    // The same kinds are asked for before and after each change, so an answer kept from the
    // earlier list would show up as a mismatch.
    expectLookupsAgree(o, "empty");
    Image& image = o.addComponent<Image>();
    expectLookupsAgree(o, "one image");
    Button& button = o.addComponent<Button>();
    // Counts as a Jumper, a Mover and a Behaviour at once.
    o.addComponent<Jumper>();
    Text& text = o.addComponent<Text>();
    o.addComponent<Mover>();
    expectLookupsAgree(o, "five kinds");
    EXPECT_EQ(o.getComponent<Graphic>(), &image) << "the first of a base kind";
    EXPECT_EQ(o.getComponent<PointerHandler>(), static_cast<PointerHandler*>(&button));

    // Removal is deferred: found until the end of the frame, gone after, and the components
    // behind it move up a place.
    o.removeComponent(&image);
    expectLookupsAgree(o, "removal pending");
    // The frame releases the image, so the reference to it must not be used from here on.
    frames(1);
    expectLookupsAgree(o, "image released");
    EXPECT_EQ(o.getComponent<Graphic>(), &text);
    EXPECT_EQ(o.getComponent<Image>(), nullptr);

    o.removeComponent(&button);
    // Added while the button still awaits removal. After the frame the text stays the first
    // Graphic, with the new image at the end.
    o.addComponent<Image>();
    frames(1);
    expectLookupsAgree(o, "button released, a new image last");
}

TEST_F(GameObjectTest, LookupStaysRightAcrossManyObjectsAndMoreThanSixtyFourComponents) {
    GameObject& a = root.addChild("a");
    GameObject& b = root.addChild("b");
    a.addComponent<Image>();
    b.addComponent<Text>();
    // The first Graphic of a is its image and that of b its text, so an answer remembered per kind
    // but not per object would fail.
    EXPECT_NE(static_cast<Graphic*>(a.getComponent<Image>()), b.getComponent<Graphic>())
        << "one answer per object";
    // With the text already there b ends up with 71 components. Images and movers alternate up to
    // the end, so places 64 to 70, counted from 0, hold both kinds.
    for (int i = 0; i < 70; ++i) {
        if (i % 3 == 0)
            b.addComponent<Image>();
        else
            b.addComponent<Mover>();
    }
    expectLookupsAgree(b, "seventy one components");
    expectLookupsAgree(a, "the other object");
}

TEST_F(GameObjectTest, ForEachComponentStopsWhenAskedAndWhenAComponentIsAdded) {
    GameObject& o = root.addChild("o");
    for (int i = 0; i < 4; ++i)
        o.addComponent<Image>();
    int seen = 0;
    // The callback returns true after the first image and false after the second, which leaves the
    // other two unvisited.
    o.forEachComponent<Image>([&](Image&) { return ++seen < 2; });
    EXPECT_EQ(seen, 2);
    seen = 0;
    // The callback returns true, so only the added component can end this walk. Code that adds
    // inside a walk cannot count on reaching the remaining components.
    o.forEachComponent<Image>([&](Image&) {
        ++seen;
        o.addComponent<Image>(); // the list changed: the walk ends
        return true;
    });
    EXPECT_EQ(seen, 1);
    expectLookupsAgree(o, "after adding inside the walk");
}

TEST_F(GameObjectTest, ActiveInHierarchyFollowsFlagsAndParents) {
    GameObject& a = root.addChild("a");
    GameObject& b = a.addChild("b");
    GameObject& c = b.addChild("c");
    GameObject& other = root.addChild("other");
    // The definition: every object from here to the root is active.
    auto plain = [](const GameObject& o) {
        // Reads the flags afresh on every call, so it cannot go stale the way a stored answer
        // could.
        for (const GameObject* p = &o; p; p = p->parent())
            if (!p->activeSelf()) return false;
        return true;
    };
    struct Step {
        const char* what;
        std::function<void()> apply;
    };
    // The steps build on each other and their order matters: each starts from the flags and
    // parents the last one left. A null parent makes b a root of its own, which is why "root off"
    // switches b and not the object named root.
    const Step steps[] = {
        {"all active", [] {}},
        {"grandparent off", [&] { a.setActive(false); }},
        {"child off under an inactive parent", [&] { c.setActive(false); }},
        {"grandparent on, child still off", [&] { a.setActive(true); }},
        {"child on", [&] { c.setActive(true); }},
        {"moved under an inactive object",
         [&] {
             other.setActive(false);
             b.setParent(&other);
         }},
        {"moved to the root", [&] { b.setParent(nullptr); }},
        {"from the root under an inactive object", [&] { b.setParent(&other); }},
        {"to the root again", [&] { b.setParent(nullptr); }},
        {"root off", [&] { b.setActive(false); }},
        {"back under the first",
         [&] {
             // Here a is active again since an earlier step, so b and c must both come back as
             // active.
             b.setActive(true);
             b.setParent(&a);
         }},
    };
    for (const Step& s : steps) {
        s.apply();
        // Every object is checked after every step, including those the step should not affect.
        for (const GameObject* o : {&root, &a, &b, &c, &other})
            EXPECT_EQ(o->activeInHierarchy(), plain(*o)) << s.what << ": " << o->name();
    }
}

TEST_F(GameObjectTest, TransformsMatchOneParentAtATime) {
    // A deep chain with anchors, pivots, sizes, rotations and scales, deeper than the walk's
    // buffer, so both ways of computing are used.
    GameObject* at = &root;
    root.rect().sizeDelta = {1080, 1920};
    std::vector<GameObject*> chain;
    // The properties repeat with different periods, so the nodes get many different combinations
    // of them.
    for (int i = 0; i < 60; ++i) {
        at = &at->addChild("n" + std::to_string(i));
        RectTransform& r = at->rect();
        r.anchorMin = {0.1f * float(i % 3), 0.2f};
        // The anchors are half the parent apart in x. In y they coincide on every fourth node,
        // whose height then comes from sizeDelta alone.
        r.anchorMax = {0.1f * float(i % 3) + 0.5f, 0.2f + 0.1f * float(i % 4)};
        r.pivot = {0.25f * float(i % 5), 0.5f};
        // Runs from -9 to 9 in x, so some nodes are narrower than their anchors span.
        r.sizeDelta = {float(i % 7) * 3 - 9, 12 - float(i % 5)};
        r.anchoredPosition = {float(i % 11) - 5, float(i % 13) * 0.5f};
        r.rotation = i % 4 == 0 ? 0.0f : float(i % 9) * 7 - 20;
        // Kept close to 1, because the scales multiply down sixty levels.
        r.localScale = {1 + 0.01f * float(i % 3), 1 - 0.01f * float(i % 2)};
        chain.push_back(at);
    }
    for (size_t i = 0; i < chain.size(); i += 7) {
        const GameObject& o = *chain[i];
        Affine expected = o.rect().localMatrix();
        // Each parent is multiplied on the left, since its transform applies after the child's.
        // Swapping the factors would give another matrix once rotation is involved.
        for (const GameObject* p = o.parent(); p; p = p->parent())
            expected = p->rect().localMatrix() * expected;
        Affine got = o.rect().localToWorld();
        SCOPED_TRACE("depth " + std::to_string(i + 1));
        // EXPECT_FLOAT_EQ allows four units in the last place. Multiplying the same matrices in
        // another grouping may round differently, so a change to the walk can fail here without
        // being wrong in principle.
        for (auto [g, e] : {std::pair{got.a, expected.a},
                            {got.b, expected.b},
                            {got.c, expected.c},
                            {got.d, expected.d},
                            {got.tx, expected.tx},
                            {got.ty, expected.ty}})
            EXPECT_FLOAT_EQ(g, e);
        Vec2 ps = o.parent()->rect().size();
        // The share of the parent between the anchors plus sizeDelta. Under a parent of 1080 by
        // 1920 the first node is 1080 x 0.5 - 9 = 531 wide and 0 + 12 = 12 high.
        Vec2 expectedSize = {ps.x * (o.rect().anchorMax.x - o.rect().anchorMin.x) + o.rect().sizeDelta.x,
                             ps.y * (o.rect().anchorMax.y - o.rect().anchorMin.y) + o.rect().sizeDelta.y};
        // Compared exactly, so size() has to do the same float arithmetic as the lines above.
        EXPECT_EQ(o.rect().size(), expectedSize);
    }
}

} // namespace
} // namespace km::test
