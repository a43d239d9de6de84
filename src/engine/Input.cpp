/*
 * Routes queued pointer events to the scene object they hit, and answers circle queries against
 * box shapes. A press picks its target through the hit test, the gate check and the search for a
 * handler; that target then gets the drags and the release, even when the pointer has moved off
 * it. A click follows only if the release resolves to the same handler and no gate opened after
 * the press. The circle query shares no state with the input side and uses scene order to choose
 * between overlapping objects.
 */
#include "engine/Input.h"

#include "engine/Engine.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace km {

// Brings the point into the object's own space, where the rect is axis-aligned whatever its
// rotation or scale. Points on the edges count as inside.
bool rectContains(const GameObject& object, Vec2 world) {
    const RectTransform& r = object.rect();
    Vec2 local = r.localToWorld().inverse().apply(world);
    Vec2 min = r.rectMin();
    Vec2 size = r.size();
    return local.x >= min.x && local.x <= min.x + size.x && local.y >= min.y && local.y <= min.y + size.y;
}

namespace {

// Depth-first walk that keeps the top-most hit so far. Order and hittability are passed by value,
// so what a subtree changes does not leak to its siblings.
struct HitWalk {
    Vec2 point;
    GameObject* best = nullptr;
    long bestOrder = -2147483647;

    // The parent's world transform, size and pivot come down the walk, so each element's
    // rect costs one step instead of a climb to the root.
    void visit(GameObject& o, int order, bool hittable, const Affine* parentWorld, Vec2 parentSize,
               Vec2 parentPivot) {
        if (!o.activeSelf() || o.destroyRequested()) return;
        // A group replaces the inherited order instead of adding to it: a group of order 5 inside
        // one of order 10 competes as 5.
        if (auto* g = o.getComponent<DrawOrderGroup>(); g && g->overrideSorting) order = g->order;
        // The nearest tester on the way up decides, so a disabled one shuts off its subtree until
        // a deeper enabled one turns it on again.
        if (auto* h = o.getComponent<HitTester>()) hittable = h->enabled();
        const RectTransform& r = o.rect();
        Affine local = r.localMatrixIn(parentSize, parentPivot);
        Affine world = parentWorld ? *parentWorld * local : local;
        Vec2 size = r.sizeIn(parentSize);
        if (hittable) {
            o.forEachComponent<Graphic>([&](const Graphic& gr) {
                if (!gr.enabled() || !gr.raycastTarget) return true;
                // Later in the walk is drawn later, so ties go to the later element.
                if (order >= bestOrder && contains(world, r.pivot, size)) {
                    best = &o;
                    bestOrder = order;
                }
                // One eligible graphic is enough: all graphics of an object share its rect, so
                // another would give the same answer.
                return false;
            });
        }
        for (size_t i = 0; i < o.childCount(); ++i)
            visit(*o.child(i), order, hittable, &world, size, r.pivot);
    }

    bool contains(const Affine& world, Vec2 pivot, Vec2 size) const {
        Vec2 local = world.inverse().apply(point);
        Vec2 min = {-pivot.x * size.x, -pivot.y * size.y};
        return local.x >= min.x && local.x <= min.x + size.x && local.y >= min.y && local.y <= min.y + size.y;
    }
};

} // namespace

// Roots start as not hittable, so an element without an enabled HitTester on itself or above it is
// never returned.
GameObject* Input::hitTest(Vec2 screen) const {
    HitWalk walk{screen};
    Engine& e = Engine::current();
    for (size_t i = 0; i < e.rootCount(); ++i)
        walk.visit(*e.root(i), 0, false, nullptr, {0, 0}, {0, 0});
    return walk.best;
}

void Input::press(Vec2 screen) {
    press(screen, Engine::current().clock().frameCount);
}

void PressGate::open() {
    Engine& e = Engine::current();
    mOpenedFrame = e.clock().frameCount;
    e.input().gateOpened(mOpenedFrame);
}

namespace {
// Under a gate that was not yet on screen when the player pressed.
bool gatedAgainst(const GameObject* hit, uint64_t seenFrame) {
    // The comparison is strict: a gate opened in frame 12 swallows a press made while frame 11 was
    // showing, but lets through one that had seen frame 12.
    for (const GameObject* o = hit; o; o = o->parent())
        if (auto* g = o->getComponent<PressGate>(); g && g->enabled() && g->openedFrame() > seenFrame)
            return true;
    return false;
}
} // namespace

// Climbs from the hit element to the nearest object with an enabled handler, so a press on a
// button's label reaches the button. PointerHandler is not itself a Component, hence the
// cross-cast to read the enabled flag.
GameObject* Input::handlerFor(GameObject* hit) {
    for (GameObject* o = hit; o; o = o->parent()) {
        bool handles = false;
        o->forEachComponent<PointerHandler>([&](PointerHandler& h) {
            handles = dynamic_cast<Component&>(h).enabled();
            return !handles;
        });
        if (handles) return o;
    }
    return nullptr;
}

