/*
 * Holds one callback that supplies the parent for prefab copies; parent() gives null until a
 * callback is installed.
 */
#include "framework/MonoSingleton.h"

namespace km::PrefabSingletonHost {
namespace {
std::function<GameObject*()>& provider() {
    static std::function<GameObject*()> p;
    return p;
}
} // namespace
void setParentProvider(std::function<GameObject*()> p) {
    provider() = std::move(p);
}
GameObject* parent() {
    return provider() ? provider()() : nullptr;
}
} // namespace km::PrefabSingletonHost
