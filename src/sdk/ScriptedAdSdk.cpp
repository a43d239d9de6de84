/*
 * Turns a mode into the timing the base class runs on: which of fill, countdown and close happen
 * by themselves, and after how long. mMode only remembers the choice for mode(); the base acts on
 * the timing, so the two are changed together.
 */
#include "sdk/ScriptedAdSdk.h"

namespace km {

ScriptedAdSdk::ScriptedAdSdk(Mode mode, Delivery delivery)
    : StandInAdSdk("scripted", 1, timingOf(mode), delivery), mMode(mode) {
}

StandInAdSdk::Timing ScriptedAdSdk::timingOf(Mode mode) {
    Timing timing;
    switch (mode) {
    case Mode::Auto:
        timing.fillDelay = AUTO_SECONDS;
        timing.closeAfter = AUTO_SECONDS;
        timing.countdown = AUTO_SECONDS;
        break;
    case Mode::None:
        // Nothing fills, so nothing can show; an ad already up still closes on its own.
        timing.closeAfter = AUTO_SECONDS;
        timing.countdown = AUTO_SECONDS;
        break;
    case Mode::Manual:
        break;
    }
    return timing;
}

// The match is exact, case included; other text gives an empty result.
std::optional<ScriptedAdSdk::Mode> ScriptedAdSdk::parseMode(std::string_view text) {
    if (text == "auto") return Mode::Auto;
    if (text == "none") return Mode::None;
    if (text == "manual") return Mode::Manual;
    return std::nullopt;
}

const char* ScriptedAdSdk::modeName(Mode mode) {
    switch (mode) {
    case Mode::Auto:
        return "auto";
    case Mode::None:
        return "none";
    case Mode::Manual:
        return "manual";
    }
    return "";
}

// Unlike setMode(), which re-times what is pending, this drops requests, ads and listeners.
void ScriptedAdSdk::reset(Mode mode) {
    mMode = mode;
    StandInAdSdk::reset(timingOf(mode));
}

void ScriptedAdSdk::setMode(Mode mode) {
    mMode = mode;
    setTiming(timingOf(mode));
}

} // namespace km
