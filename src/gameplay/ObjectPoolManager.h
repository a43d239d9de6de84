#pragma once
// Blocks are reused, never destroyed: one pool per UI asset path hands out hidden copies and
// takes them back by hiding them.
#include "framework/MonoSingleton.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace km {

using PoolArgs = std::vector<std::variant<int, float, std::string>>;

class IReusable {
public:
    virtual ~IReusable() = default;
    virtual void Spawn() = 0;
    virtual void UnSpawn() = 0;
    // Runs the named initialiser with `args`; false when the object has none of that name.
    virtual bool callInitialiser(std::string_view /*name*/, const PoolArgs& /*args*/) { return false; }
};

class ReusableObject : public Behaviour, public IReusable {};

class SubPool {
public:
    explicit SubPool(std::string source) : mSource(std::move(source)) {}
    GameObject* Spawn(std::string_view customizeSpawn, const PoolArgs& customizeParam);
    void UnSpawn(GameObject* obj);
    void UnSpawnAll();
    bool containObj(const GameObject* obj) const;
    const std::vector<Weak<GameObject>>& Pools() const { return mPools; }

private:
    std::vector<Weak<GameObject>> mPools; // creation order, never shrinks
    std::string mSource;
};

class PoolNotFound : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

class ObjectPoolManager : public MonoSingleton<ObjectPoolManager> {
public:
    static constexpr const char* CLASS_NAME = "ObjectPoolManager";

    // Null when the asset does not exist (one error line; nothing is pooled for it).
    GameObject* Spawn(std::string_view name, std::string_view customizeSpawn = {},
                      const PoolArgs& customizeParam = {});
    void UnSpawn(GameObject* obj);
    void UnSpawnAll();
    SubPool& GetPool(std::string_view key); // throws PoolNotFound for a path never spawned

private:
    SubPool* createNewObject(std::string_view name);
    std::vector<std::pair<std::string, std::unique_ptr<SubPool>>> mPools; // in the order added
};

} // namespace km
