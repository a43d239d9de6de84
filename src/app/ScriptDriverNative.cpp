// The desktop's script driver: the headless device unless another is given, and the data
// folder's SQLite store and logs, or an empty store in memory.
#include "app/NativeServices.h"
#include "app/ScriptDriver.h"
#include "engine/MemoryPrefs.h"
#include "engine/headless/HeadlessDevice.h"

namespace km {

namespace {

ScriptDriver::ServicesMaker desktopServices(ScriptDriver::Store store, std::string dataDir) {
    return [store, dataDir = std::move(dataDir)](std::unique_ptr<Device> device) {
        if (store == ScriptDriver::Store::DataFolder) return nativeServices(dataDir, std::move(device));
        GameServices services;
        services.device = std::move(device);
        services.prefs = std::make_unique<MemoryPrefs>();
        return services;
    };
}

} // namespace

ScriptDriver::ScriptDriver(GameOptions options, std::ostream& out, std::unique_ptr<Device> device,
                           Store store, ScriptedAdSdk* ads)
    : ScriptDriver(options, out, device ? std::move(device) : std::make_unique<HeadlessDevice>(),
                   desktopServices(store, options.dataDir), StandInAdSdk::Delivery::Worker, ads) {
}

} // namespace km
