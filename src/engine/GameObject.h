#pragma once
// Scene graph: objects with a rect transform, ordered owned children and components.
// Destruction is deferred to the end of the frame; weak handles see it then.
#include "engine/Math.h"
#include "engine/Object.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace km {

class GameObject;
class Component;
class Behaviour;

namespace detail {
// One per component kind; its address is the kind's id.
template <class T> inline char kComponentKind = 0;
} // namespace detail

// Anchors, pivot and anchored position relative to the parent's rect; rotation is about the
// axis out of the screen, in degrees.
class RectTransform {
public:
    explicit RectTransform(GameObject& owner) : mOwner(owner) {}

    Vec2 anchorMin{0.5f, 0.5f};
    Vec2 anchorMax{0.5f, 0.5f};
    Vec2 pivot{0.5f, 0.5f};
    Vec2 anchoredPosition;
    Vec2 sizeDelta{100, 100};
    float rotation = 0;
    Vec2 localScale{1, 1};

    Vec2 size() const;          // the rect's actual size in local units
    void setSize(Vec2 size);    // keeps anchors, adjusts sizeDelta
    Vec2 localPosition() const; // pivot position in the parent's local space
    void setLocalPosition(Vec2 p);
    Vec2 worldPosition() const;
    void setWorldPosition(Vec2 p);
    Affine localToWorld() const;
    Affine localMatrix() const;
    // Local corners of the rect relative to its pivot.
    Vec2 rectMin() const;
    // The same, given the parent's size and pivot (a root's parent has size 0), for callers
    // that walk many children of one parent.
    Vec2 sizeIn(Vec2 parentSize) const;
    Affine localMatrixIn(Vec2 parentSize, Vec2 parentPivot) const;

private:
    Vec2 anchorReference() const;
    GameObject& mOwner;
};

class GameObject : public Object {
public:
    explicit GameObject(std::string name = "GameObject");
    ~GameObject() override;

    const std::string& name() const { return mName; }
    void setName(std::string name) { mName = std::move(name); }
    int layer = 0;

    bool activeSelf() const { return mActive; }
    bool activeInHierarchy() const;
    void setActive(bool active);

    RectTransform& rect() { return mRect; }
    const RectTransform& rect() const { return mRect; }

    GameObject* parent() const { return mParent; }
    // Moves this object (and ownership) under `newParent`, at the end of its children;
    // nullptr makes it a scene root. Keeps the local layout unless `keepWorldPosition`.
    void setParent(GameObject* newParent, bool keepWorldPosition = false);
    size_t childCount() const { return mChildren.size(); }
    GameObject* child(size_t index) const { return mChildren[index].get(); }
    int siblingIndex() const;
    void setSiblingIndex(int index);
    void setAsLastSibling() { setSiblingIndex(int(mParent ? mParent->childCount() : 0) - 1); }
    GameObject& addChild(std::string name);
    // First descendant (depth first, parents before children) with that name; includes inactive.
    GameObject* findChild(std::string_view name) const;
    // Path of child names separated by '/', starting below this object.
    GameObject* findPath(std::string_view path) const;
    bool isDescendantOf(const GameObject* ancestor) const;

