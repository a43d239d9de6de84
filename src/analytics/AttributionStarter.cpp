/*
 * Takes its options from the scene, completes them from the settings, then configures and starts
 * the attribution SDK with itself as the conversion listener. The fields must be bound before
 * start reads them, and onDestroy withdraws the listener so the SDK does not keep a pointer to a
 * destroyed object.
 */
#include "analytics/AttributionStarter.h"

#include "analytics/StatisticManager.h"
#include "engine/UiAsset.h"
#include "platform/settings.h"

namespace km {

void AttributionStarter::bindFields(const FieldBinder& fields) {
    devKey = fields.text("devKey", "");
    // The current value doubles as the default, so a field the scene leaves out keeps its
    // initialiser.
    isDebug = fields.flag("isDebug", isDebug);
    getConversionData = fields.flag("getConversionData", getConversionData);
}

void AttributionStarter::start() {
    const Settings& settings = Settings::get();
    if (devKey.empty()) devKey = settings.attributionDevKey;
    appID = settings.packageId;
    AttributionSdk& sdk = AttributionSdk::get();
    sdk.setCollectIMEI(true);
    sdk.setCollectAndroidID(true);
    sdk.setOutOfStore(StatisticManager::channelName());
    sdk.setIsDebug(isDebug);
    // The options above are set before this call, and startSDK comes last. With getConversionData
    // off, no listener is registered and the conversion callbacks stay silent.
    sdk.initSDK(devKey, appID, getConversionData ? this : nullptr);
    sdk.startSDK();
}

void AttributionStarter::onDestroy() {
    AttributionSdk::get().removeConversionListener(this);
}

void AttributionStarter::onConversionDataSuccess(const std::string& conversionData) {
    AttributionSdk& sdk = AttributionSdk::get();
    sdk.log("didReceiveConversionData", conversionData);
    sdk.parseCallbackData(conversionData);
}

void AttributionStarter::onConversionDataFail(const std::string& error) {
    AttributionSdk::get().log("didReceiveConversionDataWithError", error);
}

void AttributionStarter::onAppOpenAttribution(const std::string& attributionData) {
    AttributionSdk& sdk = AttributionSdk::get();
    sdk.log("onAppOpenAttribution", attributionData);
    sdk.parseCallbackData(attributionData);
}

void AttributionStarter::onAppOpenAttributionFailure(const std::string& error) {
    AttributionSdk::get().log("onAppOpenAttributionFailure", error);
}

} // namespace km
