#pragma once
// The play-script commands, run against the real game on the headless device. One command
// a line; see the README for the list. Failures throw ScriptError with a readable message.
#include "app/GameHost.h"
#include "sdk/StandInAdSdk.h"

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace km {

class ScriptedAdSdk;

struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ScriptDriver {
public:
    // Where the game keeps its data: the SQLite store and log in the data folder, or an empty
    // in-memory store and no log (a fresh player, as fast as the game can go).
    enum class Store { DataFolder, Memory };
    // On `device`, or the headless device when none is given. With `ads` (not owned, reset
    // to auto here) the game uses that stand-in instead of building its own: a process that
    // plays many scripts keeps one ad worker thread.
    ScriptDriver(GameOptions options, std::ostream& out, std::unique_ptr<Device> device = nullptr,
                 Store store = Store::DataFolder, ScriptedAdSdk* ads = nullptr);
    // Everything but the ads around `device` (the driver's, which counts haptic ticks): how a
    // front end other than the desktop's (the browser page) runs scripts on its own services.
    // `delivery`: how the ad stand-in delivers its callbacks (polled where there are no threads).
    using ServicesMaker = std::function<GameServices(std::unique_ptr<Device> device)>;
    ScriptDriver(GameOptions options, std::ostream& out, std::unique_ptr<Device> device,
                 const ServicesMaker& makeServices,
                 StandInAdSdk::Delivery delivery = StandInAdSdk::Delivery::Worker,
                 ScriptedAdSdk* ads = nullptr);
    ~ScriptDriver();
    // Runs one script line (comments already removed); blank lines do nothing.
    void execute(const std::string& line);
    bool quit() const { return mQuit; }
    // The state line the `state` command prints.
    nlohmann::ordered_json state();
    GameHost& host() { return *mHost; }
    Device& device();
    // True when a board is on screen and takes a shot: the state `settle` waits for.
    bool settled() const;
    ScriptedAdSdk& ads() { return *mAds; }
    // Puts back the process-wide state an earlier game in this process left behind (the
    // singletons, the main-thread queue, the merge counter, the last toast, the sound record),
    // so that the next driver starts as in a fresh process. Call with no driver alive.
    static void forgetEarlierGames();
    // Script text fit to quote in a message: control bytes written as \xNN, cut after max
    // characters with the full length noted.
    static std::string printable(std::string_view text, size_t max = 60);

private:
    void run(const std::vector<std::string>& w, const std::string& line);
    void pref(const std::vector<std::string>& w, const std::string& line);
    void writePref(const std::vector<std::string>& w, const std::string& line);
    void advance(int frames);
    void netWait(double seconds);
    bool boardBusy(class GamePanel& panel) const;
    void settle();
    void shoot(int column);
    void tap(const std::string& name);
    void tapBlock(int row, int column);
    void ads(const std::vector<std::string>& w);
    void ad(const std::vector<std::string>& w);
    // Keeps a full-screen ad just shown on screen for the held real seconds.
    void holdShownAd();
    nlohmann::ordered_json takeEvents();

    std::ostream& mOut;
    std::unique_ptr<ScriptedAdSdk> mOwnedAds;
    ScriptedAdSdk* mAds = nullptr;
    class TickCounter;
    TickCounter* mDevice = nullptr;
    std::unique_ptr<GameHost> mHost;
    int mTicksReported = 0;
    uint64_t mEventsRead = 0; // offset in the event log up to which events were reported
    bool mQuit = false;
    static constexpr double MAX_HOLD_SECONDS = 60; // a creative lasts 15 s at most
    double mHoldSeconds = 0;                       // real seconds each full-screen ad stays up (`ad hold`)
    uint64_t mHeldShow = 0;                        // the last full-screen show held
};

} // namespace km
