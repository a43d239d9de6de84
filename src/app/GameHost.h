#pragma once
// Boots the game on a device: settings, asset roots, the player's data folder (preferences
// store and log), the seeded random source, the behaviour registry, the engine. The window
// and the headless driver both run the game through it.
#include "engine/Device.h"
#include "engine/Engine.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace km {

class PreferencesStore;
class LogSink;
class StandInAdSdk;
class EventLog;
class StandInAnalyticsSdk;
class StandInAttributionSdk;

struct GameOptions {
    std::string dataDir;      // preferences store and log live here; must exist
    std::optional<uint32_t> seed;
    std::string assetsDir;    // replaces the shipped assets folder when set
    std::string settingsFile; // the shipped settings file when empty
    double frameSeconds = 1.0 / 60.0;
    // The ad SDK stand-in the game talks to (not owned); none means ads never fill.
    StandInAdSdk* ads = nullptr;
    // Wait each frame until the ad stand-in has delivered its callbacks, so scripted runs
    // repeat exactly. The window leaves it off: callbacks arrive whenever they arrive.
    bool synchronousAds = false;
};

class GameHost {
public:
    GameHost(GameOptions options, std::unique_ptr<Device> device);
    ~GameHost();
    GameHost(const GameHost&) = delete;
    GameHost& operator=(const GameHost&) = delete;

    // Builds the first scene: the UI root and the game's managers.
    void start();
    bool started() const { return mStarted; }
    // One frame. While a full-screen ad covers the screen the game does not advance, as on a
    // phone; only the ad's own time runs.
    void frame();
    void frames(int count) {
        for (int i = 0; i < count; ++i) frame();
    }
    Engine& engine() { return *mEngine; }
    PreferencesStore& prefs() { return *mPrefs; }
    const GameOptions& options() const { return mOptions; }
    // Why the settings file could not be used, if it could not.
    const std::string& settingsError() const { return mSettingsError; }
    // The analytics and attribution event log ("events.log" in the data folder).
    EventLog& eventLog() { return *mEvents; }

private:
    GameOptions mOptions;
    std::unique_ptr<PreferencesStore> mPrefs;
    std::unique_ptr<LogSink> mLog;
    std::unique_ptr<EventLog> mEvents;
    std::unique_ptr<StandInAnalyticsSdk> mAnalytics;
    std::unique_ptr<StandInAttributionSdk> mAttribution;
    std::unique_ptr<Engine> mEngine;
    std::string mSettingsError;
    bool mStarted = false;
};

// Everything the game registers by class name for its UI assets.
void registerGameBehaviours();

} // namespace km
