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

} // namespace km
