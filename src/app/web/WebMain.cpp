// The game in a browser page: the host with the page's services (localStorage preferences,
// the console log, window.open, WebAudio, server calls through fetch, the house ads polled
// each frame, as the page has no threads) and the C entries web/host.js calls every
// animation frame. The host draws the draw list.
#include "app/AdOverlay.h"
#include "app/AdScreenOf.h"
#include "app/GameHost.h"
#include "app/KeyActions.h"
#include "app/NativeServices.h"
#include "app/web/WebAudio.h"
#include "app/web/WebPage.h"
#include "audio/SoundMgr.h"
#include "engine/JsonParse.h"
#include "engine/render/Renderer.h"
#include "engine/web/PageFetch.h"
#include "engine/web/WebPrefs.h"
#include "net/PortableAes.h"
#include "platform/log.h"
#include "platform/resources.h"
#include "sdk/HouseAdSdk.h"

#include <emscripten/emscripten.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

// clang-format off
EM_JS(char*, km_js_storage_dump, (), {
    try {
        var out = {};
        for (var i = 0; i < localStorage.length; ++i) {
            var k = localStorage.key(i);
            out[k] = localStorage.getItem(k);
        }
        var text = JSON.stringify(out);
        var size = lengthBytesUTF8(text) + 1;
        var p = _malloc(size);
        stringToUTF8(text, p, size);
        return p;
    } catch (e) {
        return 0;
    }
});
EM_JS(int, km_js_storage_set, (const char* key, const char* value), {
    try { localStorage.setItem(UTF8ToString(key), UTF8ToString(value)); return 1; } catch (e) { return 0; }
});
EM_JS(int, km_js_storage_remove, (const char* key), {
    try { localStorage.removeItem(UTF8ToString(key)); return 1; } catch (e) { return 0; }
});
// Whether the save is still this tab's (host.js: Module.kmOwned).
EM_JS(int, km_js_storage_owned, (), {
    return !Module.kmOwned || Module.kmOwned() ? 1 : 0;
});
// Info lines to the host's in-memory buffer where it keeps one, the rest to the console.
EM_JS(void, km_js_console, (int level, const char* line), {
    var text = UTF8ToString(line);
    if (level == 2) console.error(text); else if (level == 1) console.warn(text);
    else if (Module.kmInfo) Module.kmInfo(text); else console.log(text);
});
// Pages of the site by their relative address, others over http and https only.
EM_JS(void, km_js_open_url, (const char* url), {
    try {
        var u = new URL(UTF8ToString(url), location.href);
        if (u.protocol == "http:" || u.protocol == "https:") window.open(u.href, "_blank", "noopener");
    } catch (e) {}
});
// The host drops a vibration that comes before the player's first touch.
EM_JS(void, km_js_haptic, (), {
    if (Module.kmVibrate) Module.kmVibrate(); else if (navigator.vibrate) navigator.vibrate(10);
});
// The backend's address when the page was given a local one (Module.kmServerUrl, from
// ?server=), else null: the settings' addresses hold.
EM_JS(char*, km_js_server_url, (), {
    var url = Module.kmServerUrl;
    if (typeof url !== "string" || !url) return 0;
    var size = lengthBytesUTF8(url) + 1;
    var p = _malloc(size);
    stringToUTF8(url, p, size);
    return p;
});
EM_JS(char*, km_js_device_id, (), {
    var key = "korrimo-device-id";
    var id = null;
    try { id = localStorage.getItem(key); } catch (e) {}
    if (!id) {
        id = (self.crypto && crypto.randomUUID) ? crypto.randomUUID()
                                                 : String(Math.random()).slice(2) + String(Date.now());
        try { localStorage.setItem(key, id); } catch (e) {}
    }
    var size = lengthBytesUTF8(id) + 1;
    var p = _malloc(size);
    stringToUTF8(id, p, size);
    return p;
});
// clang-format on

