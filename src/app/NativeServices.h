#pragma once
// The desktop front ends' services: the SQLite preferences store, the file log and the
// installation's device id in the data folder, Boost.Beast for requests (OpenSSL for https),
// the core's AES for the payload cipher, and a stand-in ad SDK tied to the host's frame.
#include "app/AdScreenOf.h"
#include "app/GameHost.h"

#include <memory>
#include <string>

namespace km {

class StandInAdSdk;

// `prefs.db` and `game.log` in `dataDir`, which must exist.
GameServices nativeServices(const std::string& dataDir, std::unique_ptr<Device> device);

// The host ticks `ads` every frame, shows its cards and banner on the overlay when it has
// one, and drains it before the engine goes. With `synchronous`
// it also waits each frame until the stand-in has delivered its callbacks, so scripted runs
// repeat exactly; the window leaves it off: callbacks arrive whenever they arrive.
void attachStandInAds(GameServices& services, StandInAdSdk& ads, bool synchronous);

// With a server set for `host` (and its network on), `ads` go through that server's house-ad
// network from the next frame; otherwise they play on their own. Call once the host is built.
void connectStandInAds(StandInAdSdk& ads, const GameHost& host);

// Waits in real time, at most `seconds`, until the house-ad network has answered everything
// `ads` asked of it, handing the answers over; does nothing where answers arrive only between
// frames (the page).
void settleStandInAds(StandInAdSdk& ads, double seconds = 15);

} // namespace km
