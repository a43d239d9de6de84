/*
 * Checks that the object pool hands out hidden objects before creating new ones, and which hook it
 * calls on them. A small prefab kept in memory carries a counting component, so the tests can read
 * how often an object was spawned and unspawned. Spawn creates the pool for a path on first use,
 * and GetPool throws for a path that has none.
 */
#include "gameplay/ObjectPoolManager.h"

#include "engine/EngineFixture.h"
#include "platform/log.h"
#include "platform/resources.h"

namespace km::test {
namespace {

struct Counted : ReusableObject {
    int spawns = 0, unspawns = 0, firsts = 0, firstValue = 0;
    void Spawn() override { ++spawns; }
    void UnSpawn() override { ++unspawns; }
    // Accepts SpawnFirst with exactly one int and refuses everything else. The false result is
    // what sends the pool back to the plain Spawn hook.
    bool callInitialiser(std::string_view name, const PoolArgs& args) override {
        if (name != "SpawnFirst" || args.size() != 1 || !std::holds_alternative<int>(args[0])) return false;
        ++firsts;
        firstValue = std::get<int>(args[0]);
        return true;
    }
};

class ObjectPoolManagerTest : public EngineTest {
protected:
    ObjectPoolManagerTest() {
        BehaviourRegistry::add<Counted>("Counted");
        Resources::putMemoryAsset("Prefabs/Thing",
                                  R"({"name": "Thing", "components": [{"type": "Counted"}]})");
    }
    ~ObjectPoolManagerTest() override {
        // The asset store and the UI cache are shared by all tests, so both are emptied here to
        // keep this prefab out of later ones.
        Resources::clearMemoryAssets();
        UiAssets::clearCache();
    }
    ObjectPoolManager& pool = *ObjectPoolManager::Instance();
    static Counted& counted(GameObject* o) { return *o->getComponent<Counted>(); }
};

TEST_F(ObjectPoolManagerTest, ReusesHiddenObjectsInCreationOrder) {
    GameObject* a = pool.Spawn("Prefabs/Thing");
    pool.UnSpawn(a);
    EXPECT_FALSE(a->activeSelf());
    GameObject* again = pool.Spawn("Prefabs/Thing");
    EXPECT_EQ(again, a);
    // The first object is shown again and cannot be reused, so the pool has to grow.
    GameObject* b = pool.Spawn("Prefabs/Thing");
    EXPECT_NE(b, a);
    const auto& all = pool.GetPool("Prefabs/Thing").Pools();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].get(), a);
    EXPECT_EQ(all[1].get(), b);
    EXPECT_EQ(counted(a).spawns, 2);
    EXPECT_EQ(counted(a).unspawns, 1);
}

TEST_F(ObjectPoolManagerTest, InitialiserReplacesSpawnAndUnknownNamesFallBack) {
    GameObject* a = pool.Spawn("Prefabs/Thing", "SpawnFirst", {8});
    EXPECT_EQ(counted(a).firsts, 1);
    EXPECT_EQ(counted(a).firstValue, 8);
    EXPECT_EQ(counted(a).spawns, 0);
    GameObject* b = pool.Spawn("Prefabs/Thing", "NoSuchInit", {8});
    EXPECT_EQ(counted(b).spawns, 1);
}

TEST_F(ObjectPoolManagerTest, UnSpawnAllTouchesOnlyShownObjectsOnce) {
    GameObject* a = pool.Spawn("Prefabs/Thing");
    GameObject* b = pool.Spawn("Prefabs/Thing");
    pool.UnSpawn(b);
    pool.UnSpawnAll();
    EXPECT_FALSE(a->activeSelf());
    EXPECT_EQ(counted(a).unspawns, 1);
    // Already hidden before UnSpawnAll, so its count stays at 1.
    EXPECT_EQ(counted(b).unspawns, 1);
    // An object the pool never created is left alone and stays active.
    GameObject& stranger = engine->createObject("stranger");
    pool.UnSpawn(&stranger);
    EXPECT_TRUE(stranger.activeSelf());
}

TEST_F(ObjectPoolManagerTest, UnknownPoolAndMissingAssetAreReportedNotCrashes) {
    EXPECT_THROW(pool.GetPool("Prefabs/Thing"), PoolNotFound);
    RecordingLogSink sink;
    Log::setSink(&sink);
    EXPECT_EQ(pool.Spawn("Prefabs/Missing"), nullptr);
    // The sink is a local variable, so the log must drop it before the test ends.
    Log::setSink(nullptr);
    EXPECT_EQ(sink.lines.size(), 1u);
    // The failed spawn must not leave an empty pool behind.
    EXPECT_THROW(pool.GetPool("Prefabs/Missing"), PoolNotFound);
}

} // namespace
} // namespace km::test