namespace {

using namespace km;

// The game's screen: 1080 x 1920, or taller for a narrow window (km_screen, before km_init).
Vec2 gScreen{1080, 1920};

class LocalStorage : public WebStorage {
public:
    bool load(std::vector<std::pair<std::string, std::string>>& out) override {
        char* text = km_js_storage_dump();
        if (!text) return false;
        nlohmann::json all = km::parseJson(std::string(text)); // one parser kind
        std::free(text);
        if (!all.is_object()) return false;
        for (auto it = all.begin(); it != all.end(); ++it)
            if (it.value().is_string()) out.emplace_back(it.key(), it.value().get<std::string>());
        return true;
    }
    bool set(const std::string& key, const std::string& value) override {
        return km_js_storage_set(key.c_str(), value.c_str()) != 0;
    }
    bool remove(const std::string& key) override { return km_js_storage_remove(key.c_str()) != 0; }
    bool owned() override { return km_js_storage_owned() != 0; }
};

class ConsoleSink : public LogSink {
public:
    void write(LogLevel level, std::string_view line) override {
        std::string text(line);
        km_js_console(level == LogLevel::Error ? 2 : level == LogLevel::Warning ? 1 : 0, text.c_str());
    }
};

class WebDevice : public Device {
public:
    void playClip(const AudioClip& clip, float volume, bool muted, bool loop, uint64_t voice) override {
        WebAudio::play(clip.name, muted ? 0.0f : volume, loop, voice);
    }
    void stopVoice(uint64_t voice) override { WebAudio::stop(voice); }
    void setVoiceVolume(uint64_t voice, float volume, bool muted) override {
        WebAudio::setVolume(voice, muted ? 0.0f : volume);
    }
    void selectionHaptic() override { km_js_haptic(); }
    void openUrl(const std::string& url) override { km_js_open_url(url.c_str()); }
    Vec2 screenSize() const override { return gScreen; }
    std::string uniqueIdentifier() override {
        char* id = km_js_device_id();
        std::string out = id ? id : "web";
        std::free(id);
        return out;
    }
};

struct Page {
    LocalStorage storage;
    ConsoleSink console;
    PageFetch fetch;
    HouseAdSdk ads{StandInAdSdk::Delivery::Polled};
    std::unique_ptr<GameHost> host;
    std::unique_ptr<Renderer> renderer;
    Vec2 output{540, 960};
    bool failed = false;
    bool focused = true;
    bool quit = false; // the page has gone: the game runs no further frame
};

Page* gPage = nullptr;

Page& page() {
    if (!gPage) gPage = new Page;
    return *gPage;
}

void stop(const char* where, const std::exception& e) {
    km_js_console(2, (std::string(where) + ": " + e.what()).c_str());
    gPage->failed = true;
}

} // namespace

namespace km::web {

std::unique_ptr<Device> pageDevice() {
    return std::make_unique<WebDevice>();
}

GameServices pageServices(std::unique_ptr<Device> device) {
    // Lines from opening the store go to the console too.
    Log::setSink(&page().console);
    GameServices services;
    services.device = std::move(device);
    services.prefs = std::make_unique<WebPrefs>(page().storage);
    services.log = std::make_unique<ConsoleSink>();
    return services;
}

bool buildFrame(GameHost& host) {
    Page& p = page();
    if (!p.renderer) p.renderer = std::make_unique<Renderer>();
    return p.renderer->build(host.engine(), p.output);
}

} // namespace km::web

