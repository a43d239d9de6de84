#include "engine/sdl/SdlDevice.h"

#include "platform/log.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <mutex>

#include <algorithm>
#include <cmath>
#include <dlfcn.h>

namespace km {

struct MixerApi {
    decltype(&Mix_OpenAudio) openAudio;
    decltype(&Mix_AllocateChannels) allocateChannels;
    decltype(&Mix_HaltChannel) haltChannel;
    decltype(&Mix_FreeChunk) freeChunk;
    decltype(&Mix_CloseAudio) closeAudio;
    decltype(&Mix_LoadWAV_RW) loadWavRw;
    decltype(&Mix_PlayChannelTimed) playChannelTimed;
    decltype(&Mix_Volume) volume;
    decltype(&Mix_Playing) playing;
};

namespace {
constexpr int CHANNELS = 16;
// The game's clips are 16-bit mono at 22.05 kHz: mixing in their own format keeps each one
// as small in memory as its file, with nothing to convert.
constexpr int CLIP_RATE = 22050;

int mixVolume(float volume, bool muted) {
    if (muted) return 0;
    return int(std::lround(std::clamp(volume, 0.0f, 1.0f) * MIX_MAX_VOLUME));
}
// ALSA prints its own complaints on stderr when a machine has no sound card; the one line
// the game logs says it all. libasound is already loaded with SDL where ALSA is used.
extern "C" void quietAlsa(const char*, int, const char*, int, const char*, ...) {
}

void silenceAlsa() {
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (void* set = dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler"))
        reinterpret_cast<SetHandler>(set)(quietAlsa);
}

template <class F> bool lookUp(void* handle, const char* name, F& to) {
    to = reinterpret_cast<F>(dlsym(handle, name));
    return to != nullptr;
}

// The mixer is looked up when sound first opens, once per library, and kept for the process.
const MixerApi* openMixer(const std::string& library, std::string& error) {
    static std::mutex lock;
    static std::map<std::string, MixerApi> opened;
    std::lock_guard<std::mutex> guard(lock);
    if (auto it = opened.find(library); it != opened.end()) return &it->second;
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = why ? why : "cannot open " + library;
        return nullptr;
    }
    MixerApi api{};
    if (!(lookUp(handle, "Mix_OpenAudio", api.openAudio) &&
          lookUp(handle, "Mix_AllocateChannels", api.allocateChannels) &&
          lookUp(handle, "Mix_HaltChannel", api.haltChannel) &&
          lookUp(handle, "Mix_FreeChunk", api.freeChunk) &&
          lookUp(handle, "Mix_CloseAudio", api.closeAudio) &&
          lookUp(handle, "Mix_LoadWAV_RW", api.loadWavRw) &&
          lookUp(handle, "Mix_PlayChannelTimed", api.playChannelTimed) &&
          lookUp(handle, "Mix_Volume", api.volume) && lookUp(handle, "Mix_Playing", api.playing))) {
        error = library + " lacks an SDL_mixer function";
        dlclose(handle);
        return nullptr;
    }
    return &opened.emplace(library, api).first->second;
}

} // namespace

SdlDevice::SdlDevice(std::string deviceId, std::string mixerLibrary, bool held)
    : mDeviceId(std::move(deviceId)), mMixerLibrary(std::move(mixerLibrary)), mHeld(held) {
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0) {
        for (int i = 0; i < SDL_NumJoysticks() && !mController; ++i)
            if (SDL_IsGameController(i)) mController = SDL_GameControllerOpen(i);
    } else {
        Log::warning(std::string("no game controllers: ") + SDL_GetError());
    }
}

SdlDevice::~SdlDevice() {
    closeAudio();
    if (mController) SDL_GameControllerClose(mController);
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

void SdlDevice::openAudio() {
    if (mAudioOpen || mSilenceLogged) return;
    std::string error;
    const MixerApi* mix = openMixer(mMixerLibrary, error);
    if (!mix) {
        Log::warning("no sound library (" + error + "), playing silently");
        mSilenceLogged = true;
        return;
    }
    silenceAlsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0 || mix->openAudio(CLIP_RATE, AUDIO_S16SYS, 1, 512) != 0) {
        if (!mSilenceLogged)
            Log::warning(std::string("no sound device, playing silently: ") + SDL_GetError());
        mSilenceLogged = true;
        return;
    }
    mMix = mix;
    mMix->allocateChannels(CHANNELS);
    mChannelVoice.assign(CHANNELS, 0);
    mAudioOpen = true;
    mSilenceLogged = false;
}

