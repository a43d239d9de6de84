/*
 * Plays sound effects and music through players on two child objects, with clips loaded from the
 * WAV files in the "Audios" folder and sorted into effects and music by length. Init loads the
 * clips and the stored switches and volumes, applies those to the players, and only then starts
 * the scene's music. Effects reuse idle players and add one when all are busy; music has a single
 * player. The names of started effects go into a static ring that takePlayedSounds empties.
 */
#include "audio/SoundMgr.h"

#include "engine/WavHeader.h"
#include "platform/log.h"
#include "platform/prefs.h"
#include "platform/resources.h"

#include <algorithm>
#include <filesystem>

namespace km {

void SoundMgr::awake() {
    MonoSingleton<SoundMgr>::awake();
    Init();
}

void SoundMgr::Init() {
    ClearAll();
    mSourceBGM = SourceBGM();
    mGoSourceSound = GoSourceSound();
    SourceSounds();
    loadClips();

    PreferencesStore& prefs = Prefs::get();
    // A missing key leaves the member's default in place. The four setters below write the values
    // back, so from the first launch on every key exists.
    if (prefs.hasKey(KEY_SOUND)) mIsOpenSound = prefs.getInt(KEY_SOUND) != 0;
    if (prefs.hasKey(KEY_MUSIC)) mIsOpenMusic = prefs.getInt(KEY_MUSIC) != 0;
    if (prefs.hasKey(KEY_SOUND_VOLUME)) mSoundVolume = prefs.getFloat(KEY_SOUND_VOLUME, mSoundVolume);
    if (prefs.hasKey(KEY_MUSIC_VOLUME)) mMusicVolume = prefs.getFloat(KEY_MUSIC_VOLUME, mMusicVolume);

    OpenOrCloseSounds(mIsOpenSound);
    OpenOrCloseMusics(mIsOpenMusic);
    SetSoundsVolume(mSoundVolume);
    SetMusicsVolume(mMusicVolume);
    // Comes last because it needs the loaded clips, and so that the music begins with the stored
    // mute and volume already applied.
    startSceneMusic();
}

void SoundMgr::loadClips() {
    namespace fs = std::filesystem;
    for (const std::string& file : Resources::listFolder("Audios")) {
        fs::path path(file);
        if (path.extension() != ".wav") continue;
        std::optional<WavHeader> header = WavHeader::readFile(file);
        if (!header) {
            Log::warning("not a WAVE file: " + file);
            continue;
        }
        if (header->claimedDataBytes > header->dataBytes)
            Log::error(file + ": the \"data\" chunk before byte " + std::to_string(header->dataOffset) +
                       " claims " + std::to_string(header->claimedDataBytes) + " bytes, the file holds " +
                       std::to_string(header->dataBytes) + "; the clip plays those");
        AudioClip clip{path.stem().string(), file, static_cast<float>(header->seconds())};
        // A clip of exactly 10 seconds is still an effect; one of 10.5 is music and PlaySound will
        // not find it.
        if (clip.length > MAX_SOUND_SECONDS)
            mMusics.push_back(std::move(clip));
        else
            mSounds.push_back(std::move(clip));
    }
}

void SoundMgr::startSceneMusic() {
    // The scene names the music clip; its file and length come from the clips loaded here.
    AudioPlayer* bgm = SourceBGM();
    if (!bgm || bgm->clip.name.empty()) return;
    if (bgm->clip.path.empty()) {
        // Music is searched first, so it wins over an effect of the same name. Once the path is
        // filled, the remaining clips are passed over.
        for (const std::vector<AudioClip>* list : {&mMusics, &mSounds})
            for (const AudioClip& clip : *list)
                if (bgm->clip.path.empty() && clip.name == bgm->clip.name) bgm->clip = clip;
    }
    // Plays even with the music switch off: the player is muted by then, and opening the switch
    // later only unmutes, it does not start anything.
    if (bgm->playOnAwake && !bgm->isPlaying()) bgm->play();
}

AudioPlayer* SoundMgr::SourceBGM() {
    if (AudioPlayer* kept = mSourceBGM.get()) return kept;
    GameObject* child = gameObject().findChild("BGM");
    if (!child) {
        // The scene should provide it; without one the music switch would have nothing to hold.
        Log::warning("SoundMgr has no BGM child; adding one");
        child = &gameObject().addChild("BGM");
    }
    AudioPlayer* player = child->getComponent<AudioPlayer>();
    if (!player) player = &child->addComponent<AudioPlayer>();
    mSourceBGM = player;
    return player;
}

GameObject* SoundMgr::GoSourceSound() {
    if (GameObject* kept = mGoSourceSound.get()) return kept;
    GameObject* child = gameObject().findChild("Sound");
    if (!child) {
        Log::warning("SoundMgr has no Sound child; adding one");
        child = &gameObject().addChild("Sound");
    }
    mGoSourceSound = child;
    return child;
}

// Refills and returns one shared member list, so a loop over the result must not call this again.
const std::vector<AudioPlayer*>& SoundMgr::SourceSounds() {
    mSourceSounds.clear();
    GoSourceSound()->getComponents(mSourceSounds);
    // A removed player stays on the object until the frame ends; without this filter PlaySound
    // could pick one that is about to vanish.
    mSourceSounds.erase(std::remove_if(mSourceSounds.begin(), mSourceSounds.end(),
                                       [](AudioPlayer* p) { return p->destroyRequested(); }),
                        mSourceSounds.end());
    return mSourceSounds;
}

void SoundMgr::PlaySound(std::string_view name) {
    if (!mIsOpenSound) return;
    const AudioClip* clip = nullptr;
    for (const AudioClip& c : mSounds)
        if (c.name == name) {
            clip = &c;
            break;
        }
    if (!clip) return;

    AudioPlayer* picked = nullptr;
    // Removing a component waits for the end of the frame, so the list stays as it is.
    for (AudioPlayer* player : SourceSounds()) {
        // The first idle player is kept for this effect and further idle ones are removed. With
        // players busy, idle, idle, the second plays and the third goes.
        if (player->isPlaying()) continue;
        if (!picked)
            picked = player;
        else
            GoSourceSound()->removeComponent(player);
    }
    if (!picked) {
        picked = &GoSourceSound()->addComponent<AudioPlayer>();
        // A player added now follows the volume already chosen, not the platform's default.
        picked->setVolume(mSoundVolume);
    }
    picked->clip = *clip;
    picked->play();
    if (sPlayed.size() < PLAYED_KEPT) {
        sPlayed.emplace_back(name);
    } else {
        // Once full, the new name replaces the oldest: the 1025th lands in slot 0 and slot 1
        // becomes the oldest.
        sPlayed[sPlayedOldest].assign(name);
        sPlayedOldest = (sPlayedOldest + 1) % PLAYED_KEPT;
    }
}

// A request made while the switch is off is dropped, not remembered. An unknown name leaves the
// current music as it is.
void SoundMgr::PlayMusic(std::string_view name) {
    if (!mIsOpenMusic) return;
    for (const AudioClip& clip : mMusics) {
        if (clip.name != name) continue;
        AudioPlayer* bgm = SourceBGM();
        bgm->clip = clip;
        bgm->play();
        return;
    }
}

void SoundMgr::TestOpenOrCloseSounds(bool isOpen) {
    for (AudioPlayer* player : SourceSounds())
        player->setMute(!isOpen);
}

void SoundMgr::TestOpenOrCloseMusic(bool isOpen) {
    SourceBGM()->setMute(!isOpen);
}

void SoundMgr::OpenOrCloseSounds(bool isOpen) {
    TestOpenOrCloseSounds(isOpen);
    mIsOpenSound = isOpen;
    Prefs::get().setInt(KEY_SOUND, isOpen ? 1 : 0);
}

void SoundMgr::OpenOrCloseMusics(bool isOpen) {
    TestOpenOrCloseMusic(isOpen);
    mIsOpenMusic = isOpen;
    Prefs::get().setInt(KEY_MUSIC, isOpen ? 1 : 0);
}

void SoundMgr::SetSoundsVolume(float volume) {
    for (AudioPlayer* player : SourceSounds())
        player->setVolume(volume);
    mSoundVolume = volume;
    Prefs::get().setFloat(KEY_SOUND_VOLUME, volume);
}

void SoundMgr::SetMusicsVolume(float volume) {
    SourceBGM()->setVolume(volume);
    mMusicVolume = volume;
    Prefs::get().setFloat(KEY_MUSIC_VOLUME, volume);
}

std::vector<std::string> SoundMgr::takePlayedSounds() {
    std::vector<std::string> out;
    out.reserve(sPlayed.size());
    // Until the ring is full the oldest index is 0, so this is plain order; with the oldest at 1
    // it reads 1 to 1023, then 0. An empty ring never reaches the modulo.
    for (size_t i = 0; i < sPlayed.size(); ++i)
        out.push_back(std::move(sPlayed[(sPlayedOldest + i) % sPlayed.size()]));
    sPlayed.clear();
    // Must be reset along with the list, since new names are appended from slot 0 again.
    sPlayedOldest = 0;
    return out;
}

} // namespace km
