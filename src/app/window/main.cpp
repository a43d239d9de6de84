// korrimo: the desktop game in a window. `korrimo [--data DIR]` plays; `korrimo --play
// SCRIPT [--data DIR] [--out DIR]` runs a play script in the window (the headless driver's
// commands and state lines) and writes `snap NAME` pictures read back from the window;
// `window-size W H`, `window-minimise` and `window-restore` do to the window what a player
// would.
// Cannot: run two games on one data folder (the second says so and leaves).
#include "app/AppOptions.h"
#include "app/NativeServices.h"
#include "app/ScriptLoop.h"
#include "app/window/FramePacer.h"
#include "app/window/GameWindow.h"
#include "engine/native/BeastHttp.h"
#include "engine/native/DeviceId.h"
#include "engine/native/InstanceLock.h"
#include "engine/sdl/SdlDevice.h"
#include "platform/log.h"
#include "sdk/HouseAdSdk.h"
#include "sdk/ScriptedAdSdk.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <malloc.h>

namespace {

using namespace km;

constexpr const char* TOOL = "korrimo";

// When main began; the first frame of the started game is logged against it.
std::chrono::steady_clock::time_point gMainStarted;

void presentLoggingFirst(GameWindow& window, bool started) {
    window.present();
    static bool logged = false;
    if (!started || logged) return;
    logged = true;
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - gMainStarted).count();
    char line[96];
    std::snprintf(line, sizeof line, "first frame on screen %.1f ms after start", ms);
    Log::info(line);
}

int fail(const std::string& message, int status = 2) {
    std::cerr << TOOL << ": " << message << "\n";
    return status;
}

std::string defaultDataDir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return std::string(xdg) + "/korrimo";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::string(home) + "/.local/share/korrimo";
    return {};
}

// The game takes no typed text, so X11 need not parse the locale's compose table when the
// window is made (milliseconds of the start). Only until then: a browser the game opens
// later gets the player's own setting.
bool gComposeOff = false;
void composeTableOff() {
    gComposeOff = !std::getenv("XCOMPOSEFILE") && setenv("XCOMPOSEFILE", "/dev/null", 0) == 0;
}
void composeTableBack() {
    if (gComposeOff) unsetenv("XCOMPOSEFILE");
    gComposeOff = false;
}

struct Sdl {
    Sdl() {
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
            throw std::runtime_error(std::string("no display: ") + SDL_GetError());
    }
    ~Sdl() { SDL_Quit(); }
};

int play(AppOptions options, const std::string& deviceId) {
    // Without a display SDL falls back to drawing into memory: fine for a script, but a
    // player would get a game nobody can see that never ends.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && (std::string(driver) == "offscreen" || std::string(driver) == "dummy"))
        return fail("no display to open the window on (try --play SCRIPT, or scripts/run-game.sh)");
    HouseAdSdk ads;
    GameWindow window(GameWindow::DEFAULT_WIDTH, GameWindow::DEFAULT_HEIGHT);
    composeTableBack();
    // Sound and controllers, like the requests below, start once the first frame is on screen.
    auto device = std::make_unique<SdlDevice>(deviceId, true);
    SdlDevice& sdlDevice = *device;
    GameServices services = nativeServices(options.game.dataDir, std::move(device));
    // The start's requests wait for the first frame: connecting costs milliseconds.
    auto held = std::make_unique<BeastHttp>(true);
    BeastHttp& http = *held;
    services.http = std::move(held);
    attachStandInAds(services, ads, false);
    services.adClose = [&ads] { return ads.close(); }; // refused while the countdown runs
    options.game.adOverlay = true;
    GameHost host(options.game, std::move(services));
    connectStandInAds(ads, host);
    host.start();

    GameWindow::Hooks hooks;
    hooks.device = [&](const SDL_Event& e) { sdlDevice.handleEvent(e); };
    const double frequency = double(SDL_GetPerformanceFrequency());
    FramePacer pacer(SDL_GetPerformanceFrequency());
    while (window.pollEvents(host, hooks, true)) {
        Uint64 now = SDL_GetPerformanceCounter();
        host.frame(pacer.step(now));
        if (!window.minimised() && window.draw(host.engine())) {
            presentLoggingFirst(window, true);
            http.release();
            sdlDevice.release();
        }
        // A present that waited for the display has used up the frame's time; one that did
        // not (no vsync, whatever the driver claims, or nothing to present) waits here for
        // an event or the next frame's time, whichever comes first.
        double spent = double(SDL_GetPerformanceCounter() - now) / frequency;
        int wait = int((window.frameSeconds() - spent) * 1000);
        if (wait > 0) SDL_WaitEventTimeout(nullptr, wait);
    }
    host.engine().sendQuit();
    return 0;
}

