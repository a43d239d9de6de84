/*
 * Exercises singletons that are looked up or built on the first Instance() call, using a fixture
 * engine whose frames the tests advance by hand. Manager is created as a bare named object, while
 * Toast is built from a prefab asset and hung under the object that a parent provider returns.
 * Memory assets, the asset cache and the provider are shared static state, so the fixture's
 * destructor resets them after each test. The last two tests cover the get-or-add component helper
 * and the log switch.
 */
#include "framework/MonoSingleton.h"
#include "framework/GameConfig.h"
#include "framework/LogUtil.h"

#include "engine/Components.h"
#include "engine/EngineFixture.h"
#include "platform/log.h"
#include "platform/resources.h"

namespace km::test {
namespace {

struct Manager : MonoSingleton<Manager> {
    static constexpr const char* CLASS_NAME = "Manager";
};

struct Toast : PrefabSingleton<Toast> {
    static constexpr const char* CLASS_NAME = "Toast";
};

class MonoSingletonTest : public EngineTest {
protected:
    // The prefab JSON names its component by the string "Toast", so the type has to be registered
    // under that string before the prefab is built.
    MonoSingletonTest() { BehaviourRegistry::add<Toast>("Toast"); }
    ~MonoSingletonTest() override {
        Resources::clearMemoryAssets();
        UiAssets::clearCache();
        // The provider set in a test captures a local by reference and would dangle if it outlived
        // that test.
        PrefabSingletonHost::setParentProvider(nullptr);
    }
};

TEST_F(MonoSingletonTest, CreatesANamedObjectOnceAndAFreshOneAfterDestruction) {
    Manager* first = Manager::Instance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->gameObject().name(), "Manager");
    EXPECT_EQ(Manager::Instance(), first);
    EXPECT_EQ(engine->rootCount(), 1u);
    first->gameObject().destroy();
    // No frame has run since destroy(), so the lookup must already pass over the destroyed object;
    // the frame run afterwards must not disturb the new one.
    Manager* second = Manager::Instance();
    EXPECT_NE(second, first);
    frames(1);
    EXPECT_EQ(Manager::Instance(), second);
}

TEST_F(MonoSingletonTest, FindsAnExistingObjectAndALaterCopyReplacesTheStoredOne) {
    // The name differs from CLASS_NAME, which shows that an existing instance is not recognised by
    // its object's name.
    GameObject& placed = engine->createObject("SceneManager");
    Manager& a = placed.addComponent<Manager>();
    EXPECT_EQ(Manager::Instance(), &a);
    GameObject& other = engine->createObject("Another");
    Manager& b = other.addComponent<Manager>();
    EXPECT_EQ(Manager::Instance(), &b);
}

TEST_F(MonoSingletonTest, PrefabSingletonIsEmptyWithoutItsAssetAndRetries) {
    EXPECT_EQ(Toast::Instance(), nullptr);
    GameObject& screen = engine->createObject("Screen");
    PrefabSingletonHost::setParentProvider([&] { return &screen; });
    Resources::putMemoryAsset("Prefabs/Toast", R"({"name": "Toast", "components": [{"type": "Toast"}]})");
    // Drops what the cache holds from before the asset existed, so the next call looks the prefab
    // up afresh.
    UiAssets::clearCache();
    Toast* t = Toast::Instance();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->gameObject().parent(), &screen);
    EXPECT_EQ(Toast::Instance(), t);
}

TEST_F(MonoSingletonTest, GetOrAddComponentAddsOnce) {
    GameObject& o = engine->createObject("o");
    HitTester& a = ComponentEtx::GetOrAddComponent<HitTester>(o);
    HitTester& b = ComponentEtx::GetOrAddComponent<HitTester>(o);
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(o.components().size(), 1u);
}

TEST_F(MonoSingletonTest, LogUtilWritesPrefixedLinesOnlyWhileTheSwitchIsOn) {
    RecordingLogSink sink;
    Log::setSink(&sink);
    GameConfig::Instance()->setLogDebug(false);
    LogUtil::D("hidden");
    LogUtil::E("hidden too");
    EXPECT_TRUE(sink.lines.empty());
    GameConfig::Instance()->setLogDebug(true);
    LogUtil::D("num=4");
    LogUtil::D("AdManager", "callBackRewardClose");
    LogUtil::E("bad");
    // The sink is a local, and a failing ASSERT returns at once, so it is detached before the
    // checks.
    Log::setSink(nullptr);
    ASSERT_EQ(sink.lines.size(), 3u);
    EXPECT_EQ(sink.lines[0].text, "log>>>>>>:num=4");
    EXPECT_EQ(sink.lines[0].level, LogLevel::Info);
    EXPECT_EQ(sink.lines[1].text, "log>>>>>>:AdManager>>>>callBackRewardClose");
    EXPECT_EQ(sink.lines[2].text, "log>>>>>>:bad");
    EXPECT_EQ(sink.lines[2].level, LogLevel::Error);
}

} // namespace
} // namespace km::test
