// Play scripts in the page: the desktop driver's commands and state lines, run on the page's
// own services and canvas. The script steps the game's clock itself, one fixed frame at a
// time, so the page's animation loop stays out of it while a script runs (see host.js).
#include "app/ScriptDriver.h"
#include "app/ScriptLoop.h"
#include "app/web/WebAudio.h"
#include "app/web/WebPage.h"
#include "audio/SoundMgr.h"
#include "engine/web/PageFetch.h"
#include "engine/web/WebHttp.h"
#include "net/Base64.h"
#include "net/PortableAes.h"
#include "platform/http.h"
#include "platform/log.h"
#include "sdk/EventLog.h"
#include "sdk/ScriptedAdSdk.h"
#include "sdk/StandInAnalyticsSdk.h"
#include "sdk/StandInAttributionSdk.h"

#include <emscripten/emscripten.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/stat.h>

namespace {

using namespace km;

constexpr const char* DATA_DIR = "/data";

struct Script {
    PageFetch fetch; // before the driver: its game's requests go through it
    std::ostringstream out;
    std::unique_ptr<ScriptDriver> driver;
    bool clips = false; // the page's synthesised clips are known to the game
};

Script* gScript = nullptr;

// clang-format off
// The backend the page was given (?server=, Module.kmServerUrl), or null: a script then stays
// off the network, as `korrimo-cli play` does without --server.
EM_JS(char*, km_js_script_server_url, (), {
    var url = Module.kmServerUrl;
    if (typeof url !== "string" || !url) return 0;
    var size = lengthBytesUTF8(url) + 1;
    var p = _malloc(size);
    stringToUTF8(url, p, size);
    return p;
});
// clang-format on

// The page's services with the analytics stand-ins writing the event log the state lines
// report from, as on the desktop.
GameServices scriptServices(std::unique_ptr<Device> device) {
    GameServices services = web::pageServices(std::move(device));
    const std::string dir = DATA_DIR;
    services.eventLog = std::make_shared<EventLog>(dir + "/events.log");
    if (!services.eventLog->error().empty()) Log::error("event log: " + services.eventLog->error());
    std::string distinctId = StandInAnalyticsSdk::loadOrCreateDistinctId(dir + "/distinct_id");
    services.analytics = std::make_unique<StandInAnalyticsSdk>(*services.eventLog, distinctId);
    services.attribution = std::make_unique<StandInAttributionSdk>(*services.eventLog, distinctId);
    return services;
}

// `window-size W H`, `window-minimise`, `window-restore`: checked as the window checks them;
// the test driving the page does them to the page (its viewport, its tab hidden or shown).
nlohmann::json windowCommand(const std::vector<std::string>& words) {
    if (words[0] == "window-size") {
        const auto [width, height] = windowSize(words);
        return {{"size", {width, height}}};
    }
    noArguments(words);
    return words[0] == "window-minimise" ? "minimise" : "restore";
}

char* copyOut(const std::string& text) {
    char* p = static_cast<char*>(std::malloc(text.size() + 1));
    if (p) std::memcpy(p, text.c_str(), text.size() + 1);
    return p;
}

} // namespace

