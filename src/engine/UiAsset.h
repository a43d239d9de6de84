#pragma once
// UI assets: JSON node trees with components, behaviour class names and bound fields.
// An asset is parsed once per path and copied as often as asked.
#include "engine/Behaviour.h"
#include "engine/GameObject.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace km {

// What a behaviour reads of its fields in the asset. Object fields are paths of child
// names below the asset's root ("Trail/Effect"); "." is the root itself.
class FieldBinder {
public:
    FieldBinder(const nlohmann::json& fields, GameObject& assetRoot, GameObject& self,
                std::string_view assetPath = {})
        : mFields(fields), mRoot(assetRoot), mSelf(self), mAssetPath(assetPath) {}
    bool has(std::string_view key) const { return mFields.is_object() && mFields.contains(key); }
    GameObject* object(std::string_view key) const;
    template <class T> T* component(std::string_view key) const {
        GameObject* o = object(key);
        return o ? o->getComponent<T>() : nullptr;
    }
    float number(std::string_view key, float fallback) const;
    int integer(std::string_view key, int fallback) const;
    bool flag(std::string_view key, bool fallback) const;
    std::string text(std::string_view key, std::string fallback = {}) const;
    Vec2 vec2(std::string_view key, Vec2 fallback) const;
    GameObject& self() const { return mSelf; }
    // The asset the fields come from, for error lines.
    std::string_view assetPath() const { return mAssetPath; }

private:
    const nlohmann::json* find(std::string_view key) const;
    template <class T> T checked(std::string_view key, const nlohmann::json* v, T fallback) const;
    const nlohmann::json& mFields;
    GameObject& mRoot;
    GameObject& mSelf;
    std::string_view mAssetPath;
};

namespace BehaviourRegistry {
using Factory = std::function<std::unique_ptr<Component>()>;
void add(std::string name, Factory factory);
std::unique_ptr<Component> create(std::string_view name);
bool has(std::string_view name);
template <class T> std::unique_ptr<Component> make() {
    return std::make_unique<T>();
}
// Through a plain function: one std::function kind for every behaviour, not one per type (the
// page's module is some KB smaller).
template <class T> void add(std::string name) {
    add(std::move(name), Factory(&make<T>));
}
} // namespace BehaviourRegistry

namespace UiAssets {
// Whether an asset exists at the path (parsing it if needed).
bool exists(std::string_view path);
// A copy of the asset under `parent` (a scene root when null), or null when the asset is
// missing or malformed (one error line in the log).
GameObject* instantiate(std::string_view path, GameObject* parent = nullptr);
// A copy of asset text that is not a file (tests, generated assets).
GameObject* instantiateText(std::string_view text, GameObject* parent = nullptr);
void clearCache();
} // namespace UiAssets

} // namespace km
