#pragma once
// Boots the game on a device: settings, asset roots, the seeded random source, the
// behaviour registry, the engine. Every front end (window, headless driver, snapshot tool,
// browser page) hands it the services it runs on; the host itself builds none, so it needs
// neither SQLite nor threads.
#include "app/AdOverlay.h"
#include "app/KeyActions.h"
#include "engine/Device.h"
#include "engine/Engine.h"
#include "platform/analytics.h"
#include "platform/attribution.h"
#include "platform/cipher.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/prefs.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace km {

class AdSdk;
class EventLog;

struct GameOptions {
    std::string dataDir; // the front end's data folder (store, log, device id); must exist
    std::optional<uint32_t> seed;
    std::string assetsDir;            // replaces the shipped assets folder when set
    std::string settingsFile;         // the shipped settings file when empty
    double frameSeconds = 1.0 / 60.0; // the step of frame() without an argument
    // The backend: serverUrl (or the KORRIMO_SERVER environment variable) replaces both base
    // addresses of the settings when set. With network off every request fails at once, as
    // with no network at all.
    std::string serverUrl;
    bool network = true;
    // Keeps the tables and UI assets an earlier host loaded instead of reading them again;
    // only for a process that builds many hosts over the same, unchanged assets folder.
    bool keepLoadedAssets = false;
    // Builds the house-ad overlay over the game (the front ends that draw it), fed every
    // frame from the services' adScreen.
    bool adOverlay = false;
};

// What a front end provides. Preferences and the device are required.
struct GameServices {
    std::unique_ptr<Device> device;
    std::unique_ptr<PreferencesStore> prefs;
    std::unique_ptr<LogSink> log; // none drops every line
    AdSdk* ads = nullptr;         // not owned, outlives the host; none means ads never fill
    // Runs at the start of every frame with its seconds, also the frames a full-screen ad
    // skips; returns true while a full-screen ad covers the game.
    std::function<bool(double seconds)> adFrame;
    // Runs before the engine goes, so no ad callback is still on its way.
    std::function<void()> adsFinish;
    // The full-screen card and banner on screen now (none: no full-screen ad ever covers
    // the game), and the close of the card, which the SDK refuses while its countdown runs.
    std::function<AdScreen()> adScreen;
    std::function<bool()> adClose;
    std::unique_ptr<HttpTransport> http; // none: every request fails at once
    std::unique_ptr<BlockCipher> cipher; // none: no body is sealed, so no sealed call is sent
    std::string deviceId;                // empty: the device's own identifier
    // The analytics and attribution SDKs and the event log they write (kept until they go).
    std::shared_ptr<EventLog> eventLog;
    std::unique_ptr<AnalyticsSdk> analytics;     // none: events go nowhere
    std::unique_ptr<AttributionSdk> attribution; // none: attribution events go nowhere
    // Runs after every frame's step, before its commit (the event collector's uploader).
    std::function<void(double seconds)> afterFrame;
};

class GameHost {
public:
    GameHost(GameOptions options, GameServices services);
    ~GameHost();
    GameHost(const GameHost&) = delete;
    GameHost& operator=(const GameHost&) = delete;

    // Builds the first scene: the UI root and the game's managers.
    void start();
    bool started() const { return mStarted; }
    // One frame of `seconds`. While a full-screen ad covers the screen the game does not
    // advance, as on a phone; only the ad's own time runs. Throws std::runtime_error with the
    // engine's line when a routine failed in it.
    void frame(double seconds);
    void frame() { frame(mOptions.frameSeconds); }
    void frames(int count) {
        for (int i = 0; i < count; ++i)
            frame();
    }
    Engine& engine() { return *mEngine; }

    // The player's pointer (screen pixels) and keys, as a front end receives them. Under a
    // full-screen ad none of it reaches the game, as on a phone: a release on the card's
    // close button, or Back, closes the ad once it may close. key() is false when nothing
    // took the key.
    void press(Vec2 screen);
    void press(Vec2 screen, uint64_t seenFrame); // see Input::press
    void move(Vec2 screen);
    void release(Vec2 screen);
    bool key(KeyAction action, int column = 0);
    bool adCovers() const;
    // Null unless the options asked for it.
    AdOverlay* adOverlay() { return mOverlay.get(); }
    PreferencesStore& prefs() { return *mServices.prefs; }
    // The analytics and attribution event log ("events.log" in the data folder), or null.
    EventLog* eventLog() { return mServices.eventLog.get(); }
    const GameOptions& options() const { return mOptions; }
    // Why the settings file could not be used, if it could not.
    const std::string& settingsError() const { return mSettingsError; }

private:
    GameOptions mOptions;
    GameServices mServices;
    std::unique_ptr<Engine> mEngine;
    std::unique_ptr<AdOverlay> mOverlay;
    std::string mSettingsError;
    bool mStarted = false;
};

// Everything the game registers by class name for its UI assets.
void registerGameBehaviours();

} // namespace km