int playScript(AppOptions options, const std::string& deviceId) {
    std::ifstream script(options.script);
    if (!script) return fail("cannot read " + options.script);
    std::filesystem::path outDir =
        options.outDir.empty() ? std::filesystem::path(".") : std::filesystem::path(options.outDir);
    GameWindow window(GameWindow::DEFAULT_WIDTH, GameWindow::DEFAULT_HEIGHT);
    composeTableBack();
    try {
        auto device = std::make_unique<SdlDevice>(deviceId);
        SdlDevice& sdlDevice = *device;
        options.game.adOverlay = true;
        ScriptDriver driver(options.game, std::cout, std::move(device));
        GameWindow::Hooks hooks;
        hooks.device = [&](const SDL_Event& e) { sdlDevice.handleEvent(e); };
        auto show = [&](bool whole) { return window.draw(driver.host().engine(), whole); };
        runScript(driver, script, [&](const std::vector<std::string>& words) {
            if (!window.pollEvents(driver.host(), hooks, false)) {
                driver.execute("quit");
                return true;
            }
            if (words[0] == "snap") {
                const std::string& name = snapName(driver, words);
                show(true);
                std::filesystem::path file = outDir / (name + ".png");
                window.savePng(file);
                presentLoggingFirst(window, driver.host().started());
                std::cout << "snap " << file.string() << "\n" << std::flush;
                return true;
            }
            if (words[0] == "window-size") {
                const auto [width, height] = windowSize(words);
                SDL_SetWindowSize(window.window(), width, height);
                return true;
            }
            if (words[0] == "window-minimise" || words[0] == "window-restore") {
                noArguments(words);
                if (words[0] == "window-minimise")
                    SDL_MinimizeWindow(window.window());
                else
                    SDL_RestoreWindow(window.window());
                return true;
            }
            if (show(false)) presentLoggingFirst(window, driver.host().started());
            return false;
        });
    } catch (const ScriptLineError& e) {
        return fail(e.what());
    } catch (const std::exception& e) {
        return fail(std::string("line 0: ") + e.what());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    gMainStarted = std::chrono::steady_clock::now();
    // Fixed thresholds: glibc would raise both after the first big block is freed (the layer
    // under a fading page, 2 MB), and every later layer would then come from the heap and stay
    // resident there once freed. Blocks this big are mapped and given back; so is the heap's
    // free top.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024);
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << "usage: korrimo [--data DIR] [--seed N] [--assets DIR] [--settings FILE]\n"
                     "       korrimo --play SCRIPT [--out DIR] [--data DIR] [--seed N] [--assets DIR] "
                     "[--settings FILE]\n";
        return 0;
    }
    AppOptions options;
    try {
        options = parseAppOptions(std::vector<std::string>(argv + 1, argv + argc), ACCEPT_PLAY | ACCEPT_OUT);
        if (!options.outDir.empty() && options.script.empty()) throw OptionError("--out goes with --play");
        if (options.game.dataDir.empty()) options.game.dataDir = defaultDataDir();
        if (options.game.dataDir.empty()) throw OptionError("no data folder: set HOME or give --data DIR");
        prepareDataDir(options.game);
        if (!options.outDir.empty()) prepareFolder(options.outDir);
    } catch (const OptionError& e) {
        return fail(e.what());
    }
    // Taken before anything opens the store, and held until the process ends.
    InstanceLock lock(options.game.dataDir);
    if (lock.heldElsewhere()) return fail("the game is already open on " + options.game.dataDir, 1);
    if (!lock.held()) return fail(lock.error());
    try {
        composeTableOff();
        Sdl sdl;
        std::string deviceId = loadOrCreateDeviceId(options.game.dataDir);
        return options.script.empty() ? play(std::move(options), deviceId)
                                      : playScript(std::move(options), deviceId);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
