// The stand-in ad SDK tied to a host's frame. Apart from the rest of the native services,
// so the browser page's script driver has it too.
#include "app/NativeServices.h"
#include "platform/http.h"
#include "platform/settings.h"
#include "sdk/StandInAdSdk.h"

#include <chrono>
#include <thread>

namespace km {

void attachStandInAds(GameServices& services, StandInAdSdk& ads, bool synchronous) {
    services.ads = &ads;
    services.adFrame = [&ads, synchronous](double seconds) {
        ads.tick(seconds);
        if (synchronous) {
            settleStandInAds(ads);
            ads.drain();
        }
        return ads.fullScreenAdShowing();
    };
    services.adsFinish = [&ads] { ads.drain(); };
    services.adScreen = [&ads] { return adScreenOf(ads); };
}

void connectStandInAds(StandInAdSdk& ads, const GameHost& host) {
    const GameOptions& o = host.options();
    // The game's rewarded requests are served by the second interstitial placement.
    ads.useServer(o.network ? o.serverUrl : std::string(), {Settings::get().adNewInterstitial});
}

void settleStandInAds(StandInAdSdk& ads, double seconds) {
    // The page's answers come between frames: waiting here would only hold them back.
    if (ads.delivery() == StandInAdSdk::Delivery::Polled) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (ads.networkBusy() > 0 && std::chrono::steady_clock::now() < deadline) {
        Http::get().poll();
        ads.tick(0);
        if (ads.networkBusy() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace km
