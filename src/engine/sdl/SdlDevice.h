#pragma once
// The window's device: clips through SDL_mixer, the haptic tick as a short light rumble on
// a game controller, pages in the desktop's browser. The screen stays the 1080 x 1920
// reference; the window letterboxes it.
// Cannot: stream music (clips are decoded whole, on first use); vibrate without a
// controller. Without a sound device it plays nothing, after one log line; a device that
// goes away mid-game does the same, and one that comes back is used again. SDL_mixer (and
// the decoders under it) is opened with the sound, not at start; without it the game plays
// silently after one log line.
#include "engine/Device.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct Mix_Chunk;
struct _SDL_GameController;
union SDL_Event;

namespace km {

struct MixerApi; // SDL_mixer's functions, looked up when sound opens

class SdlDevice : public Device {
public:
    static constexpr uint32_t RUMBLE_MS = 20;
    static constexpr uint16_t RUMBLE_LOW = 0x1800; // light: a quarter of the low motor
    static constexpr uint16_t RUMBLE_HIGH = 0x3000;

    static constexpr const char* MIXER_LIBRARY = "libSDL2_mixer-2.0.so.0";

    // Needs SDL initialised with video and events; opens audio and controllers itself.
    // `held`: sound waits for releaseSound() (the window's first frame goes first); clips
    // asked for meanwhile start then.
    explicit SdlDevice(std::string deviceId, std::string mixerLibrary = MIXER_LIBRARY, bool held = false);
    ~SdlDevice() override;
    SdlDevice(const SdlDevice&) = delete;
    SdlDevice& operator=(const SdlDevice&) = delete;

    void playClip(const AudioClip& clip, float volume, bool muted, bool loop, uint64_t voice) override;
    void stopVoice(uint64_t voice) override;
    void setVoiceVolume(uint64_t voice, float volume, bool muted) override;
    void selectionHaptic() override;
    void openUrl(const std::string& url) override;
    Vec2 screenSize() const override { return {1080, 1920}; }
    std::string uniqueIdentifier() override { return mDeviceId; }

    // Audio and controller arrivals and removals; other events are ignored.
    void handleEvent(const SDL_Event& event);
    bool hasSound() const { return mAudioOpen; }
    bool playing(uint64_t voice) const { return channelOf(voice) >= 0; }
    void releaseSound();
    bool hasController() const { return mController != nullptr; }

private:
    void openAudio();
    void closeAudio();
    Mix_Chunk* chunk(const std::string& path);
    int channelOf(uint64_t voice) const;

    struct Waiting {
        AudioClip clip;
        float volume;
        bool muted, loop;
        uint64_t voice;
    };

    std::string mDeviceId;
    std::string mMixerLibrary;
    bool mHeld;
    std::vector<Waiting> mWaiting;  // clips asked for while held
    const MixerApi* mMix = nullptr; // while sound is open
    bool mAudioOpen = false;
    bool mSilenceLogged = false;
    std::map<std::string, Mix_Chunk*> mChunks; // by path; null: could not load
    std::vector<uint64_t> mChannelVoice;       // the voice each mixer channel last played
    _SDL_GameController* mController = nullptr;
};

} // namespace km
