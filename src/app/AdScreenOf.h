#pragma once
// What the ad overlay shows of a stand-in ad SDK right now; the window and the page alike.
#include "app/AdOverlay.h"

namespace km {

class StandInAdSdk;

AdScreen adScreenOf(const StandInAdSdk& ads);

} // namespace km
