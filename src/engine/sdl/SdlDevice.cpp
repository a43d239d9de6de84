/*
 * Plays clips by mixing a fixed set of channels in SDL's audio callback, and handles controller
 * rumble and web links. A clip asked for is queued while the device is held; otherwise the audio
 * device is opened if needed, the samples are fetched through a cache by path, and a free channel
 * takes them. The game's thread and the audio thread share the channels, so the game's side
 * touches them under the device lock or once the device is closed. Device events close the sound
 * or allow it to be opened again at a later clip.
 */
#include "engine/sdl/SdlDevice.h"

#include "engine/WavHeader.h"
#include "platform/log.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace km {

namespace {
// The game's clips are 16-bit mono at 22.05 kHz: mixing in their own format keeps each one
// as small in memory as its file, with nothing to convert.
constexpr int CLIP_RATE = 22050;

// Maps 0 to 1 onto SDL's integer scale of 0 to 128, so 0.5 becomes 64; values outside the range
// are clamped first.
int mixVolume(float volume, bool muted) {
    if (muted) return 0;
    return int(std::lround(std::clamp(volume, 0.0f, 1.0f) * SDL_MIX_MAXVOLUME));
}
// ALSA prints its own complaints on stderr when a machine has no sound card; the one line
// the game logs says it all. libasound is already loaded with SDL where ALSA is used.
extern "C" void quietAlsa(const char*, int, const char*, int, const char*, ...) {
}

void silenceAlsa() {
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    // Looked up at run time among the libraries already loaded, so the game needs no link to ALSA;
    // where it is absent the lookup gives null and nothing happens.
    if (void* set = dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler"))
        reinterpret_cast<SetHandler>(set)(quietAlsa);
}

} // namespace

SdlDevice::SdlDevice(std::string deviceId, bool held) : mDeviceId(std::move(deviceId)), mHeld(held) {
    if (!mHeld) openControllers();
}

void SdlDevice::openControllers() {
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0) {
        // Stops at the first controller that opens; the others stay unused.
        for (int i = 0; i < SDL_NumJoysticks() && !mController; ++i)
            if (SDL_IsGameController(i)) mController = SDL_GameControllerOpen(i);
    } else {
        Log::warning(std::string("no game controllers: ") + SDL_GetError());
    }
}

// Audio closes first because its callback reaches the channels through this object.
SdlDevice::~SdlDevice() {
    closeAudio();
    if (mController) SDL_GameControllerClose(mController);
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

// Each channel is added over the silence until the buffer is full or its clip ends. With 512
// samples wanted, a looping clip of 300 gives 300, rewinds, gives 212 more and stays at 212;
// without the loop the last 212 get nothing from it and the channel is freed.
void SdlDevice::mix(Channel* channels, int count, int16_t* out, size_t samples) {
    std::fill(out, out + samples, int16_t(0));
    int16_t chunk[1024];
    for (int i = 0; i < count; ++i) {
        Channel& c = channels[i];
        size_t done = 0;
        while (c.samples && done < samples) {
            const Samples& clip = *c.samples;
            size_t n = std::min(samples - done, clip.count - c.at);
            // A streamed clip has no samples in memory: no pointer into them to make.
            const int16_t* from = clip.fd >= 0 ? chunk : clip.data + c.at;
            if (clip.fd >= 0) {
                // A file that cannot be read (cut short while playing) plays silence.
                n = std::min(n, std::size(chunk));
                // pread takes its own offset, so channels playing the same clip share one
                // descriptor without moving each other's place. At most one chunk is read per
                // turn; the surrounding loop fetches the rest.
                ssize_t got = pread(clip.fd, chunk, n * sizeof(int16_t),
                                    off_t(clip.dataOffset + (long long)(c.at * sizeof(int16_t))));
                size_t read = got > 0 ? size_t(got) / sizeof(int16_t) : 0;
                std::fill(chunk + read, chunk + n, int16_t(0));
                from = chunk;
            }
            for (size_t k = 0; k < n; ++k) {
                // Summed as int and clamped, since 30000 + 10000 would wrap to a negative value in
                // 16 bits; it is held at 32767 instead.
                int v = out[done + k] + from[k] * c.volume / SDL_MIX_MAXVOLUME;
                out[done + k] = int16_t(std::clamp(v, -32768, 32767));
            }
            done += n;
            c.at += n;
            if (c.at < clip.count) continue;
            c.at = 0;
            // An empty clip is dropped even when looping, as it would never advance the loop
            // above. For clips begun by playClip the cache still holds a reference, so the audio
            // thread does not free memory or close a file here.
            if (!c.loop || clip.count == 0) c.samples.reset();
        }
    }
}

void SdlDevice::onAudio(void* self, uint8_t* stream, int bytes) {
    auto* device = static_cast<SdlDevice*>(self);
    mix(device->mChannels, CHANNELS, reinterpret_cast<int16_t*>(stream), size_t(bytes) / sizeof(int16_t));
}

// Does nothing when already open, or after a failure until a device-added event clears
// mSilenceLogged; otherwise every clip would try again and log again.
void SdlDevice::openAudio() {
    if (mAudio || mSilenceLogged) return;
    silenceAlsa();
    SDL_AudioSpec want{}, have{};
    want.freq = CLIP_RATE;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    // The buffer asked for: 512 samples at 22050 Hz is about 23 ms of sound per callback.
    want.samples = 512;
    want.callback = onAudio;
    want.userdata = this;
    // SDL converts to whatever the hardware takes; the mixing stays in the clips' format.
    SDL_AudioDeviceID id = 0;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) {
        Log::warning(std::string("no sound device, playing silently: ") + SDL_GetError());
        mSilenceLogged = true;
        return;
    }
    mAudio = id;
    mSilenceLogged = false;
    // SDL opens audio devices paused; the callback starts running from here.
    SDL_PauseAudioDevice(mAudio, 0);
}