namespace {
template <class Fn> void forHandlers(GameObject* o, Fn fn) {
    if (!o) return;
    // Collected first: a handler may add or remove components. An object carries a few.
    std::array<PointerHandler*, 8> handlers{};
    size_t count = 0;
    o->forEachComponent<PointerHandler>([&](PointerHandler& h) {
        if (dynamic_cast<Component&>(h).enabled()) handlers[count++] = &h;
        // Stops the collection once the array is full, which keeps the index in range; handlers
        // past the eighth are not called.
        return count < handlers.size();
    });
    Weak<GameObject> alive(o);
    for (size_t i = 0; i < count; ++i) {
        if (!alive) return;
        fn(*handlers[i]);
    }
}
} // namespace

// Plays a whole gesture at once on the nearest handler, without a hit test or gate check. The
// handler is looked up once, so all four events go to the same object.
void Input::click(GameObject& target) {
    PointerEvent e;
    e.position = e.pressPosition = target.rect().worldPosition();
    GameObject* handler = handlerFor(&target);
    forHandlers(handler, [&](PointerHandler& h) { h.handlePointerDown(e); });
    forHandlers(handler, [&](PointerHandler& h) { h.handlePointerUp(e); });
    forHandlers(handler, [&](PointerHandler& h) { h.handlePointerClick(e); });
    forHandlers(handler, [&](PointerHandler& h) { h.handlePointerExit(e); });
}

void Input::dispatch() {
    if (mQueue.empty()) return;
    // The swap leaves mQueue empty while handlers run, so an event they add there waits for the
    // next dispatch instead of growing the list being iterated.
    mDispatching.swap(mQueue);
    for (const Event& ev : mDispatching) {
        PointerEvent e;
        e.position = ev.position;
        e.pressPosition = mPressPosition;
        e.pressFrame = mPressFrame;
        switch (ev.kind) {
        case Kind::Press: {
            mPressed = true;
            mPressPosition = e.pressPosition = ev.position;
            mPressFrame = e.pressFrame = ev.seenFrame;
            GameObject* hit = hitTest(ev.position);
            // Swallowed, not passed to what lies beneath: the player aimed at that, not at this.
            if (gatedAgainst(hit, ev.seenFrame)) hit = nullptr;
            GameObject* target = handlerFor(hit);
            mPressTarget = target;
            mPressInside = target != nullptr;
            forHandlers(target, [&](PointerHandler& h) { h.handlePointerDown(e); });
            break;
        }
        case Kind::Move: {
            if (!mPressed) break;
            GameObject* target = mPressTarget.get();
            if (!target) break;
            forHandlers(target, [&](PointerHandler& h) { h.handleDrag(e); });
            // Compared by handler, not by hit element: sliding between two children of one button
            // still counts as inside. Exit is sent only on the change from inside to outside.
            bool inside = handlerFor(hitTest(ev.position)) == target;
            if (mPressInside && !inside)
                forHandlers(target, [&](PointerHandler& h) { h.handlePointerExit(e); });
            mPressInside = inside;
            break;
        }
        case Kind::Release: {
            if (!mPressed) break;
            mPressed = false;
            GameObject* target = mPressTarget.get();
            mPressTarget.reset();
            if (!target) break;
            // With a press that saw frame 10 and a gate opened in frame 12, the release is still
            // delivered, marked cancelled, but no click follows.
            e.cancelled = mLastGateOpened > mPressFrame;
            forHandlers(target, [&](PointerHandler& h) { h.handlePointerUp(e); });
            Weak<GameObject> alive(target);
            if (alive && !e.cancelled && handlerFor(hitTest(ev.position)) == target) {
                double now = Engine::current().clock().realTime;
                bool quick = mLastClickTarget.get() == target && now - mLastClickTime < 0.3;
                e.clickCount = quick ? 2 : 1;
                // Resetting the time keeps a third quick tap from counting as another double: taps
                // at 1.0, 1.2 and 1.3 seconds give counts 1, 2 and 1.
                mLastClickTime = quick ? -10 : now;
                mLastClickTarget = target;
                forHandlers(target, [&](PointerHandler& h) { h.handlePointerClick(e); });
            }
            // A finger that lifts leaves the element.
            if (alive && mPressInside)
                forHandlers(alive.get(), [&](PointerHandler& h) { h.handlePointerExit(e); });
            break;
        }
        }
    }
    mDispatching.clear();
}

namespace Physics {

namespace {

// A root the engine holds; a subtree being released has left the scene.
bool inScene(const GameObject* root) {
    Engine& e = Engine::current();
    for (size_t i = 0; i < e.rootCount(); ++i)
        if (e.root(i) == root) return true;
    return false;
}

// The parent most shapes share (the board), worked out once per query.
struct ParentFrame {
    const GameObject* parent = nullptr;
    bool known = false;
    bool live = false; // the parent and all above it are active and not being destroyed
    Affine toParent;   // world to the parent's local space
    Vec2 size;
    Vec2 pivot;

