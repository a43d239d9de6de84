// The window's device without a display: sound through SDL's dummy driver, a sound device
// that goes away and comes back, controllers that come and go.
#include "engine/sdl/SdlDevice.h"
#include "platform/log.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

namespace km::test {
namespace {

class SdlDeviceTest : public ::testing::Test {
protected:
    SdlDeviceTest() {
        SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
        SDL_Init(SDL_INIT_EVENTS);
        Log::setSink(&log);
    }
    ~SdlDeviceTest() override {
        Log::setSink(nullptr);
        SDL_Quit();
    }
    int linesWith(const std::string& text) const {
        int n = 0;
        for (const auto& l : log.lines)
            n += l.text.find(text) != std::string::npos;
        return n;
    }
    static SDL_Event audio(Uint32 type) {
        SDL_Event e{};
        e.type = type;
        e.adevice.which = 1;
        e.adevice.iscapture = 0;
        return e;
    }
    RecordingLogSink log;
    AudioClip clip{"Shoot", std::string(KORRIMO_GENERATED_ASSET_DIR) + "/Audios/Shoot.wav", 0.2f};
};

TEST_F(SdlDeviceTest, SoundDeviceThatGoesAwayLeavesTheGameSilentUntilOneComesBack) {
    SdlDevice device("id");
    EXPECT_FALSE(device.hasSound()) << "sound opens with the first clip, not before";
    device.playClip(clip, 1, false, false, 1);
    ASSERT_TRUE(device.hasSound());

    device.handleEvent(audio(SDL_AUDIODEVICEREMOVED));
    EXPECT_FALSE(device.hasSound());
    EXPECT_EQ(linesWith("sound device removed"), 1);
    for (uint64_t voice = 2; voice < 6; ++voice) {
        device.playClip(clip, 1, false, true, voice);
        device.setVoiceVolume(voice, 0.5f, true);
        device.stopVoice(voice);
    }
    EXPECT_FALSE(device.hasSound()) << "no device: no retry at every clip";
    EXPECT_EQ(log.lines.size(), 1u);

    device.handleEvent(audio(SDL_AUDIODEVICEADDED));
    device.playClip(clip, 1, false, false, 9);
    EXPECT_TRUE(device.hasSound());
    device.stopVoice(9);
}

// A held device opens no sound and no controllers until released; then what was asked for
// meanwhile and not stopped plays.
TEST_F(SdlDeviceTest, AHeldDeviceStartsOnReleaseWithTheClipsStillWanted) {
    SdlDevice device("id", true);
    device.playClip(clip, 1, false, true, 1);
    device.playClip(clip, 1, false, true, 2);
    device.setVoiceVolume(1, 0.3f, false);
    device.stopVoice(2);
    EXPECT_FALSE(device.hasSound());
    EXPECT_FALSE(SDL_WasInit(SDL_INIT_GAMECONTROLLER)) << "controllers wait too";
    device.release();
    ASSERT_TRUE(device.hasSound());
    EXPECT_TRUE(SDL_WasInit(SDL_INIT_GAMECONTROLLER));
    EXPECT_TRUE(device.playing(1));
    EXPECT_FALSE(device.playing(2));
    device.playClip(clip, 1, false, false, 3);
    EXPECT_TRUE(device.playing(3)) << "after release clips play at once";
    EXPECT_TRUE(log.lines.empty());
}

// The mixing the audio thread does: clips added at their volumes and clamped, a clip that
// ends frees its channel, a looping one starts again within the same buffer.
TEST(SdlDeviceMixTest, AddsScalesClampsEndsAndLoops) {
    auto channel = [](std::vector<int16_t> s, size_t at, int volume, bool loop) {
        SdlDevice::Channel c;
        c.samples = std::make_shared<const SdlDevice::Samples>(std::move(s));
        c.at = at;
        c.volume = volume;
        c.loop = loop;
        return c;
    };
    SdlDevice::Channel channels[3] = {
        channel({3000, 3000, 3000}, 0, 128, false),            // ends after three samples
        channel({30000, -30000}, 0, 128, true),                // loops
        channel({400, 400, 400, 400, 400, 400}, 4, 64, false), // half volume, near its end
    };
    int16_t out[6] = {9, 9, 9, 9, 9, 9};
    SdlDevice::mix(channels, 3, out, 6);
    const int16_t want[6] = {32767, -26800, 32767, -30000, 30000, -30000};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(out[i], want[i]) << "sample " << i;
    EXPECT_FALSE(channels[0].samples) << "an ended clip frees its channel";
    EXPECT_TRUE(channels[1].samples);
    EXPECT_EQ(channels[1].at, 0u);
    EXPECT_FALSE(channels[2].samples);
}

// A PCM WAV of `seconds` of a quiet tone.
std::string wav(int rate, int channels, double seconds) {
    auto le = [](std::string& s, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            s.push_back(char((v >> (8 * i)) & 0xff));
    };
    uint32_t frames = uint32_t(rate * seconds), data = frames * uint32_t(channels) * 2;
    std::string s = "RIFF";
    le(s, 36 + data, 4);
    s += "WAVEfmt ";
    le(s, 16, 4), le(s, 1, 2), le(s, uint32_t(channels), 2), le(s, uint32_t(rate), 4);
    le(s, uint32_t(rate * channels * 2), 4), le(s, uint32_t(channels * 2), 2), le(s, 16, 2);
    s += "data";
    le(s, data, 4);
    for (uint32_t i = 0; i < frames * uint32_t(channels); ++i)
        le(s, uint32_t(int16_t(i % 64 * 16)), 2);
    return s;
}

// Clips in the mixing format play from their files, others are converted, and a file that
// is no sound is one log line and silence for that clip alone.
TEST_F(SdlDeviceTest, ClipsOfAnyFormatPlayAndABrokenOneIsOneLogLine) {
    struct Case {
        const char* name;
        std::string bytes;
        bool plays;
    } cases[] = {
        {"mono22k", wav(22050, 1, 0.5), true},
        {"stereo44k", wav(44100, 2, 0.5), true},
        {"broken", "RIFF not a sound at all", false},
    };
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("km-clips-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    SdlDevice device("id");
    uint64_t voice = 1;
    for (const Case& c : cases) {
        std::filesystem::path file = dir / (std::string(c.name) + ".wav");
        std::ofstream(file, std::ios::binary) << c.bytes;
        device.playClip(AudioClip{c.name, file.string(), 0.5f}, 1, false, true, voice);
        EXPECT_EQ(device.playing(voice), c.plays) << c.name;
        ++voice;
    }
    EXPECT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(linesWith("broken.wav"), 1);
    std::filesystem::remove_all(dir);
}

// The process's resident memory, from /proc/self/status.
size_t residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return size_t(std::stoul(line.substr(6))) * 1024;
    return 0;
}

// The music loops for a whole session: it plays the same on every loop straight from its
// file without the file coming into the game's memory, and a file cut short after its header
// was read plays silence where samples are missing.
TEST(SdlDeviceMixTest, AClipInTheMixingFormatPlaysFromItsFileLoopAfterLoop) {
    std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("km-music-" + std::to_string(getpid()) + ".wav");
    const std::string bytes = wav(22050, 1, 60.0); // 2.6 MB
    std::ofstream(file, std::ios::binary) << bytes;
    SdlDevice::Channel c;
    c.samples = SdlDevice::fileClip(file.string());
    ASSERT_TRUE(c.samples);
    c.volume = 128;
    c.loop = true;
    std::vector<int16_t> out(2048);
    const size_t count = c.samples->count, before = residentBytes();
    size_t played = 0, wrong = 0;
    while (played < 2 * count + 5000) {
        SdlDevice::mix(&c, 1, out.data(), out.size());
        for (size_t k = 0; k < out.size(); ++k)
            wrong += out[k] != int16_t((played + k) % count % 64 * 16);
        played += out.size();
    }
    EXPECT_EQ(wrong, 0u);
    ASSERT_TRUE(c.samples) << "a looping clip keeps its channel";
    EXPECT_LT(residentBytes(), before + bytes.size() / 4) << "the file came into memory";

    std::filesystem::resize_file(file, bytes.size() / 2);
    c.at = count / 2 - 100;
    SdlDevice::mix(&c, 1, out.data(), out.size());
    EXPECT_NE(out[0], 0) << "what the file still holds plays";
    EXPECT_EQ(std::count(out.begin() + 200, out.end(), 0), long(out.size()) - 200) << "the rest is silence";
    std::filesystem::remove(file);
}

TEST_F(SdlDeviceTest, NoSoundDeviceIsOneLogLineAndControllersComeAndGo) {
    SDL_setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    SdlDevice device("id");
    for (uint64_t voice = 1; voice < 5; ++voice)
        device.playClip(clip, 1, false, false, voice);
    EXPECT_FALSE(device.hasSound());
    EXPECT_EQ(linesWith("no sound device"), 1);

    // Without a controller the haptic tick does nothing; a removal of one never opened is
    // ignored.
    EXPECT_FALSE(device.hasController());
    device.selectionHaptic();
    SDL_Event removed{};
    removed.type = SDL_CONTROLLERDEVICEREMOVED;
    removed.cdevice.which = 42;
    device.handleEvent(removed);
    EXPECT_FALSE(device.hasController());
    EXPECT_EQ(device.uniqueIdentifier(), "id");
}

} // namespace
} // namespace km::test
