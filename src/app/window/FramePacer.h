#pragma once
// The window's frame step: the real time since the previous frame, capped, so that after a
// stall (a dragged window, a suspended laptop, a slow disk) the game moves on by one
// bounded step instead of a burst of catch-up updates. Ticks come from the caller's clock.
#include <algorithm>
#include <cstdint>

namespace km {

class FramePacer {
public:
    static constexpr double MAX_STEP = 0.1; // seconds
    static constexpr double FIRST_STEP = 1.0 / 60.0;

    explicit FramePacer(uint64_t ticksPerSecond) : mTicksPerSecond(double(ticksPerSecond)) {}

    // Seconds the frame starting at `now` advances the game.
    double step(uint64_t now) {
        if (!mStarted) {
            mStarted = true;
            mLast = now;
            return FIRST_STEP;
        }
        // A clock that steps back gives a zero step, never a negative one.
        double seconds = now > mLast ? double(now - mLast) / mTicksPerSecond : 0.0;
        mLast = std::max(now, mLast);
        return std::min(seconds, MAX_STEP);
    }

private:
    double mTicksPerSecond;
    uint64_t mLast = 0;
    bool mStarted = false;
};

} // namespace km
