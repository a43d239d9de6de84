// korrimo-snapshot: runs a play script on the headless game and writes PNGs of the screen
// at each `snap NAME` line; `korrimo-snapshot --sheet OUT.png PICTURE...` lays pictures out
// on one contact sheet. Draws with SDL's software renderer into memory, so it needs no
// display, through the same draw list as the window. Cannot: play sound.
#include "app/AppOptions.h"
#include "app/NativeServices.h"
#include "app/ScriptDriver.h"
#include "app/ScriptLoop.h"
#include "engine/Components.h"
#include "engine/Engine.h"
#include "engine/headless/HeadlessDevice.h"
#include "engine/sdl/ContactSheet.h"
#include "engine/sdl/PngFile.h"
#include "engine/sdl/SdlRenderer.h"
#include "sdk/ScriptedAdSdk.h"

#include <SDL.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace km;

// Returns the exit code, so a caller can report and leave in one statement.
int fail(const std::string& message) {
    std::cerr << "korrimo-snapshot: " << message << "\n";
    return 2;
}

// Climbs the parents and puts each name in front, so C under B under A gives "A/B/C".
std::string pathOf(const GameObject& o) {
    std::string path = o.name();
    for (const GameObject* p = o.parent(); p; p = p->parent())
        path = p->name() + "/" + path;
    return path;
}

// Looks at the object's own enabled components: an image that isn't fully transparent, or such a
// text with something in it. Parents aren't consulted.
bool visible(const GameObject& o) {
    for (auto& c : o.components()) {
        if (!c->enabled()) continue;
        if (auto* i = dynamic_cast<const Image*>(c.get()); i && i->color.a > 0) return true;
        if (auto* t = dynamic_cast<const Text*>(c.get()); t && !t->text.empty() && t->color.a > 0)
            return true;
    }
    return false;
}

// Drawn elements that reach past the screen edge, a layout hint beside the picture.
void reportOffscreen(Engine& engine, std::ostream& out) {
    Vec2 screen = engine.device().screenSize();
    for (GameObject* o : Renderer::drawOrder(engine)) {
        if (!visible(*o)) continue;
        const RectTransform& r = o->rect();
        Vec2 min = r.rectMin(), size = r.size();
        Affine m = r.localToWorld();
        // Inverted bounds, so the first corner replaces all four.
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        // Each corner is transformed on its own, because under a rotation any of them can become
        // the outermost.
        for (Vec2 c : {min, Vec2{min.x + size.x, min.y}, min + size, Vec2{min.x, min.y + size.y}}) {
            Vec2 w = m.apply(c);
            x0 = std::min(x0, w.x), y0 = std::min(y0, w.y), x1 = std::max(x1, w.x), y1 = std::max(y1, w.y);
        }
        // One unit of tolerance on each side: an edge at -0.5 passes, one at -1.5 is reported.
        if (x0 < -1 || y0 < -1 || x1 > screen.x + 1 || y1 > screen.y + 1)
            out << "  off-screen " << pathOf(*o) << ": x " << x0 << ".." << x1 << ", y " << y0 << ".." << y1
                << "\n";
    }
}

