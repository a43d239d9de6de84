#include "sdk/HouseAdSdk.h"

namespace km {

namespace {
StandInAdSdk::Timing houseTiming() {
    StandInAdSdk::Timing timing;
    timing.fillDelay = HouseAdSdk::FILL_SECONDS;
    timing.countdown = HouseAdSdk::COUNTDOWN_SECONDS;
    timing.closeNeedsCountdown = true;
    timing.countdownIsCreative = true;
    return timing;
}
} // namespace

HouseAdSdk::HouseAdSdk(Delivery delivery) : StandInAdSdk("house", 2, houseTiming(), delivery) {
}

} // namespace km
