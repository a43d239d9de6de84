// The stand-in ad SDK tied to a host's frame. Apart from the rest of the native services,
// so the browser page's script driver has it too.
#include "app/NativeServices.h"
#include "sdk/StandInAdSdk.h"

namespace km {

void attachStandInAds(GameServices& services, StandInAdSdk& ads, bool synchronous) {
    services.ads = &ads;
    services.adFrame = [&ads, synchronous](double seconds) {
        ads.tick(seconds);
        if (synchronous) ads.drain();
        return ads.fullScreenAdShowing();
    };
    services.adsFinish = [&ads] { ads.drain(); };
    services.adScreen = [&ads] { return adScreenOf(ads); };
}

} // namespace km
