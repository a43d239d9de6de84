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
}

AdScreen adScreenOf(const StandInAdSdk& ads) {
    AdScreen screen;
    screen.fullScreen = ads.showing();
    screen.secondsLeft = ads.secondsLeft();
    screen.canClose = !screen.fullScreen.empty() && screen.secondsLeft <= 0;
    screen.banner = ads.bannerShowing();
    if (!screen.banner.empty())
        if (auto extras = ads.bannerExtras(screen.banner))
            for (const auto& [key, value] : *extras)
                if (const AdSize* size = std::get_if<AdSize>(&value); size && size->height > 0)
                    screen.bannerHeight = float(size->height);
    return screen;
}

} // namespace km
