#include "app/AdScreenOf.h"

#include "sdk/StandInAdSdk.h"

#include <variant>

namespace km {

AdScreen adScreenOf(const StandInAdSdk& ads) {
    AdScreen screen;
    screen.fullScreen = ads.showing();
    screen.title = ads.showingTitle();
    screen.secondsLeft = ads.secondsLeft();
    screen.canClose = !screen.fullScreen.empty() && screen.secondsLeft <= 0;
    screen.banner = ads.bannerShowing();
    // Without a banner, or a positive height among its extras, the struct's default of 100 pixels
    // stands.
    if (!screen.banner.empty())
        if (auto extras = ads.bannerExtras(screen.banner))
            for (const auto& [key, value] : *extras)
                if (const AdSize* size = std::get_if<AdSize>(&value); size && size->height > 0)
                    screen.bannerHeight = float(size->height);
    return screen;
}

} // namespace km
