#pragma once
// The window's device: clips mixed on SDL's own audio device, the haptic tick as a short
// light rumble on a game controller, pages in the desktop's browser. The screen stays the
// 1080 x 1920 reference; the window letterboxes it.
// The clips are WAV files, which SDL reads; mixing them here rather than through SDL_mixer
// keeps its decoders (and the libraries under them) out of the game's memory.
// Cannot: stream music (clips are decoded whole, on first use); vibrate without a
// controller. Without a sound device it plays nothing, after one log line; a device that
// goes away mid-game does the same, and one that comes back is used again.
#include "engine/Device.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct _SDL_GameController;
union SDL_Event;

namespace km {

class SdlDevice : public Device {
public:
    static constexpr uint32_t RUMBLE_MS = 20;
    static constexpr uint16_t RUMBLE_LOW = 0x1800; // light: a quarter of the low motor
    static constexpr uint16_t RUMBLE_HIGH = 0x3000;
    static constexpr int CHANNELS = 16; // clips at once; one more is dropped

    // Needs SDL initialised with video and events; opens audio and controllers itself.
    // `held`: sound and controllers wait for release() (the window's first frame goes
    // first); clips asked for meanwhile start then.
    explicit SdlDevice(std::string deviceId, bool held = false);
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
    bool hasSound() const { return mAudio != 0; }
    bool hasController() const { return mController != nullptr; }
    bool playing(uint64_t voice) const;
    void release();

    // Adds the channels' samples (16-bit, at their volumes) into `out`, silence first;
    // ends the channels that ran out. The audio thread's work, under the device's lock.
    // A clip's samples in the mixing format: read from its file as it plays when the file is
    // already in it (the file's pages stay in the page cache, not in the game's memory; the
    // music would otherwise be its whole file once it had looped), else a converted copy.
    struct Samples {
        const int16_t* data = nullptr; // a copy's samples
        size_t count = 0;
        std::vector<int16_t> owned;
        int fd = -1; // or the file's
        long long dataOffset = 0;
        Samples() = default;
        explicit Samples(std::vector<int16_t> copy)
            : data(copy.data()), count(copy.size()), owned(std::move(copy)) {}
        Samples(const Samples&) = delete;
        Samples& operator=(const Samples&) = delete;
        ~Samples();
    };
    struct Channel {
        std::shared_ptr<const Samples> samples; // null: free
        size_t at = 0;
        int volume = 0; // 0 to 128
        bool loop = false;
        uint64_t voice = 0;
    };
    static void mix(Channel* channels, int count, int16_t* out, size_t samples);
    // A WAV file in the mixing format, to be read as it plays; null for any other file.
    static std::shared_ptr<const Samples> fileClip(const std::string& path);

private:
    struct Waiting {
        AudioClip clip;
        float volume;
        bool muted, loop;
        uint64_t voice;
    };
    void openAudio();
    void openControllers();
    void closeAudio();
    std::shared_ptr<const Samples> clipSamples(const std::string& path);
    static void onAudio(void* self, uint8_t* stream, int bytes);

    std::string mDeviceId;
    bool mHeld;
    std::vector<Waiting> mWaiting; // clips asked for while held
    uint32_t mAudio = 0;           // the open audio device, or 0
    bool mSilenceLogged = false;
    // By path, in the device's format; null: could not load. Kept while sound is open.
    std::map<std::string, std::shared_ptr<const Samples>> mClips;
    Channel mChannels[CHANNELS];
    _SDL_GameController* mController = nullptr;
};

} // namespace km