// The channels are emptied only after the device is closed, since the callback no longer reads
// them then. Clearing the cache also forgets failed loads, so those files are tried again once
// sound is back.
void SdlDevice::closeAudio() {
    if (!mAudio) return;
    SDL_CloseAudioDevice(mAudio); // the callback has stopped when this returns
    mAudio = 0;
    for (Channel& c : mChannels)
        c = Channel{};
    mClips.clear();
}

SdlDevice::Samples::~Samples() {
    if (fd >= 0) close(fd);
}

// WAV samples are little-endian and are mixed just as read, so a big-endian machine takes the
// converting path, as does any file that is not 16-bit mono PCM at the clip rate. The returned
// samples own the descriptor and close it when the last reference goes.
std::shared_ptr<const SdlDevice::Samples> SdlDevice::fileClip(const std::string& path) {
    if (SDL_BYTEORDER != SDL_LIL_ENDIAN) return nullptr;
    std::optional<WavHeader> h = WavHeader::readFile(path);
    if (!h || h->format != 1 || h->channels != 1 || h->sampleRate != CLIP_RATE || h->bitsPerSample != 16)
        return nullptr;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto s = std::make_shared<SdlDevice::Samples>();
    s->fd = fd;
    s->dataOffset = h->dataOffset;
    // Two bytes a sample: 44100 bytes give 22050 samples, one second.
    s->count = h->dataBytes / 2;
    return s;
}

// Tries direct reading first, then loads and converts the whole file. A failure is cached as null,
// so a missing file is logged once rather than at each play.
std::shared_ptr<const SdlDevice::Samples> SdlDevice::clipSamples(const std::string& path) {
    auto it = mClips.find(path);
    if (it != mClips.end()) return it->second;
    std::shared_ptr<const Samples> samples = fileClip(path);
    SDL_AudioSpec wav{};
    Uint8* data = nullptr;
    Uint32 length = 0;
    if (samples) {
        // read from the file as it plays
    } else if (!SDL_LoadWAV(path.c_str(), &wav, &data, &length)) {
        Log::warning("cannot load " + path + ": " + SDL_GetError());
    } else {
        SDL_AudioCVT cvt;
        int built = SDL_BuildAudioCVT(&cvt, wav.format, wav.channels, wav.freq, AUDIO_S16SYS, 1, CLIP_RATE);
        if (built < 0) {
            Log::warning("cannot load " + path + ": " + SDL_GetError());
        } else {
            // SDL converts in place and may need more room than the input on the way, by the
            // factor len_mult.
            std::vector<Uint8> buffer(size_t(length) * size_t(std::max(cvt.len_mult, 1)));
            std::memcpy(buffer.data(), data, length);
            cvt.buf = buffer.data();
            cvt.len = int(length);
            if (built == 0 || SDL_ConvertAudio(&cvt) == 0) {
                // A build result of 0 means the format already matches, so the loaded length
                // stands; otherwise len_cvt holds the converted length.
                size_t bytes = built == 0 ? length : size_t(cvt.len_cvt);
                std::vector<int16_t> out(bytes / sizeof(int16_t));
                std::memcpy(out.data(), buffer.data(), out.size() * sizeof(int16_t));
                samples = std::make_shared<const Samples>(std::move(out));
            } else {
                Log::warning("cannot load " + path + ": " + SDL_GetError());
            }
        }
        SDL_FreeWAV(data);
    }
    mClips[path] = samples;
    return samples;
}

