/*
 * Finds the pool for an asset path, creating it at the first request, and lets that pool reuse a
 * hidden object or instantiate one more. A pool tells free from used only by activeSelf(), so an
 * object hidden by other means is also free for the next spawn. Giving back searches the pools for
 * the one that holds the object.
 */
#include "gameplay/ObjectPoolManager.h"

#include "engine/UiAsset.h"
#include "platform/log.h"

#include <algorithm>

namespace km {

namespace {
IReusable* reusableOf(GameObject& obj) {
    return obj.getComponent<IReusable>();
}
} // namespace

GameObject* SubPool::Spawn(std::string_view customizeSpawn, const PoolArgs& customizeParam) {
    GameObject* obj = nullptr;
    for (auto& w : mPools)
        if (GameObject* o = w.get(); o && !o->activeSelf()) {
            obj = o;
            break;
        }
    if (!obj) {
        obj = UiAssets::instantiate(mSource, nullptr);
        if (!obj) return nullptr;
        mPools.emplace_back(obj);
    }
    obj->setActive(true);
    if (IReusable* r = reusableOf(*obj)) {
        // Plain Spawn() also covers a named initialiser the object does not have.
        if (customizeSpawn.empty() || !r->callInitialiser(customizeSpawn, customizeParam)) r->Spawn();
    }
    return obj;
}

// A null argument would match an entry whose object is gone, so SubPool::UnSpawn() tests for null
// first.
bool SubPool::containObj(const GameObject* obj) const {
    return std::any_of(mPools.begin(), mPools.end(),
                       [&](const Weak<GameObject>& w) { return w.get() == obj; });
}

void SubPool::UnSpawn(GameObject* obj) {
    if (!obj || !containObj(obj)) return;
    if (IReusable* r = reusableOf(*obj)) r->UnSpawn();
    obj->setActive(false);
}

void SubPool::UnSpawnAll() {
    // Indexing stays valid even if an UnSpawn() hook spawns from this pool and the vector grows.
    for (size_t i = 0; i < mPools.size(); ++i)
        if (GameObject* o = mPools[i].get(); o && o->activeSelf()) UnSpawn(o);
}

GameObject* ObjectPoolManager::Spawn(std::string_view name, std::string_view customizeSpawn,
                                     const PoolArgs& customizeParam) {
    for (auto& [path, pool] : mPools)
        if (path == name) return pool->Spawn(customizeSpawn, customizeParam);
    SubPool* pool = createNewObject(name);
    return pool ? pool->Spawn(customizeSpawn, customizeParam) : nullptr;
}

SubPool* ObjectPoolManager::createNewObject(std::string_view name) {
    // Checked before a pool is added, so a wrong path leaves no empty pool behind.
    if (!UiAssets::exists(name)) {
        Log::error("pool asset missing: " + std::string(name));
        return nullptr;
    }
    mPools.emplace_back(std::string(name), std::make_unique<SubPool>(std::string(name)));
    return mPools.back().second.get();
}

void ObjectPoolManager::UnSpawn(GameObject* obj) {
    for (auto& entry : mPools)
        if (entry.second->containObj(obj)) {
            entry.second->UnSpawn(obj);
            return;
        }
}

void ObjectPoolManager::UnSpawnAll() {
    for (auto& entry : mPools)
        entry.second->UnSpawnAll();
}

SubPool& ObjectPoolManager::GetPool(std::string_view key) {
    for (auto& [path, pool] : mPools)
        if (path == key) return *pool;
    throw PoolNotFound("no pool for " + std::string(key));
}

} // namespace km
