/*
 * Checks that the shake switch is on by default, is written under "Shake" only once somebody
 * switches it, and is taken from that key when the component is created.
 */
#include "audio/ShakeMgr.h"

#include "engine/EngineFixture.h"
#include "engine/MemoryPrefs.h"

namespace km::test {
namespace {

class ShakeMgrTest : public EngineTest {
protected:
    ShakeMgrTest() { Prefs::install(&prefs); }
    ~ShakeMgrTest() override {
        // The engine goes while the preferences are still installed, so components torn down with
        // it still have a store.
        engine.reset();
        Prefs::install(nullptr);
    }
    MemoryPrefs prefs;
};

TEST_F(ShakeMgrTest, FirstLaunchIsOnAndWritesNothingUntilSwitched) {
    ShakeMgr* shake = ShakeMgr::Instance();
    EXPECT_TRUE(shake->IsOpen());
    EXPECT_FALSE(prefs.hasKey("Shake"));
    shake->OpenOrClose(false);
    EXPECT_FALSE(shake->IsOpen());
    EXPECT_EQ(prefs.getInt("Shake", -1), 0);
    shake->OpenOrClose(true);
    EXPECT_EQ(prefs.getInt("Shake", -1), 1);
}

TEST_F(ShakeMgrTest, TheStoredSwitchIsReadAtCreation) {
    struct Case {
        int stored;
        bool open;
    };
    // 7 shows that a nonzero value other than 1 also counts as on.
    for (Case c : {Case{0, false}, Case{1, true}, Case{7, true}}) {
        prefs.setInt("Shake", c.stored);
        GameObject& object = engine->createObject("ShakeMgr");
        EXPECT_EQ(object.addComponent<ShakeMgr>().IsOpen(), c.open) << c.stored;
        EXPECT_EQ(ShakeMgr::Instance(), object.getComponent<ShakeMgr>());
        object.destroy();
        engine->step(1.0 / 60);
    }
}

} // namespace
} // namespace km::test
