#pragma once
// Scene singletons: found in the running scene, or created on an object named after the
// class. The creation hook registers the object being created; a second object of the same
// kind replaces the stored instance (the first lives on, unregistered).
#include "engine/Engine.h"
#include "engine/UiAsset.h"

#include <functional>
#include <string>

namespace km {

namespace detail {
// The stored instance of a scene singleton: live while its object is not marked for destruction.
template <class T> struct SceneInstance {
    static inline Weak<T> stored;
    static T* live() {
        T* t = stored.get();
        return t && !t->gameObject().destroyRequested() ? t : nullptr;
    }
    static T* liveOrFound() {
        if (T* t = live()) return t;
        stored = Engine::current().findObjectOfType<T>();
        return live();
    }
};
} // namespace detail

// T names itself with `static constexpr const char* CLASS_NAME`.
template <class T> class MonoSingleton : public Behaviour {
public:
    static T* Instance() {
        if (T* found = detail::SceneInstance<T>::liveOrFound()) return found;
        GameObject& object = Engine::current().createObject(T::CLASS_NAME);
        T& created = object.addComponent<T>();
        detail::SceneInstance<T>::stored = &created;
        return &created;
    }
    // The stored instance without finding or creating one.
    static T* Existing() { return detail::SceneInstance<T>::live(); }

    void awake() override { detail::SceneInstance<T>::stored = static_cast<T*>(this); }
};

namespace PrefabSingletonHost {
// Where prefab singletons are copied to: the game screen's root, installed by the game
// screen when it is created. Null until then.
void setParentProvider(std::function<GameObject*()> provider);
GameObject* parent();
} // namespace PrefabSingletonHost

template <class T> class PrefabSingleton : public Behaviour {
public:
    // May be null: the asset is missing or nothing can hold it yet; the next call tries again.
    static T* Instance() {
        if (T* found = detail::SceneInstance<T>::liveOrFound()) return found;
        std::string path = std::string("Prefabs/") + T::CLASS_NAME;
        if (!UiAssets::exists(path)) return nullptr;
        GameObject* copy = UiAssets::instantiate(path, PrefabSingletonHost::parent());
        if (!copy) return nullptr;
        detail::SceneInstance<T>::stored = copy->getComponentInChildren<T>(true);
        return detail::SceneInstance<T>::live();
    }

    void awake() override { detail::SceneInstance<T>::stored = static_cast<T*>(this); }
};

namespace ComponentEtx {
template <class T> T& GetOrAddComponent(GameObject& object) {
    if (T* existing = object.getComponent<T>()) return *existing;
    return object.addComponent<T>();
}
} // namespace ComponentEtx

} // namespace km
