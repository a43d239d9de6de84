#pragma once
// What the engine needs of a device. The headless device records, the window plays.
#include "engine/Math.h"

#include <cstdint>
#include <memory>
#include <string>

namespace km {

struct AudioClip {
    std::string name; // file name without extension
    std::string path;
    float length = 0; // seconds
};

class Device {
public:
    virtual ~Device() = default;
    // Starts a clip; `voice` identifies it for stop. Muted clips still "play" silently.
    virtual void playClip(const AudioClip& clip, float volume, bool muted, bool loop, uint64_t voice) = 0;
    virtual void stopVoice(uint64_t voice) = 0;
    virtual void setVoiceVolume(uint64_t voice, float volume, bool muted) = 0;
    virtual void selectionHaptic() = 0;
    virtual void openUrl(const std::string& url) = 0;
    virtual Vec2 screenSize() const = 0;
    // Stable for the installation: the same on every run with the same data.
    virtual std::string uniqueIdentifier() { return "headless"; }
};

} // namespace km