extern "C" {

// A fresh game for a script on the page's services (what `korrimo-cli play` builds on the
// desktop), seeded with `seed` when `seeded`. 0 when it was built; the reason is on the
// console otherwise. Once only: the page then shows that game.
EMSCRIPTEN_KEEPALIVE int km_script_begin(int seeded, double seed) {
    if (gScript) return 1;
    try {
        ::mkdir(DATA_DIR, 0755);
        WebAudio::install();
        GameOptions options;
        options.dataDir = DATA_DIR;
        if (seeded) options.seed = uint32_t(seed);
        if (char* url = km_js_script_server_url()) {
            options.serverUrl = url;
            std::free(url);
        }
        options.adOverlay = true; // the stand-in's cards and banner, as the window draws them
        auto script = std::make_unique<Script>();
        // With a server, its calls go through fetch and are sealed as the page's own game seals them.
        const bool online = !options.serverUrl.empty();
        auto services = [online, &fetch = script->fetch](std::unique_ptr<Device> device) {
            GameServices s = scriptServices(std::move(device));
            if (online) {
                s.http = std::make_unique<WebHttp>(fetch);
                s.cipher = std::make_unique<PortableAes>();
            }
            return s;
        };
        script->driver = std::make_unique<ScriptDriver>(options, script->out, web::pageDevice(), services,
                                                        StandInAdSdk::Delivery::Polled);
        gScript = script.release();
    } catch (const std::exception& e) {
        Log::error(std::string("the script cannot start: ") + e.what());
        return 1;
    }
    return 0;
}

// Runs line `lineNo` of the script, `size` bytes as the file holds them. Answers one JSON
// object (free it with _free): `out`, the lines the driver printed; `error`, the failure as
// `korrimo-cli play` words it (`line N: ...`) or null; both as Base64 of their bytes, since a
// script's bytes need not be UTF-8 and the desktop prints them unchanged. `snap`, the
// picture's name a `snap NAME` line asks for, or null; `window`, what a window command asks
// of the page (`{"size": [W, H]}`, "minimise", "restore") or null; `quit`; `changed`,
// whether the draw list differs from the one drawn before.
EMSCRIPTEN_KEEPALIVE char* km_script_line(int lineNo, const char* bytes, int size) {
    nlohmann::json answer = {{"out", nlohmann::json::array()},
                             {"error", nullptr},
                             {"snap", nullptr},
                             {"window", nullptr},
                             {"quit", false},
                             {"changed", false}};
    if (!gScript) {
        answer["error"] = Base64::encode("no script begun");
        return copyOut(answer.dump());
    }
    ScriptDriver& driver = *gScript->driver;
    std::string snap;
    try {
        std::string line(bytes && size > 0 ? bytes : "", bytes && size > 0 ? std::size_t(size) : 0);
        runLine(driver, lineNo, line, [&](const std::vector<std::string>& words) {
            if (words[0] == "window-size" || words[0] == "window-minimise" || words[0] == "window-restore") {
                answer["window"] = windowCommand(words);
                return true;
            }
            // The page's requests end only while the page has control: the test driving the page
            // waits for them (km_script_net_idle) and then runs the frame that hands them over.
            if (words[0] == "net-wait") {
                double seconds = 15;
                if (words.size() > 1) {
                    char* end = nullptr;
                    seconds = std::strtod(words[1].c_str(), &end);
                    // What does not read as a wait goes to the driver, which says why as the desktop does.
                    if (words.size() > 2 || end != words[1].c_str() + words[1].size() || !(seconds >= 0))
                        return false;
                }
                answer["net"] = std::min(seconds, 120.0);
                return true;
            }
            if (words[0] != "snap") return false;
            snap = snapName(driver, words);
            return true;
        });
        // The page's clips, as its own game has them, once `start` has loaded the rest.
        if (driver.host().started() && !gScript->clips) {
            gScript->clips = true;
            if (SoundMgr* sounds = SoundMgr::Existing()) WebAudio::registerClips(*sounds);
        }
        if (driver.host().started()) answer["changed"] = web::buildFrame(driver.host());
    } catch (const std::exception& e) {
        answer["error"] = Base64::encode(e.what());
    }
    std::istringstream printed(gScript->out.str());
    gScript->out.str("");
    for (std::string l; std::getline(printed, l);)
        answer["out"].push_back(Base64::encode(l));
    if (!snap.empty()) answer["snap"] = snap;
    answer["quit"] = driver.quit();
    return copyOut(answer.dump());
}

// Collects what the page's requests brought; 1 once none is in flight.
EMSCRIPTEN_KEEPALIVE int km_script_net_idle() {
    Http::get().poll();
    return Http::get().inFlight() == 0 ? 1 : 0;
}

} // extern "C"
