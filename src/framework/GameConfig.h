#pragma once
#include "framework/MonoSingleton.h"

#include <atomic>

namespace km {

// Process-wide switches. The debug-log switch is mirrored in an atomic because ad and
// analytics callbacks log from their own threads.
class GameConfig : public MonoSingleton<GameConfig> {
public:
    static constexpr const char* CLASS_NAME = "GameConfig";

    bool isLogDebug() const { return sLogDebug.load(std::memory_order_relaxed); }
    void setLogDebug(bool on) { sLogDebug.store(on, std::memory_order_relaxed); }
    bool isMusicMute = false;
    bool isAudioMute = false;

    static bool logDebugEnabled() { return sLogDebug.load(std::memory_order_relaxed); }
    // The deployment setting, before any scene object exists.
    static void setDefaultLogDebug(bool on) { sLogDebug.store(on, std::memory_order_relaxed); }

    void bindFields(const FieldBinder& fields) override;

private:
    static inline std::atomic<bool> sLogDebug{true};
};

} // namespace km