// Owns a chain in which each part rests on the one before: the surface holds the pixels, the
// renderer draws into it, and the scene draws through the renderer.
class Snapshotter {
public:
    explicit Snapshotter(Vec2 screen) {
        mSurface =
            SDL_CreateRGBSurfaceWithFormat(0, int(screen.x), int(screen.y), 32, SDL_PIXELFORMAT_ARGB8888);
        if (!mSurface) throw std::runtime_error(std::string("no surface: ") + SDL_GetError());
        mRenderer = SDL_CreateSoftwareRenderer(mSurface);
        if (!mRenderer) throw std::runtime_error(std::string("no software renderer: ") + SDL_GetError());
        mScene = std::make_unique<SdlRenderer>(mRenderer);
        // Checked up front, so a run without the game's font ends with a message before a picture
        // is written.
        if (!mScene->scene().atlas().hasFont())
            throw std::runtime_error(
                "no game font (Fonts/Game.otf) under the asset roots; build korrimo_assets");
    }
    // Takes the chain down in reverse. The scene is reset by hand because members are destroyed
    // after this body, when its renderer would already be gone.
    ~Snapshotter() {
        mScene.reset();
        if (mRenderer) SDL_DestroyRenderer(mRenderer);
        if (mSurface) SDL_FreeSurface(mSurface);
    }
    void snap(Engine& engine, const std::filesystem::path& file, std::ostream& out) {
        // The same surface serves every picture, so it is cleared to opaque black or the last one
        // would show through.
        SDL_SetRenderDrawColor(mRenderer, 0, 0, 0, 255);
        SDL_RenderClear(mRenderer);
        mScene->draw(engine);
        // SDL may still hold queued drawing commands, and writePng reads the surface directly, so
        // they must be carried out first.
        SDL_RenderFlush(mRenderer);
        writePng(mSurface, file);
        out << "snap " << file.string() << "\n";
        // Read after the draw, so the list belongs to this picture.
        for (const TextOverflow& o : mScene->overflows())
            out << "  text overflow " << o.path << " \"" << o.text << "\": needs " << o.needed.x << "x"
                << o.needed.y << ", has " << o.available.x << "x" << o.available.y << "\n";
        reportOffscreen(engine, out);
    }

private:
    SDL_Surface* mSurface = nullptr;
    SDL_Renderer* mRenderer = nullptr;
    std::unique_ptr<SdlRenderer> mScene;
};

// The first argument is the output and the rest are pictures, so fewer than two can't work. The
// finished surface is owned here and freed on both the failing and the normal path.
int sheet(const std::vector<std::string>& args) {
    if (args.size() < 2) return fail("usage: korrimo-snapshot --sheet OUT.png PICTURE...");
    std::vector<std::filesystem::path> pictures(args.begin() + 1, args.end());
    std::string error;
    SDL_Surface* made = contactSheet(pictures, SheetLayout{}, error);
    if (!made) return fail(error);
    try {
        writePng(made, args[0]);
    } catch (const std::runtime_error& e) {
        SDL_FreeSurface(made);
        return fail(e.what());
    }
    SDL_FreeSurface(made);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string tool = "korrimo-snapshot";
    // Recognised as the first argument alone and handled before the options are parsed, since a
    // sheet needs no game.
    if (argc >= 2 && std::string(argv[1]) == "--sheet")
        return sheet(std::vector<std::string>(argv + 2, argv + argc));
    AppOptions options;
    try {
        options = parseAppOptions(std::vector<std::string>(argv + 1, argv + argc),
                                  ACCEPT_SCRIPT | ACCEPT_OUT | ACCEPT_SIZE);
        // Thrown inside the try, so a missing folder is reported like any other bad option, with
        // exit code 2.
        if (options.outDir.empty())
            throw OptionError("usage: korrimo-snapshot --out DIR [--size WxH] [--data DIR] [--seed N] "
                              "[--assets DIR] [--settings FILE] [SCRIPT]");
        prepareFolder(options.outDir);
    } catch (const OptionError& e) {
        return fail(e.what());
    }
    // Declared out here because the handler below refers to it and has to find it for the whole
    // run. It is built later, once the driver can give a screen size.
    std::unique_ptr<Snapshotter> snapshots;
    // Folder and size are copied out now, because the options are moved into runPlayTool.
    std::filesystem::path outDir = options.outDir;
    Vec2 size{float(options.width), float(options.height)};
    options.game.adOverlay = true;
    return runPlayTool(tool, std::move(options), std::cin, std::cout, std::cerr, [&](ScriptDriver& driver) {
        // A width of 0 stands for no size given, and the device's screen size is used.
        snapshots = std::make_unique<Snapshotter>(size.x > 0 ? size : driver.device().screenSize());
        return [&snapshots, &driver, outDir](const std::vector<std::string>& words) {
            // False tells the caller that this word wasn't handled here; true follows once the
            // picture is written.
            if (words[0] != "snap") return false;
            const std::string& name = snapName(driver, words);
            snapshots->snap(driver.host().engine(), outDir / (name + ".png"), std::cout);
            return true;
        };
    });
}
