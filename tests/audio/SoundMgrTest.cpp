/*
 * Drives SoundMgr over small WAV files in a temporary folder and judges it by what the headless
 * device records, by the preferences it stores and by its log lines. A SoundMgrTest case changes
 * files or preferences first and builds the manager afterwards, because clips, switches and
 * volumes are taken up while it is built. Plays then go through AudioPlayer components to the
 * device, and frames() moves time on so that clips end. Preferences, log sink, resource roots and
 * the list of played names outlive a single manager, so SoundMgrTest sets or empties them before
 * each test. A second fixture runs the manager on the generated clips.
 */
#include "audio/SoundMgr.h"

#include "WavFiles.h"
#include "engine/EngineFixture.h"
#include "engine/MemoryPrefs.h"
#include "engine/UiAsset.h"
#include "platform/log.h"
#include "platform/resources.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace km::test {
namespace {

namespace fs = std::filesystem;

// A clip folder of our own: a 0.1 s "Click", an effect of exactly 10 s, a 10.1 s music
// clip, and a file that is no clip.
class SoundMgrTest : public EngineTest {
protected:
    // The environment has to be complete before a test calls make(). At 1000 one-byte samples a
    // second, 100, 10000 and 10100 bytes give 0.1, 10 and 10.1 seconds.
    SoundMgrTest() {
        Prefs::install(&prefs);
        Log::setSink(&logs);
        savedRoots = Resources::roots();
        // The running test's name is part of the path, so two tests of this fixture do not write
        // into the same folder.
        dir = fs::temp_directory_path() /
              ("korrimo-sound-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir / "Audios");
        writeFile((dir / "Audios/Click.wav").string(), wavBytes(100));
        writeFile((dir / "Audios/Long.wav").string(), wavBytes(10000));
        writeFile((dir / "Audios/Theme.wav").string(), wavBytes(10100));
        writeFile((dir / "Audios/readme.txt").string(), "not a clip");
        Resources::setRoots({dir.string()});
        BehaviourRegistry::add<SoundMgr>("SoundMgr");
        // The list of played names is static, so names left by an earlier test in the same process
        // are dropped here.
        SoundMgr::takePlayedSounds();
    }
    ~SoundMgrTest() override {
        // The engine goes first, while the preferences and log sink its objects may use are still
        // installed. Both are members of this fixture, so they must be uninstalled before the
        // members are destroyed.
        engine.reset();
        Resources::setRoots(savedRoots);
        UiAssets::clearCache();
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing, which would be fatal
        // inside a destructor.
        fs::remove_all(dir, ec);
        Log::setSink(nullptr);
        Prefs::install(nullptr);
    }

    // The manager as the main scene sets it up.
    SoundMgr& make(const std::string& bgm = R"({"type": "AudioPlayer"})") {
        GameObject* o =
            UiAssets::instantiateText(R"({"name": "SoundMgr", "components": [{"type": "SoundMgr"}],
            "children": [{"name": "BGM", "components": [)" +
                                      bgm + R"(]},
                         {"name": "Sound", "components": [{"type": "AudioPlayer"}]}]})");
        SoundMgr* sound = o ? o->getComponent<SoundMgr>() : nullptr;
        // A fatal gtest assertion needs a function returning void, so a failed build is reported
        // by throwing, which fails the calling test.
        if (!sound) throw std::logic_error("the sound manager asset did not build");
        return *sound;
    }

    static std::vector<std::string> names(const std::vector<AudioClip>& clips) {
        std::vector<std::string> out;
        for (const AudioClip& c : clips)
            out.push_back(c.name);
        return out;
    }

    MemoryPrefs prefs;
    RecordingLogSink logs;
    std::vector<std::string> savedRoots;
    fs::path dir;
};

// Ten seconds is the inclusive upper bound for an effect: Long at exactly 10 s stays with the
// sounds, Theme at 10.1 s becomes music, and readme.txt appears in neither list.
TEST_F(SoundMgrTest, ClipsUpToTenSecondsAreEffectsLongerOnesMusic) {
    SoundMgr& sound = make();
    EXPECT_EQ(names(sound.sounds()), (std::vector<std::string>{"Click", "Long"}));
    EXPECT_EQ(names(sound.musics()), std::vector<std::string>{"Theme"});
    EXPECT_FLOAT_EQ(sound.sounds()[1].length, 10.0f);
    EXPECT_NEAR(sound.musics()[0].length, 10.1f, 1e-5);
}

// A clip that claims more samples than its file holds plays what is there, and says so once.
TEST_F(SoundMgrTest, AClipClaimingMoreThanItsFileHoldsIsNamedWithTheSizes) {
    std::string bytes = wavBytes(300);
    // The size field is the four bytes after the "data" tag, lowest byte first, so 0x80000000 is
    // written as 00 00 00 80. The 300 sample bytes stay as they are, hence the expected 0.3 s.
    const size_t sizeAt = bytes.find("data") + 4;
    const uint32_t claimed = 0x80000000u; // 2 GB
    for (int i = 0; i < 4; ++i)
        bytes[sizeAt + size_t(i)] = char((claimed >> (8 * i)) & 0xff);
    // This replaces the fixture's Click.wav and must come before make(), which reads the folder.
    writeFile((dir / "Audios/Click.wav").string(), bytes);
    SoundMgr& sound = make();
    ASSERT_EQ(names(sound.sounds()), (std::vector<std::string>{"Click", "Long"}));
    EXPECT_FLOAT_EQ(sound.sounds()[0].length, 0.3f);
    size_t named = 0;
    for (const auto& l : logs.lines)
        if (l.level == LogLevel::Error && l.text.find("Click.wav") != std::string::npos) {
            ++named;
            EXPECT_NE(l.text.find("claims 2147483648 bytes, the file holds 300"), std::string::npos)
                << l.text;
        }
    EXPECT_EQ(named, 1u);
}

TEST_F(SoundMgrTest, FirstLaunchSwitchesBothOnAndWritesAllFourKeys) {
    SoundMgr& sound = make();
    EXPECT_TRUE(sound.IsOpenSound());
    EXPECT_TRUE(sound.IsOpenMusic());
    EXPECT_FLOAT_EQ(sound.SoundVolume(), 1.0f);
    EXPECT_FLOAT_EQ(sound.MusicVolume(), 0.5f);
    // The fallback of -1 tells a key that was never written from a stored 0 or 1.
    EXPECT_EQ(prefs.getInt("Sound", -1), 1);
    EXPECT_EQ(prefs.getInt("Music", -1), 1);
    EXPECT_FLOAT_EQ(prefs.getFloat("SoundVolume", -1), 1.0f);
    EXPECT_FLOAT_EQ(prefs.getFloat("MusicVolume", -1), 0.5f);
    EXPECT_FLOAT_EQ(sound.SourceBGM()->volume(), 0.5f);
}

TEST_F(SoundMgrTest, StoredSwitchesAndVolumesAreAppliedToThePlayers) {
    // The stored values differ from the first-launch ones (1, 1, 1.0 and 0.5), so a manager that
    // ignored them would fail here.
    prefs.setInt("Sound", 0);
    prefs.setInt("Music", 0);
    prefs.setFloat("SoundVolume", 0.3f);
    prefs.setFloat("MusicVolume", 0.2f);
    SoundMgr& sound = make();
    EXPECT_FALSE(sound.IsOpenSound());
    EXPECT_FALSE(sound.IsOpenMusic());
    EXPECT_TRUE(sound.SourceBGM()->mute());
    EXPECT_FLOAT_EQ(sound.SourceBGM()->volume(), 0.2f);
    ASSERT_EQ(sound.SourceSounds().size(), 1u);
    EXPECT_TRUE(sound.SourceSounds()[0]->mute());
    EXPECT_FLOAT_EQ(sound.SourceSounds()[0]->volume(), 0.3f);
}

TEST_F(SoundMgrTest, WithEffectsOffNothingPlaysAndNoPlayerIsAdded) {
    SoundMgr& sound = make();
    sound.OpenOrCloseSounds(false);
    EXPECT_EQ(prefs.getInt("Sound", -1), 0);
    EXPECT_TRUE(sound.SourceSounds()[0]->mute());
    // With effects on, three plays in a row would need three players. Here the single player stays
    // alone, and neither the device nor the list of names records anything.
    for (int i = 0; i < 3; ++i)
        sound.PlaySound("Click");
    EXPECT_TRUE(device->played.empty());
    EXPECT_EQ(sound.SourceSounds().size(), 1u);
    EXPECT_TRUE(SoundMgr::takePlayedSounds().empty());
}

TEST_F(SoundMgrTest, OverlappingEffectsGrowThePlayersAndTheNextOneReusesTheFirst) {
    SoundMgr& sound = make();
    AudioPlayer* first = sound.SourceSounds()[0];
    // No frame passes between the plays, so the first takes the existing player and the other two
    // each find every player busy and add one.
    for (int i = 0; i < 3; ++i)
        sound.PlaySound("Click");
    ASSERT_EQ(sound.SourceSounds().size(), 3u);
    EXPECT_EQ(device->played.size(), 3u);
    // At 60 frames a second, seven frames last about 0.117 s, just beyond the clip's 0.1 s.
    frames(7); // the 0.1 s clips have ended
    sound.PlaySound("Click");
    EXPECT_TRUE(first->isPlaying());
    // The number of players is checked one frame after the new play. By then the two extra ones
    // are gone and the original remains.
    frames(1);
    ASSERT_EQ(sound.SourceSounds().size(), 1u);
    EXPECT_EQ(sound.SourceSounds()[0], first);
    EXPECT_EQ(SoundMgr::takePlayedSounds(), (std::vector<std::string>{"Click", "Click", "Click", "Click"}));
}

TEST_F(SoundMgrTest, ALongRunKeepsOnlyTheLatestPlaysAndStillReportsThoseSinceTheLastAsk) {
    SoundMgr& sound = make();
    // Going 300 plays past the manager's limit makes it drop old names. The device has a limit of
    // its own, while its playedCount goes on counting past it.
    const size_t total = SoundMgr::PLAYED_KEPT + 300;
    for (size_t i = 0; i < total; ++i) {
        // Only the last play gets volume 0.25, which marks the newest record and shows that the
        // oldest ones are the ones discarded.
        sound.SetSoundsVolume(i + 1 == total ? 0.25f : 0.5f);
        sound.PlaySound("Click");
        frames(7); // each clip has ended before the next
    }
    EXPECT_EQ(device->playedCount, total);
    ASSERT_EQ(device->played.size(), HeadlessDevice::PLAYED_KEPT);
    EXPECT_FLOAT_EQ(device->played.back().volume, 0.25f) << "the newest is kept";
    EXPECT_FLOAT_EQ(device->played.front().volume, 0.5f);
    // Taking the names also empties the list, so the next call reports just the one play made in
    // between.
    EXPECT_EQ(SoundMgr::takePlayedSounds().size(), SoundMgr::PLAYED_KEPT);
    sound.PlaySound("Click");
    EXPECT_EQ(SoundMgr::takePlayedSounds(), (std::vector<std::string>{"Click"}));
    EXPECT_TRUE(SoundMgr::takePlayedSounds().empty());
}

TEST_F(SoundMgrTest, APlayerAddedForAnOverlapKeepsTheChosenVolume) {
    SoundMgr& sound = make();
    sound.SetSoundsVolume(0.4f);
    sound.PlaySound("Click");
    // The first clip is still playing, so this play lands on a newly added player, which must
    // start at 0.4 and not at the default 1.0.
    sound.PlaySound("Click");
    ASSERT_EQ(device->played.size(), 2u);
    EXPECT_FLOAT_EQ(device->played[0].volume, 0.4f);
    EXPECT_FLOAT_EQ(device->played[1].volume, 0.4f);
    EXPECT_FALSE(device->played[1].muted);
}

TEST_F(SoundMgrTest, NamesMatchExactlyAndMusicNamesOnlyMusic) {
    SoundMgr& sound = make();
    // Lookup is case-sensitive and each call searches its own list, so these three requests are
    // ignored without an error.
    sound.PlaySound("click");
    sound.PlaySound("Theme"); // music, not an effect
    sound.PlayMusic("Click"); // an effect, not music
    EXPECT_TRUE(device->played.empty());
    sound.PlayMusic("Theme");
    ASSERT_EQ(device->played.size(), 1u);
    EXPECT_EQ(device->played[0].clip, "Theme");
    EXPECT_EQ(sound.SourceBGM()->clip.name, "Theme");
    sound.OpenOrCloseMusics(false);
    EXPECT_TRUE(sound.SourceBGM()->mute());
    // With music switched off the request does not reach the device, so the count stays at the one
    // earlier play.
    sound.PlayMusic("Theme");
    EXPECT_EQ(device->played.size(), 1u);
}

TEST_F(SoundMgrTest, PreviewMutesWithoutStoring) {
    SoundMgr& sound = make();
    // The preview calls change only the players' mute state. The switches and the stored 1s from
    // the first launch stay as they were.
    sound.TestOpenOrCloseSounds(false);
    sound.TestOpenOrCloseMusic(false);
    EXPECT_TRUE(sound.SourceSounds()[0]->mute());
    EXPECT_TRUE(sound.SourceBGM()->mute());
    EXPECT_TRUE(sound.IsOpenSound());
    EXPECT_TRUE(sound.IsOpenMusic());
    EXPECT_EQ(prefs.getInt("Sound", -1), 1);
    EXPECT_EQ(prefs.getInt("Music", -1), 1);
}

TEST_F(SoundMgrTest, TheScenesMusicPlayerGetsItsClipFileAndStarts) {
    // The asset gives the clip by name alone, and the manager fills in its path and length. The
    // recorded volume of 0.5 shows that the music volume is already applied when playOnAwake
    // starts the clip.
    SoundMgr& sound = make(R"({"type": "AudioPlayer", "clip": "Theme", "loop": true, "playOnAwake": true})");
    AudioPlayer* bgm = sound.SourceBGM();
    EXPECT_EQ(bgm->clip.path, (dir / "Audios/Theme.wav").string());
    EXPECT_NEAR(bgm->clip.length, 10.1f, 1e-5);
    ASSERT_EQ(device->played.size(), 1u);
    EXPECT_TRUE(device->played[0].loop);
    EXPECT_FLOAT_EQ(device->played[0].volume, 0.5f);
    // At 60 frames a second this is 12 s, longer than the 10.1 s clip, so the player is still
    // running only because it loops.
    frames(60 * 12);
    EXPECT_TRUE(bgm->isPlaying());
}

TEST_F(SoundMgrTest, AManagerMadeWithoutItsChildrenMakesThem) {
    // No scene asset is built here, so Instance() has to create the manager together with its
    // "Sound" and "BGM" children, and an effect must play through them at once.
    SoundMgr* sound = SoundMgr::Instance();
    ASSERT_NE(sound->GoSourceSound(), nullptr);
    EXPECT_EQ(sound->GoSourceSound()->name(), "Sound");
    EXPECT_EQ(sound->SourceBGM()->gameObject().name(), "BGM");
    sound->PlaySound("Click");
    EXPECT_EQ(device->played.size(), 1u);
}

// The clips the build generates.
class ShippedAudioTest : public EngineTest {
protected:
    ShippedAudioTest() { Prefs::install(&prefs); }
    ~ShippedAudioTest() override {
        // As in the other fixture, the engine is torn down before the preferences it uses are
        // uninstalled.
        engine.reset();
        Prefs::install(nullptr);
    }
    MemoryPrefs prefs;
};

TEST_F(ShippedAudioTest, EveryEffectTheGamePlaysIsAnEffectClipAndThereIsMusic) {
    SoundMgr* sound = SoundMgr::Instance();
    for (const char* name :
         {"Click", "Shoot", "OnMerge", "GetCoin", "Hammer", "Hand", "redCreate", "redOpen", "Full"}) {
        // Searching sounds() alone also proves the sorting: a clip that ran over 10 s would be
        // listed under musics() and not be found here.
        auto it = std::find_if(sound->sounds().begin(), sound->sounds().end(),
                               [&](const AudioClip& c) { return c.name == name; });
        ASSERT_NE(it, sound->sounds().end()) << name;
        EXPECT_GT(it->length, 0.0f) << name;
        EXPECT_LE(it->length, 10.0f) << name;
    }
    ASSERT_FALSE(sound->musics().empty());
    EXPECT_EQ(sound->musics()[0].name, "Music");
    EXPECT_GT(sound->musics()[0].length, 10.0f);
}

} // namespace
} // namespace km::test
