#pragma once
// Deployment settings: addresses, keys, ids, pages, channel and the debug-log switch. They
// come from a settings file, never from the game logic. Secret values are never logged.
#include <string>

namespace km {

struct Settings {
    std::string serverType = "test"; // "release" or "test": which base address requests use
    std::string baseUrlRelease;
    std::string baseUrlTest;
    std::string cipherKey; // secret
    std::string cipherIv;  // secret
    std::string adAppId;
    std::string adAppKey; // secret
    std::string adInterstitial;
    std::string adNewInterstitial;
    std::string adReward;
    std::string adBanner;
    std::string adNative;
    std::string analyticsAppId;
    std::string attributionDevKey; // secret
    std::string collectorUrl;      // where the event log is sent in batches; empty: nowhere
    std::string urlYsxy;           // privacy agreement page
    std::string urlYhxy;           // user agreement page
    std::string channel = "tavo";
    std::string packageId; // the application's package identifier
    bool debugLog = true;

    static const Settings& get();
    static void install(Settings settings);
    // Reads a settings file; missing members keep the values of `base`. On a missing or
    // malformed file gives `base` and says why in `error`.
    static Settings load(const std::string& path, const Settings& base, std::string* error = nullptr);
    static Settings fromText(const std::string& text, const Settings& base, std::string* error = nullptr);
    // The settings file that ships beside the program.
    static std::string defaultPath();
};

} // namespace km