extern "C" {

// The page's asset pack, handed over before km_init (which then owns the bytes); 0 when
// they are a whole pack.
EMSCRIPTEN_KEEPALIVE int km_pack(char* bytes, int size) {
    std::string pack(bytes, size > 0 ? std::size_t(size) : 0);
    std::free(bytes);
    return Resources::mountPack(std::move(pack)) ? 0 : 1;
}

// The game's screen before it starts: 1080 wide and at least 1920 tall (a phone in portrait
// gets a taller one, which the UI root matches by width); ignored once the game runs.
EMSCRIPTEN_KEEPALIVE void km_screen(int width, int height) {
    if (gPage && gPage->host) return;
    if (width == 1080 && height >= 1920 && height <= 4096) gScreen = {float(width), float(height)};
}

// 0 when the game started; the reason is on the console otherwise.
EMSCRIPTEN_KEEPALIVE int km_init() {
    if (gPage && gPage->host) return gPage->failed ? 1 : 0;
    try {
        GameServices services = web::pageServices(web::pageDevice());
        WebAudio::install();
        services.http = std::make_unique<WebHttp>(gPage->fetch);
        // WebCrypto answers only asynchronously; the game seals its bodies in the frame.
        services.cipher = std::make_unique<PortableAes>();
        services.ads = &gPage->ads;
        services.adFrame = [](double seconds) {
            gPage->ads.tick(seconds);
            return gPage->ads.fullScreenAdShowing();
        };
        services.adsFinish = [] { gPage->ads.drain(); };
        services.adScreen = [] { return adScreenOf(gPage->ads); };
        services.adClose = [] { return gPage->ads.close(); };
        GameOptions options;
        options.dataDir = "/data";
        options.adOverlay = true;
        if (char* url = km_js_server_url()) {
            options.serverUrl = url;
            std::free(url);
        }
        gPage->host = std::make_unique<GameHost>(options, std::move(services));
        connectStandInAds(gPage->ads, *gPage->host);
        gPage->host->start();
        if (SoundMgr* sounds = SoundMgr::Existing()) WebAudio::registerClips(*sounds);
        if (!gPage->renderer) gPage->renderer = std::make_unique<Renderer>();
    } catch (const std::exception& e) {
        stop("the game cannot start", e);
        return 1;
    }
    return 0;
}

// The drawing buffer's size in pixels; the picture is stretched to it.
EMSCRIPTEN_KEEPALIVE void km_resize(int width, int height) {
    if (width > 0 && height > 0) page().output = {float(width), float(height)};
}

// One frame of `seconds`; 1 when the draw list changed, 0 when not, -1 once the game failed.
EMSCRIPTEN_KEEPALIVE int km_frame(double seconds) {
    if (!gPage || gPage->failed || !gPage->host) return -1;
    if (gPage->quit) return 0;
    try {
        gPage->host->frame(seconds);
        bool changed = gPage->renderer->build(gPage->host->engine(), gPage->output);
        // The clips are rendered once the first picture is up, never before it.
        if (changed) WebAudio::startRendering();
        return changed ? 1 : 0;
    } catch (const std::exception& e) {
        stop("the game stopped", e);
        return -1;
    }
}

// The tab hidden or the window's focus lost (0), shown or focused again (1): the game's
// focus path, as the window's, once per change. Losing it stores the board and the store.
EMSCRIPTEN_KEEPALIVE void km_focus(int focused) {
    if (!gPage || gPage->failed || !gPage->host || gPage->quit || gPage->focused == (focused != 0)) return;
    gPage->focused = focused != 0;
    try {
        gPage->host->engine().sendFocus(gPage->focused);
    } catch (const std::exception& e) {
        stop("the game stopped", e);
    }
}

// The page goes (the tab closed, another address, a discarded tab): what quitting the window
// does, once. The game takes no frame or input after it.
EMSCRIPTEN_KEEPALIVE void km_quit() {
    if (!gPage || gPage->failed || !gPage->host || gPage->quit) return;
    gPage->quit = true;
    try {
        gPage->host->engine().sendQuit();
        gPage->host->prefs().commit();
    } catch (const std::exception& e) {
        stop("the game stopped", e);
    }
}

// Screen pixels of the 1080 x 1920 reference screen, origin bottom left; kind 0 press,
// 1 move, 2 release.
EMSCRIPTEN_KEEPALIVE void km_pointer(int kind, float x, float y) {
    if (!gPage || !gPage->host || gPage->quit) return;
    if (kind == 0)
        gPage->host->press({x, y});
    else if (kind == 1)
        gPage->host->move({x, y});
    else
        gPage->host->release({x, y});
}

// The game's key table (keyTableJson), which host.js reads once: {"Digit1": [0, 0], ...}.
EMSCRIPTEN_KEEPALIVE const char* km_keys() {
    static const std::string table = keyTableJson();
    return table.c_str();
}

// A key of the table km_keys gives: 0 shoot into `column` (0 to 4), 1 back, 2 hammer,
// 3 hand, 4 confirm. 1 when something on screen took the key.
EMSCRIPTEN_KEEPALIVE int km_key(int action, int column) {
    if (!gPage || !gPage->host || gPage->quit || action < 0 || action > 4 || column < 0 || column > 4)
        return 0;
    try {
        return gPage->host->key(KeyAction(action), column) ? 1 : 0;
    } catch (const std::exception& e) {
        stop("the game stopped", e);
        return 0;
    }
}

// 0 no full-screen ad, 1 a card whose countdown runs, 2 a card the player may close; plus 4
// while the banner strip shows.
EMSCRIPTEN_KEEPALIVE int km_ad_state() {
    AdOverlay* overlay = gPage && gPage->host ? gPage->host->adOverlay() : nullptr;
    if (!overlay) return 0;
    int state = !gPage->ads.fullScreenAdShowing() ? 0 : gPage->ads.canClose() ? 2 : 1;
    return state | (overlay->bannerShown() ? 4 : 0);
}

// The last built draw list: vertices (x, y, u, v as floats, then packed RGBA), 32-bit
// indices, commands (texture, clip x0 y0 x1 y1 as floats, index offset, index count).
EMSCRIPTEN_KEEPALIVE const void* km_vertices() {
    return gPage->renderer->drawList().vertices().data();
}
EMSCRIPTEN_KEEPALIVE int km_vertex_count() {
    return int(gPage->renderer->drawList().vertices().size());
}
EMSCRIPTEN_KEEPALIVE const void* km_indices() {
    return gPage->renderer->drawList().indices().data();
}
EMSCRIPTEN_KEEPALIVE int km_index_count() {
    return int(gPage->renderer->drawList().indices().size());
}
EMSCRIPTEN_KEEPALIVE const void* km_commands() {
    return gPage->renderer->drawList().commands().data();
}
EMSCRIPTEN_KEEPALIVE int km_command_count() {
    return int(gPage->renderer->drawList().commands().size());
}
EMSCRIPTEN_KEEPALIVE int km_atlas_texture() {
    return int(Renderer::ATLAS_TEXTURE);
}

// The glyph atlas: one coverage byte per texel, row by row.
EMSCRIPTEN_KEEPALIVE const void* km_atlas_pixels() {
    return gPage->renderer->atlas().pixels();
}
EMSCRIPTEN_KEEPALIVE int km_atlas_width() {
    return gPage->renderer->atlas().width();
}
EMSCRIPTEN_KEEPALIVE int km_atlas_height() {
    return gPage->renderer->atlas().height();
}
// 1 when texels changed since the last call (the host then uploads the atlas again).
EMSCRIPTEN_KEEPALIVE int km_atlas_changed() {
    return gPage->renderer->atlas().takeDirty().empty() ? 0 : 1;
}

} // extern "C"

static_assert(sizeof(km::DrawVertex) == 20, "host.js reads vertices as 5 words");
static_assert(sizeof(km::DrawCommand) == 28, "host.js reads commands as 7 words");
