// The first scene as the app loads it, run headless from start-up to the first shot.
#include "UiFixture.h"
#include "framework/ThreadManager.h"
#include "gameplay/GameManager.h"
#include "gameplay/GamePanel.h"
#include "ui/GameScenes.h"

namespace km::test {
namespace {

// Instantiates the main scene asset on top of the usual UI fixture. The constructor runs no frame
// after that, so the first test sees the scene as start-up leaves it.
class MainSceneTest : public UiTest {
protected:
    MainSceneTest() {
        canvas->setName("TestCanvas"); // the scene brings its own
        // The asset names its behaviours by string, so these are registered before it is
        // instantiated.
        BehaviourRegistry::add<GameManager>("GameManager");
        BehaviourRegistry::add<ThreadManager>("ThreadManager");
        BehaviourRegistry::add<MonoHelper>("MonoHelper");
        main = UiAssets::instantiate("Scenes/Main");
    }
    GameObject* main = nullptr;
};

TEST_F(MainSceneTest, HoldsTheRootTheManagersAndTheMusic) {
    ASSERT_NE(main, nullptr);
    // Only the scene's own root answers to this name, since the fixture's was renamed.
    GameObject* root = engine->find("Canvas");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->rect().size(), (Vec2{1080, 1920}));
    EXPECT_EQ(root->rect().worldPosition(), (Vec2{540, 960}));
    EXPECT_NE(root->getComponent<HitTester>(), nullptr);
    EXPECT_NE(GameManager::Existing(), nullptr);
    EXPECT_NE(ThreadManager::Existing(), nullptr);
    EXPECT_NE(MonoHelper::Existing(), nullptr);
    SoundMgr* sound = SoundMgr::Existing();
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->gameObject().parent(), main);
    AudioPlayer* bgm = sound->SourceBGM();
    EXPECT_EQ(bgm->gameObject().name(), "BGM");
    EXPECT_TRUE(bgm->isPlaying());
    // The music is the only clip started so far, looping at half volume.
    ASSERT_EQ(device->played.size(), 1u);
    EXPECT_EQ(device->played[0].clip, "Music");
    EXPECT_TRUE(device->played[0].loop);
    EXPECT_FLOAT_EQ(device->played[0].volume, 0.5f);
    EXPECT_EQ(sound->SourceSounds().size(), 1u);
    EXPECT_EQ(warningsContaining("SoundMgr has no"), 0u);
}

TEST_F(MainSceneTest, StartsOnTheLoadingScreenAndReachesAPlayableGameScreen) {
    frames(1);
    EXPECT_EQ(UIManager::Instance().viewNames(), std::vector<std::string>{"LoadingScenes"});
    // Four half-second steps take 120 frames after the first one; the few frames left over let the
    // game screen start.
    frames(125);
    EXPECT_EQ(UIManager::Instance().viewNames(), std::vector<std::string>{"GameScenes"});
    GameScenes* screen = GameScenes::Instance();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(device->haptics, 1);
    // The preference store began empty, so these keys were written during start-up.
    EXPECT_TRUE(prefs.hasKey("Sound") && prefs.hasKey("Music") && prefs.hasKey("SoundVolume") &&
                prefs.hasKey("MusicVolume") && prefs.hasKey("Shake"));

    // A tap on the middle column fires the ready number.
    SoundMgr::takePlayedSounds();
    GamePanel* board = GamePanel::Existing();
    ASSERT_NE(board, nullptr);
    // The board's centre lies in the middle column. Press and release come at the same point with
    // no frame between them, which makes a tap and not a drag.
    Vec2 middle = board->rect().worldPosition();
    engine->input().press(middle);
    engine->input().release(middle);
    frames(60);
    std::vector<std::string> played = SoundMgr::takePlayedSounds();
    ASSERT_FALSE(played.empty());
    // Only the first sound is pinned, because others may follow within the second.
    EXPECT_EQ(played[0], "Shoot");
    EXPECT_FALSE(screen->Shou->activeSelf()) << "the first shot puts the tutorial hand away";
}

} // namespace
} // namespace km::test