void SdlDevice::closeAudio() {
    if (!mAudioOpen) return;
    mMix->haltChannel(-1);
    for (auto& [path, c] : mChunks)
        if (c) mMix->freeChunk(c);
    mChunks.clear();
    mMix->closeAudio();
    mMix = nullptr;
    mAudioOpen = false;
}

Mix_Chunk* SdlDevice::chunk(const std::string& path) {
    auto it = mChunks.find(path);
    if (it != mChunks.end()) return it->second;
    Mix_Chunk* c = mMix->loadWavRw(SDL_RWFromFile(path.c_str(), "rb"), 1);
    if (!c) Log::warning("cannot load " + path + ": " + SDL_GetError());
    mChunks[path] = c;
    return c;
}

int SdlDevice::channelOf(uint64_t voice) const {
    if (!mAudioOpen) return -1;
    for (size_t i = 0; i < mChannelVoice.size(); ++i)
        if (mChannelVoice[i] == voice && mMix->playing(int(i))) return int(i);
    return -1;
}

void SdlDevice::playClip(const AudioClip& clip, float volume, bool muted, bool loop, uint64_t voice) {
    if (mHeld) {
        mWaiting.push_back({clip, volume, muted, loop, voice});
        return;
    }
    // Opened on the first clip: the game has its log by then, and start-up does not wait for
    // the sound server.
    openAudio();
    if (!mAudioOpen || clip.path.empty()) return;
    Mix_Chunk* c = chunk(clip.path);
    if (!c) return;
    int channel = mMix->playChannelTimed(-1, c, loop ? -1 : 0, -1);
    if (channel < 0 || size_t(channel) >= mChannelVoice.size()) return; // every channel busy: dropped
    mChannelVoice[size_t(channel)] = voice;
    mMix->volume(channel, mixVolume(volume, muted));
}

void SdlDevice::releaseSound() {
    if (!mHeld) return;
    mHeld = false;
    std::vector<Waiting> waiting;
    waiting.swap(mWaiting);
    for (const Waiting& w : waiting)
        playClip(w.clip, w.volume, w.muted, w.loop, w.voice);
}

void SdlDevice::stopVoice(uint64_t voice) {
    mWaiting.erase(
        std::remove_if(mWaiting.begin(), mWaiting.end(), [&](const Waiting& w) { return w.voice == voice; }),
        mWaiting.end());
    if (!mAudioOpen) return;
    if (int channel = channelOf(voice); channel >= 0) mMix->haltChannel(channel);
}

void SdlDevice::setVoiceVolume(uint64_t voice, float volume, bool muted) {
    for (Waiting& w : mWaiting)
        if (w.voice == voice) w.volume = volume, w.muted = muted;
    if (!mAudioOpen) return;
    if (int channel = channelOf(voice); channel >= 0) mMix->volume(channel, mixVolume(volume, muted));
}

void SdlDevice::selectionHaptic() {
    if (mController) SDL_GameControllerRumble(mController, RUMBLE_LOW, RUMBLE_HIGH, RUMBLE_MS);
}

void SdlDevice::openUrl(const std::string& url) {
    // Only web pages: the addresses come from the settings file, and the desktop hands
    // other schemes to whatever program claims them.
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
        Log::warning("not opening " + url + ": not a web address");
        return;
    }
    if (SDL_OpenURL(url.c_str()) != 0) Log::warning("cannot open " + url + ": " + SDL_GetError());
}

void SdlDevice::handleEvent(const SDL_Event& event) {
    switch (event.type) {
    case SDL_AUDIODEVICEREMOVED:
        if (!event.adevice.iscapture && mAudioOpen) {
            Log::warning("sound device removed, playing silently");
            closeAudio();
            mSilenceLogged = true;
        }
        break;
    case SDL_AUDIODEVICEADDED:
        // A device that appears is tried again at the next clip.
        if (!event.adevice.iscapture && !mAudioOpen) mSilenceLogged = false;
        break;
    case SDL_CONTROLLERDEVICEADDED:
        if (!mController) mController = SDL_GameControllerOpen(event.cdevice.which);
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        if (mController &&
            SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(mController)) == event.cdevice.which) {
            SDL_GameControllerClose(mController);
            mController = nullptr;
        }
        break;
    default:
        break;
    }
}

} // namespace km
