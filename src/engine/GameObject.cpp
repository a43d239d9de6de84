/*
 * Keeps the object tree and derives layout and active state from it. A RectTransform stores
 * anchors and offsets, and computes sizes and matrices from its ancestors on each call, so a
 * change in a parent shows at once. Objects own their children and the engine owns the roots, so
 * reparenting moves the owning pointer. Changes of active state run down the tree through
 * propagateActive, which sends the hooks, while destruction is only queued with the engine.
 */
#include "engine/GameObject.h"

#include "engine/Behaviour.h"
#include "engine/Engine.h"

#include <algorithm>
#include <array>

namespace km {

// ---- RectTransform ----

namespace {

// Sizes and positions depend on every ancestor's rect: walk the chain once from the root
// down instead of asking each parent again (which made a deep object's transform quadratic).
constexpr size_t kMaxChain = 48;

// Fills `chain` with the owner's ancestors and the owner, root first; 0 when deeper than
// the buffer.
size_t ancestry(const GameObject& owner, const GameObject* (&chain)[kMaxChain]) {
    // The owner itself counts, so a valid depth is at least 1 and 0 is free to mean too deep: a
    // chain of 48 fits, one of 49 gives 0.
    size_t depth = 0;
    for (const GameObject* o = &owner; o; o = o->parent()) {
        if (depth == kMaxChain) return 0;
        chain[depth++] = o;
    }
    std::reverse(chain, chain + depth);
    return depth;
}

Vec2 childSize(const RectTransform& r, Vec2 parentSize) {
    // The anchors take a share of the parent and sizeDelta adds to it: width 200, anchors 0.25 to
    // 0.75 and sizeDelta 10 give 110. With equal anchors the size is sizeDelta alone.
    return {parentSize.x * (r.anchorMax.x - r.anchorMin.x) + r.sizeDelta.x,
            parentSize.y * (r.anchorMax.y - r.anchorMin.y) + r.sizeDelta.y};
}

// Where the anchors put the pivot in the parent's space, given the parent's pivot and size.
Vec2 anchorPoint(const RectTransform& r, Vec2 parentPivot, Vec2 parentSize) {
    // The parent's minimum corner as seen from its pivot. For width 200 and pivot 0.5 it is -100,
    // so a child with both anchors at 1 lands at -100 + 200 = 100.
    Vec2 pmin = {-parentPivot.x * parentSize.x, -parentPivot.y * parentSize.y};
    return {pmin.x + parentSize.x * (r.anchorMin.x + (r.anchorMax.x - r.anchorMin.x) * r.pivot.x),
            pmin.y + parentSize.y * (r.anchorMin.y + (r.anchorMax.y - r.anchorMin.y) * r.pivot.y)};
}

Vec2 parentSize(const GameObject& owner) {
    if (GameObject* p = owner.parent()) return p->rect().size();
    return {0, 0};
}

} // namespace

Vec2 RectTransform::sizeIn(Vec2 parentSize) const {
    return childSize(*this, parentSize);
}

Affine RectTransform::localMatrixIn(Vec2 parentSize, Vec2 parentPivot) const {
    Vec2 at = mOwner.parent() ? anchorPoint(*this, parentPivot, parentSize) : Vec2{0, 0};
    return Affine::trs(at + anchoredPosition, rotation, localScale);
}

// Starting from a zero size makes the root's size its sizeDelta. A chain too long for the buffer
// asks the parent instead, which repeats until the rest fits.
Vec2 RectTransform::size() const {
    const GameObject* chain[kMaxChain];
    size_t depth = ancestry(mOwner, chain);
    if (depth == 0) return childSize(*this, parentSize(mOwner));
    Vec2 s{0, 0};
    for (size_t i = 0; i < depth; ++i)
        s = childSize(chain[i]->rect(), s);
    return s;
}

// Solves childSize for sizeDelta and leaves the anchors alone: 150 wide in a parent of 200 with
// anchors 0 to 1 gives -50.
void RectTransform::setSize(Vec2 s) {
    Vec2 ps = parentSize(mOwner);
    sizeDelta = {s.x - ps.x * (anchorMax.x - anchorMin.x), s.y - ps.y * (anchorMax.y - anchorMin.y)};
}

Vec2 RectTransform::rectMin() const {
    Vec2 s = size();
    return {-pivot.x * s.x, -pivot.y * s.y};
}

Vec2 RectTransform::anchorReference() const {
    GameObject* p = mOwner.parent();
    if (!p) return {0, 0};
    return anchorPoint(*this, p->rect().pivot, p->rect().size());
}

Vec2 RectTransform::localPosition() const {
    return anchorReference() + anchoredPosition;
}
void RectTransform::setLocalPosition(Vec2 p) {
    anchoredPosition = p - anchorReference();
}

Affine RectTransform::localMatrix() const {
    return Affine::trs(localPosition(), rotation, localScale);
}

// Goes down the chain to build each local matrix, since that needs the parent's size and pivot,
// then up again to multiply them. The fallback for deep chains gets the same product one parent at
// a time.
Affine RectTransform::localToWorld() const {
    const GameObject* chain[kMaxChain];
    size_t depth = ancestry(mOwner, chain);
    if (depth == 0) {
        Affine m = localMatrix();
        for (GameObject* p = mOwner.parent(); p; p = p->parent())
            m = p->rect().localMatrix() * m;
        return m;
    }
    Affine locals[kMaxChain];
    Vec2 ps{0, 0};
    Vec2 ppivot{0, 0};
    for (size_t i = 0; i < depth; ++i) {
        const RectTransform& r = chain[i]->rect();
        locals[i] = r.localMatrixIn(ps, ppivot);
        ps = childSize(r, ps);
        ppivot = r.pivot;
    }
    // Composed from the object upwards, in the same order as one parent at a time.
    Affine m = locals[depth - 1];
    for (size_t i = depth - 1; i-- > 0;)
        m = locals[i] * m;
    return m;
}

Vec2 RectTransform::worldPosition() const {
    return localToWorld().apply({0, 0});
}

void RectTransform::setWorldPosition(Vec2 world) {
    GameObject* p = mOwner.parent();
    setLocalPosition(p ? p->rect().localToWorld().inverse().apply(world) : world);
}

// ---- GameObject ----

GameObject::GameObject(std::string name) : mName(std::move(name)) {
}

GameObject::~GameObject() {
    // Children first, so a behaviour never outlives the object it sits on.
    mChildren.clear();
    forgetKinds();
    mComponents.clear();
}

bool GameObject::activeInHierarchy() const {
    // Asked for every behaviour every frame, and the tree rarely changes between two asks:
    // the answer holds until any object's active flag or parent changes.
    if (mActiveEpoch == sHierarchyEpoch) return mActiveInHierarchy;
    // The recursion refreshes the ancestors' cached answers too. Code that changes mActive or
    // mParent must raise sHierarchyEpoch afterwards, or stale answers stay in use.
    mActiveInHierarchy = mActive && (!mParent || mParent->activeInHierarchy());
    mActiveEpoch = sHierarchyEpoch;
    return mActiveInHierarchy;
}

void GameObject::setActive(bool active) {
    if (mActive == active) return;
    bool parentActive = !mParent || mParent->activeInHierarchy();
    mActive = active;
    ++sHierarchyEpoch;
    // Under an inactive parent the effective state doesn't change, so no hooks are due.
    if (parentActive) propagateActive(active);
}

void GameObject::propagateActive(bool becameActive) {
    // Collect first: a hook may add components or children. An object carries a few
    // behaviours, and pooled blocks are shown and hidden on every shot: the list lives on the
    // stack unless it is long.
    std::array<Behaviour*, 16> few{};
    std::vector<Behaviour*> many;
    size_t count = 0;
    forEachComponent<Behaviour>([&](Behaviour& b) {
        if (count < few.size()) few[count] = &b;
        // Counts on past the array's end to detect overflow: with 20 behaviours 16 are stored, the
        // count reaches 20, and the full list is fetched again.
        ++count;
        return true;
    });
    Behaviour* const* behaviours = few.data();
    if (count > few.size()) {
        getComponents(many);
        behaviours = many.data();
        count = many.size();
    }
    for (size_t i = 0; i < count; ++i) {
        Behaviour* b = behaviours[i];
        if (b->destroyRequested()) continue;
        if (becameActive) {
            if (!b->mAwoken) {
                b->mAwoken = true;
                Engine::current().registerBehaviour(b);
                b->awake();
            }
            // Tested after awake, which may have disabled the behaviour, switched the object off,
            // or already caused onEnable through setEnabled.
            if (b->enabled() && !b->mEnabledNotified && mActive) {
                b->mEnabledNotified = true;
                b->onEnable();
            }
        } else if (b->mEnabledNotified) {
            b->mEnabledNotified = false;
            b->onDisable();
        }
    }
    // The size is read again each round because hooks may add children. Activation also checks
    // this object again, in case a hook has switched it off.
    for (size_t i = 0; i < mChildren.size(); ++i) {
        GameObject* ch = mChildren[i].get();
        if (ch->mActive && (becameActive ? activeInHierarchy() : true)) ch->propagateActive(becameActive);
    }
}

void GameObject::awakeTree() {
    if (activeInHierarchy()) propagateActive(true);
}

void GameObject::attach(std::unique_ptr<Component> component, bool awakeNow) {
    Component* c = component.get();
    c->mGameObject = this;
    mComponents.push_back(std::move(component));
    forgetKinds();
    // A component left here is not lost: propagateActive wakes it when the object becomes active
    // or awakeTree is called.
    if (!awakeNow || !activeInHierarchy()) return;
    if (auto* b = dynamic_cast<Behaviour*>(c)) {
        b->mAwoken = true;
        Engine::current().registerBehaviour(b);
        b->awake();
        if (b->enabled() && !b->destroyRequested()) {
            b->mEnabledNotified = true;
            b->onEnable();
        }
    }
}

void GameObject::removeComponent(Component* component) {
    Engine::current().requestDestroy(component);
}

void GameObject::releaseComponent(Component* component) {
    auto it = std::find_if(mComponents.begin(), mComponents.end(),
                           [&](const std::unique_ptr<Component>& c) { return c.get() == component; });
    if (it == mComponents.end()) return;
    // The list is whole again before the component's destructor runs.
    std::unique_ptr<Component> owned = std::move(*it);
    mComponents.erase(it);
    forgetKinds();
}

// Refuses itself and its own descendants, which would close a loop in the tree. Naming the current
// parent again only moves the object to the end of its siblings.
void GameObject::setParent(GameObject* newParent, bool keepWorldPosition) {
    if (newParent == mParent || newParent == this || (newParent && newParent->isDescendantOf(this))) {
        if (newParent == mParent && mParent) setAsLastSibling();
        return;
    }
    // Position and active state must be read before detaching, which clears mParent and with it
    // the old ancestors.
    Vec2 world = mRect.worldPosition();
    bool wasActive = activeInHierarchy();
    std::unique_ptr<GameObject> self =
        mParent ? mParent->detachChild(this) : Engine::current().releaseRoot(this);
    if (!self) return;
    mParent = newParent;
    ++sHierarchyEpoch;
    if (newParent)
        newParent->mChildren.push_back(std::move(self));
    else
        Engine::current().adoptRoot(std::move(self));
    // Needs the new mParent in place, as the world position is converted through that parent's
    // matrix.
    if (keepWorldPosition) mRect.setWorldPosition(world);
    bool nowActive = activeInHierarchy();
    if (wasActive != nowActive) propagateActive(nowActive);
}

// Hands ownership to the caller, so dropping the result destroys the child. Null means it wasn't a
// direct child.
std::unique_ptr<GameObject> GameObject::detachChild(GameObject* child) {
    auto it = std::find_if(mChildren.begin(), mChildren.end(),
                           [&](const std::unique_ptr<GameObject>& c) { return c.get() == child; });
    if (it == mChildren.end()) return nullptr;
    std::unique_ptr<GameObject> owned = std::move(*it);
    mChildren.erase(it);
    owned->mParent = nullptr;
    ++sHierarchyEpoch;
    return owned;
}

int GameObject::siblingIndex() const {
    if (!mParent) return 0;
    for (size_t i = 0; i < mParent->mChildren.size(); ++i)
        if (mParent->mChildren[i].get() == this) return int(i);
    return 0;
}

void GameObject::setSiblingIndex(int index) {
    if (!mParent) return;
    auto& list = mParent->mChildren;
    int from = siblingIndex();
    // `index` is the final position, counted after the removal: moving A to 2 in A B C D leaves B
    // C D, then B C A D. The list holds this object, so the upper bound is at least 0.
    index = std::clamp(index, 0, int(list.size()) - 1);
    if (from == index) return;
    std::unique_ptr<GameObject> self = std::move(list[size_t(from)]);
    list.erase(list.begin() + from);
    list.insert(list.begin() + index, std::move(self));
}

GameObject& GameObject::addChild(std::string name) {
    return Engine::current().createObject(std::move(name), this);
}

// Searches each child's subtree before the next sibling. Unlike Engine::find it also returns
// inactive objects.
GameObject* GameObject::findChild(std::string_view name) const {
    for (auto& ch : mChildren) {
        if (ch->mName == name) return ch.get();
        if (GameObject* found = ch->findChild(name)) return found;
    }
    return nullptr;
}

// Follows direct children by name, taking the first match at each level without trying a later
// namesake. An empty path gives this object, and "a/" gives the same as "a".
GameObject* GameObject::findPath(std::string_view path) const {
    const GameObject* at = this;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        const GameObject* next = nullptr;
        for (auto& ch : at->mChildren)
            if (ch->mName == part) {
                next = ch.get();
                break;
            }
        if (!next) return nullptr;
        at = next;
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    }
    return const_cast<GameObject*>(at);
}

bool GameObject::isDescendantOf(const GameObject* ancestor) const {
    for (const GameObject* p = mParent; p; p = p->mParent)
        if (p == ancestor) return true;
    return false;
}

// The flag keeps the object from being queued twice. It stays in the tree until releaseDestroyed
// runs.
void GameObject::destroy() {
    if (mDestroyRequested) return;
    mDestroyRequested = true;
    Engine::current().requestDestroy(this);
}

} // namespace km