    void set(const GameObject* p) {
        parent = p;
        known = true;
        live = true;
        const GameObject* top = p;
        for (const GameObject* a = p; a; a = a->parent()) {
            // Returning early leaves the transform fields stale, so callers must check `live`
            // before using them.
            if (!a->activeSelf() || a->destroyRequested()) {
                live = false;
                return;
            }
            top = a;
        }
        // A null parent counts as live here; the query checks separately that such an object is a
        // root in the scene.
        live = !top || inScene(top);
        if (p) {
            toParent = p->rect().localToWorld().inverse();
            size = p->rect().size();
            pivot = p->rect().pivot;
        } else {
            toParent = Affine{};
            size = pivot = Vec2{0, 0};
        }
    }
};

// Works in the box's own space, where the box is axis-aligned. With a local scale of 2, a radius
// of 10 in the parent becomes 5 here.
bool circleOverlapsBox(const GameObject& o, const BoxShape& box, const ParentFrame& pf, Vec2 inParent,
                       Vec2 radiusInParent) {
    const RectTransform& r = o.rect();
    Affine toLocal = r.localMatrixIn(pf.size, pf.pivot).inverse();
    Vec2 c = toLocal.apply(inParent);
    // Radius into local units by the inverse scale (uniform enough for our boards).
    float lr = toLocal.applyVector(radiusInParent).length();
    Vec2 rsize = r.sizeIn(pf.size);
    // One positive side is enough for the explicit size to be used; the rect's size applies only
    // when neither is positive.
    Vec2 size = (box.size.x > 0 || box.size.y > 0) ? box.size : rsize;
    Vec2 rmin = {-r.pivot.x * rsize.x, -r.pivot.y * rsize.y};
    Vec2 centre = {rmin.x + rsize.x * 0.5f + box.offset.x, rmin.y + rsize.y * 0.5f + box.offset.y};
    // Distance from the circle's centre to the box along each axis, zero within its extent. For a
    // box 100 wide, a centre 60 away gives 10, so a radius of 10 just touches and counts.
    float dx = std::max(std::fabs(c.x - centre.x) - size.x * 0.5f, 0.0f);
    float dy = std::max(std::fabs(c.y - centre.y) - size.y * 0.5f, 0.0f);
    return dx * dx + dy * dy <= lr * lr;
}

size_t depthOf(const GameObject* o) {
    size_t d = 0;
    for (; o->parent(); o = o->parent())
        ++d;
    return d;
}

// Scene order: roots in engine order, parents before children, children in sibling order.
// Asked only when two shapes overlap the circle (a merge slides one block onto another).
bool precedesInScene(const GameObject* a, const GameObject* b) {
    const size_t da = depthOf(a), db = depthOf(b);
    const GameObject* x = a;
    const GameObject* y = b;
    for (size_t d = da; d > db; --d)
        x = x->parent();
    for (size_t d = db; d > da; --d)
        y = y->parent();
    if (x == y) return da < db; // one holds the other
    // Both are at equal depth now, so climbing in step ends at two siblings, or at two roots,
    // whose parents are both null.
    while (x->parent() != y->parent()) {
        x = x->parent();
        y = y->parent();
    }
    if (x->parent()) return x->siblingIndex() < y->siblingIndex();
    Engine& e = Engine::current();
    for (size_t r = 0; r < e.rootCount(); ++r) {
        if (e.root(r) == x) return true;
        if (e.root(r) == y) return false;
    }
    return false;
}

} // namespace

// Returns the first object in scene order whose shape touches the circle, or null. The shape list
// has no fixed order, so the result must not depend on it.
GameObject* overlapCircle(Vec2 world, float radius, uint32_t layerMask) {
    ParentFrame pf;
    Vec2 inParent, radiusInParent;
    GameObject* best = nullptr;
    for (BoxShape* box : BoxShape::all()) {
        if (!box->attached() || !box->enabled()) continue;
        GameObject& o = box->gameObject();
        // The range check comes before the shift, which is undefined for a negative count or one
        // of 32 and more.
        if (o.layer < 0 || o.layer >= 32 || !(layerMask & (1u << o.layer))) continue;
        if (!o.activeSelf() || o.destroyRequested()) continue;
        if (!o.parent() && !inScene(&o)) continue;
        // Recomputed only when the parent differs from the previous shape's, so runs of siblings
        // share one inverse.
        if (!pf.known || pf.parent != o.parent()) {
            pf.set(o.parent());
            inParent = pf.toParent.apply(world);
            radiusInParent = pf.toParent.applyVector({radius, 0});
        }
        if (!pf.live || !circleOverlapsBox(o, *box, pf, inParent, radiusInParent)) continue;
        if (o.getComponent<BoxShape>() != box) continue; // an object answers by its first shape
        if (!best || precedesInScene(&o, best)) best = &o;
    }
    return best;
}

} // namespace Physics
} // namespace km
