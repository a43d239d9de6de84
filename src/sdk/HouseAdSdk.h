#pragma once
// Ad SDK stand-in for the desktop build: house ads. Loads fill after a short delay; a shown
// interstitial or rewarded video is a full-screen card with a countdown, closed by the
// player once the countdown has run out (a rewarded video earns its reward then); the banner
// is a strip at the bottom. With a server, the server's network fills, the countdown lasts
// its creative's seconds and a rewarded video earns only what the server counted. The window
// draws from showing(), secondsLeft(), canClose() and bannerShowing(), and calls close() when
// the player taps the card's close button.
// Callbacks arrive on the stand-in's worker thread, or polled at the end of each tick() where
// there are no threads. Never fails, never pays.
#include "sdk/StandInAdSdk.h"

namespace km {

class HouseAdSdk : public StandInAdSdk {
public:
    static constexpr double FILL_SECONDS = 1.5;
    static constexpr double COUNTDOWN_SECONDS = 5.0;

    explicit HouseAdSdk(Delivery delivery = Delivery::Worker);

    bool canClose() const { return fullScreenAdShowing() && secondsLeft() <= 0; }
    // False while the countdown runs or when no card shows.
    bool close() { return closeShowing(false); }
};

} // namespace km