// Takes the lock because the audio thread frees channels as clips end. Clips still queued by a
// held device do not count as playing.
bool SdlDevice::playing(uint64_t voice) const {
    if (!mAudio) return false;
    SDL_LockAudioDevice(mAudio);
    bool found = false;
    for (const Channel& c : mChannels)
        found = found || (c.samples && c.voice == voice);
    SDL_UnlockAudioDevice(mAudio);
    return found;
}

void SdlDevice::playClip(const AudioClip& clip, float volume, bool muted, bool loop, uint64_t voice) {
    if (mHeld) {
        mWaiting.push_back({clip, volume, muted, loop, voice});
        return;
    }
    // Opened on the first clip: the game has its log by then, and start-up does not wait for
    // the sound server.
    openAudio();
    if (!mAudio || clip.path.empty()) return;
    // Fetched before the lock is taken, so that a slow load does not hold up the callback and
    // interrupt the sounds already playing.
    auto samples = clipSamples(clip.path);
    if (!samples) return;
    SDL_LockAudioDevice(mAudio);
    for (Channel& c : mChannels)
        if (!c.samples) { // every channel busy: dropped
            c = Channel{samples, 0, mixVolume(volume, muted), loop, voice};
            break;
        }
    SDL_UnlockAudioDevice(mAudio);
}

// The hold is lifted before the queue is replayed, or playClip would queue each clip again. Clips
// start in the order they were asked for, with any volume change made while they waited.
void SdlDevice::release() {
    if (!mHeld) return;
    mHeld = false;
    openControllers(); // the joystick scan takes milliseconds
    std::vector<Waiting> waiting;
    waiting.swap(mWaiting);
    for (const Waiting& w : waiting)
        playClip(w.clip, w.volume, w.muted, w.loop, w.voice);
}

// Covers both places a voice can be: a queued clip is removed so that release() does not start it,
// and a playing one frees its channel.
void SdlDevice::stopVoice(uint64_t voice) {
    mWaiting.erase(
        std::remove_if(mWaiting.begin(), mWaiting.end(), [&](const Waiting& w) { return w.voice == voice; }),
        mWaiting.end());
    if (!mAudio) return;
    SDL_LockAudioDevice(mAudio);
    for (Channel& c : mChannels)
        if (c.samples && c.voice == voice) c.samples.reset();
    SDL_UnlockAudioDevice(mAudio);
}

// A queued clip keeps the plain volume and mute flag, turned into the mixing scale when it starts;
// a playing channel gets the scaled value at once.
void SdlDevice::setVoiceVolume(uint64_t voice, float volume, bool muted) {
    for (Waiting& w : mWaiting)
        if (w.voice == voice) w.volume = volume, w.muted = muted;
    if (!mAudio) return;
    SDL_LockAudioDevice(mAudio);
    for (Channel& c : mChannels)
        if (c.samples && c.voice == voice) c.volume = mixVolume(volume, muted);
    SDL_UnlockAudioDevice(mAudio);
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
        if (!event.adevice.iscapture && mAudio) {
            Log::warning("sound device removed, playing silently");
            closeAudio();
            // Set after closing so that the next clip does not try to open a device; an added
            // playback device clears it.
            mSilenceLogged = true;
        }
        break;
    case SDL_AUDIODEVICEADDED:
        // A device that appears is tried again at the next clip.
        if (!event.adevice.iscapture && !mAudio) mSilenceLogged = false;
        break;
    case SDL_CONTROLLERDEVICEADDED:
        // In an added event, which is a device index, as the open call wants; in a removed event
        // it is an instance id, hence the different comparison below.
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
