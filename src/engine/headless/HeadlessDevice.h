#pragma once
// Headless device: no window, no sound card, no motor. Records what would have been
// played, vibrated or opened so tests and the script driver can read it back. Cannot: keep
// more than the latest PLAYED_KEPT clips (a long run stays the same size; `playedCount`
// counts them all).
#include "engine/Device.h"

#include <deque>
#include <string>
#include <vector>

namespace km {

class HeadlessDevice : public Device {
public:
    explicit HeadlessDevice(Vec2 screen = {1080, 1920}) : mScreen(screen) {}

    struct Played {
        std::string clip;
        float volume;
        bool muted;
        bool loop;
        uint64_t voice;
    };
    void playClip(const AudioClip& clip, float volume, bool muted, bool loop, uint64_t voice) override {
        if (played.size() >= PLAYED_KEPT) played.pop_front();
        played.push_back({clip.name, volume, muted, loop, voice});
        ++playedCount;
    }
    void stopVoice(uint64_t) override {}
    void setVoiceVolume(uint64_t, float, bool) override {}
    void selectionHaptic() override { ++haptics; }
    void openUrl(const std::string& url) override { openedUrls.push_back(url); }
    Vec2 screenSize() const override { return mScreen; }
    void setScreenSize(Vec2 s) { mScreen = s; }

    static constexpr size_t PLAYED_KEPT = 256;
    std::deque<Played> played; // the latest clips, oldest first
    uint64_t playedCount = 0;
    int haptics = 0;
    std::vector<std::string> openedUrls;

private:
    Vec2 mScreen;
};

} // namespace km
