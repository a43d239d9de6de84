#include "app/NativeServices.h"

#include "engine/native/FileLogSink.h"
#include "engine/native/SqlitePrefs.h"
#include "platform/log.h"
#include "sdk/StandInAdSdk.h"

namespace km {

GameServices nativeServices(const std::string& dataDir, std::unique_ptr<Device> device) {
    GameServices services;
    services.log = std::make_unique<FileLogSink>(dataDir + "/game.log");
    // A store that is damaged or cannot open says so in this log.
    struct SinkFor {
        LogSink* before = Log::sink();
        explicit SinkFor(LogSink* sink) { Log::setSink(sink); }
        ~SinkFor() { Log::setSink(before); }
    } sinkForOpening(services.log.get());
    services.prefs = std::make_unique<SqlitePrefs>(dataDir + "/prefs.db");
    services.device = std::move(device);
    return services;
}

void attachStandInAds(GameServices& services, StandInAdSdk& ads, bool synchronous) {
    services.ads = &ads;
    services.adFrame = [&ads, synchronous](double seconds) {
        ads.tick(seconds);
        if (synchronous) ads.drain();
        return ads.fullScreenAdShowing();
    };
    services.adsFinish = [&ads] { ads.drain(); };
}

} // namespace km
