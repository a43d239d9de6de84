#pragma once
// Sound effects by name and the music player, each with a switch and a volume remembered
// across launches. Its object holds two children: "BGM" with the music player and "Sound"
// with the effect players, which grow and shrink as effects overlap. Main thread only.
#include "engine/Components.h"
#include "framework/MonoSingleton.h"

#include <string>
#include <string_view>
#include <vector>

namespace km {

class SoundMgr : public MonoSingleton<SoundMgr> {
public:
    static constexpr const char* CLASS_NAME = "SoundMgr";
    static constexpr std::string_view KEY_SOUND = "Sound";
    static constexpr std::string_view KEY_MUSIC = "Music";
    static constexpr std::string_view KEY_SOUND_VOLUME = "SoundVolume";
    static constexpr std::string_view KEY_MUSIC_VOLUME = "MusicVolume";
    // Clips up to this length are effects; longer ones are music.
    static constexpr float MAX_SOUND_SECONDS = 10.0f;

    void awake() override;

    void PlaySound(std::string_view name);
    void PlayMusic(std::string_view name);
    void OpenOrCloseSounds(bool isOpen);
    void OpenOrCloseMusics(bool isOpen);
    void SetSoundsVolume(float volume);
    void SetMusicsVolume(float volume);
    // Preview: mute or unmute without touching the stored switch.
    void TestOpenOrCloseSounds(bool isOpen);
    void TestOpenOrCloseMusic(bool isOpen);

    bool IsOpenSound() const { return mIsOpenSound; }
    bool IsOpenMusic() const { return mIsOpenMusic; }
    float SoundVolume() const { return mSoundVolume; }
    float MusicVolume() const { return mMusicVolume; }

    AudioPlayer* SourceBGM();
    GameObject* GoSourceSound();
    // The effect players on "Sound", read afresh.
    const std::vector<AudioPlayer*>& SourceSounds();

    void AddSound(const AudioClip& clip) { mSounds.push_back(clip); }
    void AddMusic(const AudioClip& clip) { mMusics.push_back(clip); }
    void ClearSounds() { mSounds.clear(); }
    void ClearMusics() { mMusics.clear(); }
    void ClearAll() {
        ClearSounds();
        ClearMusics();
    }
    const std::vector<AudioClip>& sounds() const { return mSounds; }
    const std::vector<AudioClip>& musics() const { return mMusics; }

    // Names of the effects started since the last call, oldest first; for the script driver.
    // Only the latest PLAYED_KEPT are kept, so a run that never asks stays the same size.
    static std::vector<std::string> takePlayedSounds();
    static constexpr size_t PLAYED_KEPT = 1024;

private:
    void Init();
    void loadClips();
    void startSceneMusic();

    bool mIsOpenSound = true;
    bool mIsOpenMusic = true;
    float mSoundVolume = 1.0f;
    float mMusicVolume = 0.5f;
    Weak<AudioPlayer> mSourceBGM;
    Weak<GameObject> mGoSourceSound;
    std::vector<AudioPlayer*> mSourceSounds;
    std::vector<AudioClip> mSounds;
    std::vector<AudioClip> mMusics;

    // The latest PLAYED_KEPT names, a ring once full: sPlayedOldest is the oldest.
    static inline std::vector<std::string> sPlayed;
    static inline size_t sPlayedOldest = 0;
};

} // namespace km
