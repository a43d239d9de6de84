#include "engine/Input.h"

#include "engine/Engine.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace km {

bool rectContains(const GameObject& object, Vec2 world) {
    const RectTransform& r = object.rect();
    Vec2 local = r.localToWorld().inverse().apply(world);
    Vec2 min = r.rectMin();
    Vec2 size = r.size();
    return local.x >= min.x && local.x <= min.x + size.x && local.y >= min.y && local.y <= min.y + size.y;
}

namespace {

struct HitWalk {
    Vec2 point;
    GameObject* best = nullptr;
    long bestOrder = -2147483647;

    void visit(GameObject& o, int order, bool hittable) {
        if (!o.activeSelf() || o.destroyRequested()) return;
        if (auto* g = o.getComponent<DrawOrderGroup>(); g && g->overrideSorting) order = g->order;
        if (auto* h = o.getComponent<HitTester>()) hittable = h->enabled();
        if (hittable) {
            for (const auto& c : o.components()) {
                auto* gr = dynamic_cast<const Graphic*>(c.get());
                if (!gr || !gr->enabled() || !gr->raycastTarget) continue;
                // Later in the walk is drawn later, so ties go to the later element.
                if (order >= bestOrder && rectContains(o, point)) {
                    best = &o;
                    bestOrder = order;
                }
                break;
            }
        }
        for (size_t i = 0; i < o.childCount(); ++i) visit(*o.child(i), order, hittable);
    }
};

} // namespace

GameObject* Input::hitTest(Vec2 screen) const {
    HitWalk walk{screen};
    Engine& e = Engine::current();
    for (size_t i = 0; i < e.rootCount(); ++i) walk.visit(*e.root(i), 0, false);
    return walk.best;
}

GameObject* Input::handlerFor(GameObject* hit) {
    for (GameObject* o = hit; o; o = o->parent()) {
        for (auto& c : o->components())
            if (auto* h = dynamic_cast<PointerHandler*>(c.get()); h && c->enabled()) return o;
    }
    return nullptr;
}

namespace {
template <class Fn> void forHandlers(GameObject* o, Fn fn) {
    if (!o) return;
    // Collected first: a handler may add or remove components. An object carries a few.
    std::array<PointerHandler*, 8> handlers{};
    size_t count = 0;
    for (auto& c : o->components())
        if (auto* h = dynamic_cast<PointerHandler*>(c.get()); h && c->enabled() && count < handlers.size())
            handlers[count++] = h;
    Weak<GameObject> alive(o);
    for (size_t i = 0; i < count; ++i) {
        if (!alive) return;
        fn(*handlers[i]);
    }
}
} // namespace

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
    mDispatching.swap(mQueue);
    for (const Event& ev : mDispatching) {
        PointerEvent e;
        e.position = ev.position;
        e.pressPosition = mPressPosition;
        switch (ev.kind) {
        case Kind::Press: {
            mPressed = true;
            mPressPosition = e.pressPosition = ev.position;
            GameObject* target = handlerFor(hitTest(ev.position));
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
            bool inside = handlerFor(hitTest(ev.position)) == target;
            if (mPressInside && !inside) forHandlers(target, [&](PointerHandler& h) { h.handlePointerExit(e); });
            mPressInside = inside;
            break;
        }
        case Kind::Release: {
            if (!mPressed) break;
            mPressed = false;
            GameObject* target = mPressTarget.get();
            mPressTarget.reset();
            if (!target) break;
            forHandlers(target, [&](PointerHandler& h) { h.handlePointerUp(e); });
            Weak<GameObject> alive(target);
            if (alive && handlerFor(hitTest(ev.position)) == target) {
                double now = Engine::current().clock().realTime;
                bool quick = mLastClickTarget.get() == target && now - mLastClickTime < 0.3;
                e.clickCount = quick ? 2 : 1;
                mLastClickTime = quick ? -10 : now;
                mLastClickTarget = target;
                forHandlers(target, [&](PointerHandler& h) { h.handlePointerClick(e); });
            }
            // A finger that lifts leaves the element.
            if (alive && mPressInside) forHandlers(alive.get(), [&](PointerHandler& h) { h.handlePointerExit(e); });
            break;
        }
        }
    }
    mDispatching.clear();
}

namespace Physics {

namespace {
bool circleOverlapsBox(const GameObject& o, const BoxShape& box, Vec2 world, float radius) {
    const RectTransform& r = o.rect();
    Affine toLocal = r.localToWorld().inverse();
    Vec2 c = toLocal.apply(world);
    // Radius into local units by the inverse scale (uniform enough for our boards).
    Vec2 unit = toLocal.applyVector({radius, 0});
    float lr = unit.length();
    Vec2 size = (box.size.x > 0 || box.size.y > 0) ? box.size : r.size();
    Vec2 rmin = r.rectMin();
    Vec2 centre = {rmin.x + r.size().x * 0.5f + box.offset.x, rmin.y + r.size().y * 0.5f + box.offset.y};
    float dx = std::max(std::fabs(c.x - centre.x) - size.x * 0.5f, 0.0f);
    float dy = std::max(std::fabs(c.y - centre.y) - size.y * 0.5f, 0.0f);
    return dx * dx + dy * dy <= lr * lr;
}

GameObject* visit(GameObject& o, Vec2 world, float radius, uint32_t mask) {
    if (!o.activeSelf() || o.destroyRequested()) return nullptr;
    if (auto* box = o.getComponent<BoxShape>(); box && box->enabled() && o.layer >= 0 && o.layer < 32 &&
                                                 (mask & (1u << o.layer)) && circleOverlapsBox(o, *box, world, radius))
        return &o;
    for (size_t i = 0; i < o.childCount(); ++i)
        if (GameObject* hit = visit(*o.child(i), world, radius, mask)) return hit;
    return nullptr;
}
} // namespace

GameObject* overlapCircle(Vec2 world, float radius, uint32_t layerMask) {
    Engine& e = Engine::current();
    for (size_t i = 0; i < e.rootCount(); ++i)
        if (GameObject* hit = visit(*e.root(i), world, radius, layerMask)) return hit;
    return nullptr;
}

} // namespace Physics
} // namespace km
