#pragma once
// Starts the install-attribution SDK when its scene object starts, and logs what the SDK's
// conversion callbacks report. Does nothing per frame.
#include "engine/Behaviour.h"
#include "platform/attribution.h"

#include <string>

namespace km {

class AttributionStarter : public Behaviour, public AttributionConversionListener {
public:
    static constexpr const char* CLASS_NAME = "AttributionStarter";

    std::string devKey; // the SDK's developer key; the settings' one when the scene leaves it empty
    std::string appID;  // replaced at start by the package identifier
    bool isDebug = false;
    bool getConversionData = true;

    void bindFields(const FieldBinder& fields) override;
    void start() override;
    void onDestroy() override;

    // Conversion callbacks; any thread.
    void onConversionDataSuccess(const std::string& conversionData) override;
    void onConversionDataFail(const std::string& error) override;
    void onAppOpenAttribution(const std::string& attributionData) override;
    void onAppOpenAttributionFailure(const std::string& error) override;
};

} // namespace km