    template <class T> T* getComponent() const {
        uint64_t mask = kindMask<T>();
        if (mask == kUncached) {
            for (auto& c : mComponents)
                if (auto* t = dynamic_cast<T*>(c.get())) return t;
            return nullptr;
        }
        return mask ? asKind<T>(mComponents[size_t(__builtin_ctzll(mask))].get()) : nullptr;
    }
    // Calls fn(T&) for each component of kind T in order until it returns false.
    template <class T, class Fn> void forEachComponent(Fn&& fn) const {
        uint64_t mask = kindMask<T>();
        if (mask == kUncached) {
            for (auto& c : mComponents)
                if (auto* t = dynamic_cast<T*>(c.get()); t && !fn(*t)) return;
            return;
        }
        // A callback may add or remove components; the bits stand for the list as it was.
        const size_t count = mComponents.size();
        for (; mask; mask &= mask - 1) {
            size_t i = size_t(__builtin_ctzll(mask));
            if (mComponents.size() != count) return;
            if (!fn(*asKind<T>(mComponents[i].get()))) return;
        }
    }
    template <class T> void getComponents(std::vector<T*>& out) const {
        forEachComponent<T>([&](T& t) {
            out.push_back(&t);
            return true;
        });
    }
    template <class T> void getComponentsInChildren(std::vector<T*>& out, bool includeInactive) const {
        if (!includeInactive && !mActive) return;
        getComponents(out);
        for (auto& ch : mChildren)
            ch->getComponentsInChildren(out, includeInactive);
    }
    template <class T> T* getComponentInChildren(bool includeInactive = false) const {
        if (!includeInactive && !mActive) return nullptr;
        if (auto* t = getComponent<T>()) return t;
        for (auto& ch : mChildren)
            if (auto* t = ch->getComponentInChildren<T>(includeInactive)) return t;
        return nullptr;
    }
    template <class T, class... Args> T& addComponent(Args&&... args) {
        auto owned = std::make_unique<T>(std::forward<Args>(args)...);
        T& ref = *owned;
        attach(std::move(owned));
        return ref;
    }
    void attach(std::unique_ptr<Component> component, bool awakeNow = true);
    const std::vector<std::unique_ptr<Component>>& components() const { return mComponents; }
    void removeComponent(Component* component); // deferred like destroy

    // Deferred destruction: the object and its subtree go at the end of the frame.
    void destroy();
    bool destroyRequested() const { return mDestroyRequested; }

    // Engine internals.
    void releaseComponent(Component* component);
    std::unique_ptr<GameObject> detachChild(GameObject* child);
    void awakeTree(); // awake behaviours of an activated subtree
    void propagateActive(bool becameActive);

private:
    // Which components are of a kind: bit i stands for mComponents[i]. Worked out by one
    // dynamic_cast pass the first time a kind is asked for, kept until the list changes.
    struct KindBits {
        const void* kind;
        uint64_t bits;
    };
    static constexpr uint64_t kUncached = ~uint64_t(0);
    template <class T> static T* asKind(Component* c) {
        if constexpr (std::is_base_of_v<Component, T>)
            return static_cast<T*>(c);
        else
            return dynamic_cast<T*>(c); // an interface beside Component: only on a known hit
    }
    template <class T> uint64_t kindMask() const {
        const void* kind = &detail::kComponentKind<std::remove_cv_t<T>>;
        for (const KindBits& k : mKinds)
            if (k.kind == kind) return k.bits;
        if (mComponents.size() >= 64) return kUncached;
        uint64_t bits = 0;
        for (size_t i = 0; i < mComponents.size(); ++i)
            if (dynamic_cast<T*>(mComponents[i].get())) bits |= uint64_t(1) << i;
        mKinds.push_back({kind, bits});
        return bits;
    }
    void forgetKinds() { mKinds.clear(); }

    std::string mName;
    bool mActive = true;
    bool mDestroyRequested = false;
    GameObject* mParent = nullptr;
    RectTransform mRect{*this};
    std::vector<std::unique_ptr<GameObject>> mChildren;
    std::vector<std::unique_ptr<Component>> mComponents;
    mutable std::vector<KindBits> mKinds;
    // activeInHierarchy() as of sHierarchyEpoch, which every change of a flag or parent bumps.
    static inline uint64_t sHierarchyEpoch = 1;
    mutable uint64_t mActiveEpoch = 0;
    mutable bool mActiveInHierarchy = false;
};

class Component : public Object {
public:
    GameObject& gameObject() const { return *mGameObject; }
    bool attached() const { return mGameObject != nullptr; }
    RectTransform& rect() const { return mGameObject->rect(); }
    bool enabled() const { return mEnabled; }
    virtual void setEnabled(bool enabled) { mEnabled = enabled; }
    bool destroyRequested() const { return mDestroyRequested; }

private:
    friend class GameObject;
    friend class Engine;
    GameObject* mGameObject = nullptr;
    bool mEnabled = true;
    bool mDestroyRequested = false;
};

} // namespace km
