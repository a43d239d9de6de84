#include "app/NativeServices.h"

#include "engine/native/BeastHttp.h"
#include "engine/native/DeviceId.h"
#include "engine/native/FileLogSink.h"
#include "engine/native/SqlitePrefs.h"
#include "net/PortableAes.h"
#include "platform/deviceid.h"
#include "platform/log.h"
#include "platform/prefs.h"
#include "platform/settings.h"
#include "sdk/EventLog.h"
#include "sdk/EventUploader.h"
#include "sdk/StandInAdSdk.h"
#include "sdk/StandInAnalyticsSdk.h"
#include "sdk/StandInAttributionSdk.h"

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
    services.deviceId = loadOrCreateDeviceId(dataDir);
    // The core's AES, as in the browser: OpenSSL's would load its providers, 1.9 MB, for a
    // few hundred bytes a login.
    services.cipher = std::make_unique<PortableAes>();
    services.http = std::make_unique<BeastHttp>();
    // A game writes a few lines a second: a short prepared run keeps its pages out of memory.
    services.eventLog =
        std::make_shared<EventLog>(dataDir + "/events.log", EventLog::DEFAULT_WINDOW, 64 * 1024);
    if (!services.eventLog->error().empty()) Log::error("event log: " + services.eventLog->error());
    std::string distinctId = StandInAnalyticsSdk::loadOrCreateDistinctId(dataDir + "/distinct_id");
    services.analytics = std::make_unique<StandInAnalyticsSdk>(*services.eventLog, distinctId);
    services.attribution = std::make_unique<StandInAttributionSdk>(*services.eventLog, distinctId);
    // The settings, the preferences and the device id are installed once the host is built:
    // the uploader starts on the first frame, if the settings name a collector at all.
    services.afterFrame = [log = services.eventLog, uploader = std::shared_ptr<EventUploader>(),
                           decided = false](double seconds) mutable {
        if (!decided) {
            decided = true;
            const std::string& url = Settings::get().collectorUrl;
            if (!url.empty() && log->error().empty()) {
                EventUploader::Options o;
                o.url = url;
                o.deviceId = DeviceId::get();
                uploader = std::make_shared<EventUploader>(log->path(), o, Prefs::get());
            }
        }
        if (uploader) uploader->tick(seconds, log->end());
    };
    return services;
}

} // namespace km
