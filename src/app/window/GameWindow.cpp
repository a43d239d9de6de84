#include "app/window/GameWindow.h"

#include "app/GameHost.h"
#include "app/KeyActions.h"
#include "engine/Engine.h"
#include "engine/Input.h"
#include "engine/sdl/PngFile.h"
#include "engine/sdl/SdlRenderer.h"
#include "platform/log.h"

#include <SDL.h>

#include <algorithm>
#include <stdexcept>

namespace km {

GameWindow::GameWindow(int width, int height) {
    // Touch arrives as finger events only; SDL would also send each as a mouse event.
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    mWindow = SDL_CreateWindow("Korrimo Merge", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!mWindow) throw std::runtime_error(std::string("no window: ") + SDL_GetError());
    SDL_SetWindowMinimumSize(mWindow, MIN_WIDTH, MIN_HEIGHT);
    mRenderer = SDL_CreateRenderer(mWindow, -1, SDL_RENDERER_PRESENTVSYNC);
    if (mRenderer) {
        SDL_RendererInfo info{};
        mVsync = SDL_GetRendererInfo(mRenderer, &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC);
    } else {
        mRenderer = SDL_CreateRenderer(mWindow, -1, 0);
    }
    if (!mRenderer) throw std::runtime_error(std::string("no renderer: ") + SDL_GetError());
    SDL_RendererInfo info{};
    mKeepsPixels =
        SDL_GetRendererInfo(mRenderer, &info) == 0 && info.name && std::string(info.name) == "software";
    int outW = 0, outH = 0;
    outputSize(outW, outH);
    mAtlasSize = atlasSizeFor(letterboxFor(outW, outH).h);
    mScene = std::make_unique<SdlRenderer>(mRenderer, mAtlasSize);
    if (!mScene->scene().atlas().hasFont())
        throw std::runtime_error("no game font (Fonts/Game.otf) under the asset roots; build korrimo_assets");
}

GameWindow::~GameWindow() {
    // The scene was built on mRenderer and mTarget belongs to it, so both go first. SDL frees a
    // renderer's remaining textures along with it, and destroying mTarget afterwards would use a
    // dead pointer.
    mScene.reset();
    if (mTarget) SDL_DestroyTexture(mTarget);
    if (mRenderer) SDL_DestroyRenderer(mRenderer);
    if (mWindow) SDL_DestroyWindow(mWindow);
}

double GameWindow::frameSeconds() const {
    SDL_DisplayMode mode{};
    int index = SDL_GetWindowDisplayIndex(mWindow);
    // A refresh rate of 0 means SDL does not know it; that and anything under 24 falls through to
    // 1/60 s. 144 Hz gives about 6.9 ms.
    if (index >= 0 && SDL_GetCurrentDisplayMode(index, &mode) == 0 && mode.refresh_rate >= 24)
        return 1.0 / mode.refresh_rate;
    return 1.0 / 60.0;
}

void GameWindow::outputSize(int& w, int& h) const {
    // Zeros on failure make letterboxFor() return an empty box, so draw() gives up and the pointer
    // maps to {0, 0}.
    if (SDL_GetRendererOutputSize(mRenderer, &w, &h) != 0) w = h = 0;
}

bool GameWindow::drawScene(Engine& engine, bool whole) {
    // The one place the scene is drawn. On a target that still holds the last frame only
    // the region that changed is drawn again, and nothing at all when nothing changed.
    if (!whole) return mScene->drawChanged(engine);
    SDL_SetRenderDrawColor(mRenderer, 0, 0, 0, 255);
    SDL_RenderClear(mRenderer);
    mScene->draw(engine);
    return true;
}

bool GameWindow::draw(Engine& engine, bool whole) {
    int outW = 0, outH = 0;
    outputSize(outW, outH);
    // The caller's `whole` is folded into mStale, so a request made while there is no room for a
    // picture survives the early return below and is met by the next frame that draws.
    if (outW != mOutW || outH != mOutH || whole) mStale = true;
    mOutW = outW;
    mOutH = outH;
    Letterbox box = letterboxFor(outW, outH);
    SDL_SetRenderTarget(mRenderer, nullptr);
    if (box.w <= 0 || box.h <= 0) return false;
    // The side changes only when the height crosses a step: 960 pixels needs 512, 961 already
    // needs 1024. The new scene has drawn nothing yet, hence the full redraw.
    if (int side = atlasSizeFor(box.h); side != mAtlasSize) {
        // A bigger picture needs a bigger atlas (and a smaller one gives the memory back).
        mScene = std::make_unique<SdlRenderer>(mRenderer, side);
        mAtlasSize = side;
        mStale = true;
    }
    whole = mStale;
    mStale = false;
    // The software renderer's window keeps its pixels from frame to frame, so a picture that
    // fills it is drawn there directly and only what changed needs drawing. Any other
    // picture is drawn into a texture of its own size, which keeps its pixels everywhere,
    // and copied between the bars.
    if (mKeepsPixels && box.full(outW, outH)) return drawScene(engine, whole);
    // Compared with the picture's size, not the window's: at 1000 x 960 the picture is 540 x 960
    // at x = 230, and a wider window only moves the bars. A failed creation leaves mTarget null,
    // so the next draw tries again.
    if (!mTarget || mTargetW != box.w || mTargetH != box.h) {
        if (mTarget) SDL_DestroyTexture(mTarget);
        mTarget =
            SDL_CreateTexture(mRenderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, box.w, box.h);
        mTargetW = box.w;
        mTargetH = box.h;
        whole = true;
        if (!mTarget) {
            Log::error(std::string("no letterbox texture: ") + SDL_GetError());
            return false;
        }
    }
    SDL_SetRenderTarget(mRenderer, mTarget);
    bool changed = drawScene(engine, whole);
    SDL_SetRenderTarget(mRenderer, nullptr);
    // Nothing new in the texture means the window already shows this picture, so the copy and the
    // present are both skipped.
    if (!changed && !whole) return false;
    // The whole window is cleared because a presented back buffer's contents are undefined; the
    // black left around the copy is the bars.
    SDL_SetRenderDrawColor(mRenderer, 0, 0, 0, 255);
    SDL_RenderClear(mRenderer);
    SDL_Rect to{box.x, box.y, box.w, box.h};
    SDL_RenderCopy(mRenderer, mTarget, nullptr, &to);
    return true;
}

void GameWindow::present() {
    SDL_RenderPresent(mRenderer);
}

void GameWindow::savePng(const std::filesystem::path& file) {
    int w = 0, h = 0;
    outputSize(w, h);
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) throw std::runtime_error(std::string("no surface: ") + SDL_GetError());
    bool ok = SDL_RenderReadPixels(mRenderer, nullptr, SDL_PIXELFORMAT_ARGB8888, surface->pixels,
                                   surface->pitch) == 0;
    std::string error = ok ? "" : std::string("cannot read the window back: ") + SDL_GetError();
    try {
        if (ok) writePng(surface, file);
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    SDL_FreeSurface(surface);
    if (!error.empty()) throw std::runtime_error(error);
}

// In a 540 x 960 window with a 1080 x 1920 output, the point (270, 240) is pixel (540, 480) and
// reference position (540, 1440), as y is counted from the bottom. A point on a bar maps outside
// the reference screen.
Vec2 GameWindow::toScreen(int windowX, int windowY) const {
    int winW = 0, winH = 0, outW = 0, outH = 0;
    SDL_GetWindowSize(mWindow, &winW, &winH);
    outputSize(outW, outH);
    if (winW <= 0 || winH <= 0) return {0, 0};
    // Points to pixels: a high-DPI window has more pixels than points.
    float px = float(windowX) * float(outW) / float(winW), py = float(windowY) * float(outH) / float(winH);
    return letterboxFor(outW, outH).toScreen(px, py);
}

// SDL gives fingers as 0..1 across the window, so they scale straight to output pixels without the
// window's size in points.
Vec2 GameWindow::fingerToScreen(float nx, float ny) const {
    int outW = 0, outH = 0;
    outputSize(outW, outH);
    return letterboxFor(outW, outH).toScreen(nx * float(outW), ny * float(outH));
}

// A key's name as the DOM's KeyboardEvent.code gives it, which the game's key table uses:
// by its place, whatever the layout prints on it. Empty for keys the names below leave out.
static std::string codeOf(SDL_Scancode s) {
    if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z)
        return std::string("Key") + char('A' + (s - SDL_SCANCODE_A));
    if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_9)
        return std::string("Digit") + char('1' + (s - SDL_SCANCODE_1));
    if (s >= SDL_SCANCODE_KP_1 && s <= SDL_SCANCODE_KP_9)
        return std::string("Numpad") + char('1' + (s - SDL_SCANCODE_KP_1));
    switch (s) {
    case SDL_SCANCODE_0:
        return "Digit0";
    case SDL_SCANCODE_KP_0:
        return "Numpad0";
    case SDL_SCANCODE_RETURN:
        return "Enter";
    case SDL_SCANCODE_KP_ENTER:
        return "NumpadEnter";
    case SDL_SCANCODE_SPACE:
        return "Space";
    case SDL_SCANCODE_ESCAPE:
        return "Escape";
    case SDL_SCANCODE_AC_BACK:
        return "BrowserBack";
    default:
        return "";
    }
}

// Passes on changes only: when minimising is followed by a focus loss, the engine hears of one
// loss. mFocused starts true, so a first focus gain sends nothing.
void GameWindow::sendFocus(Engine& engine, bool focused) {
    if (focused == mFocused) return;
    mFocused = focused;
    engine.sendFocus(focused);
}

bool GameWindow::pollEvents(GameHost& host, const Hooks& hooks, bool interactive) {
    Engine& engine = host.engine();
    bool open = true;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (hooks.device) hooks.device(e);
        if (e.type == SDL_QUIT) {
            open = false;
            continue;
        }
        if (e.type == SDL_RENDER_TARGETS_RESET || e.type == SDL_RENDER_DEVICE_RESET) {
            // The driver lost what render targets held: the letterbox picture and the layer.
            mStale = true;
            mScene->dropLayer();
            continue;
        }
        if (e.type == SDL_WINDOWEVENT) {
            switch (e.window.event) {
            case SDL_WINDOWEVENT_MINIMIZED:
            case SDL_WINDOWEVENT_HIDDEN:
                mMinimised = true;
                if (interactive) sendFocus(engine, false);
                break;
            case SDL_WINDOWEVENT_RESTORED:
            case SDL_WINDOWEVENT_SHOWN:
            case SDL_WINDOWEVENT_MAXIMIZED:
                mMinimised = false;
                mStale = true;
                break;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                // A window manager may ignore the minimum the window asks for.
                if (e.window.data1 < MIN_WIDTH || e.window.data2 < MIN_HEIGHT)
                    SDL_SetWindowSize(mWindow, std::max(int(e.window.data1), MIN_WIDTH),
                                      std::max(int(e.window.data2), MIN_HEIGHT));
                mStale = true;
                break;
            case SDL_WINDOWEVENT_EXPOSED:
                mStale = true; // the system may have lost what the window showed
                break;
            case SDL_WINDOWEVENT_FOCUS_LOST:
                if (interactive) sendFocus(engine, false);
                break;
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                if (interactive) sendFocus(engine, true);
                break;
            default:
                break;
            }
            continue;
        }
        if (!interactive) continue;
        // Events are polled while the last frame may still be on its way to the screen: a
        // press is taken as made while the one before it showed.
        const uint64_t stepped = engine.clock().frameCount;
        const uint64_t seen = stepped > 0 ? stepped - 1 : 0;
        switch (e.type) {
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT || mFinger >= 0)
                break;
            mMouseDown = true;
            host.press(toScreen(e.button.x, e.button.y), seen);
            break;
        case SDL_MOUSEMOTION:
            if (e.motion.which == SDL_TOUCH_MOUSEID || !mMouseDown) break;
            host.move(toScreen(e.motion.x, e.motion.y));
            break;
        case SDL_MOUSEBUTTONUP:
            if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT || !mMouseDown)
                break;
            mMouseDown = false;
            host.release(toScreen(e.button.x, e.button.y));
            break;
        case SDL_FINGERDOWN:
            if (mFinger >= 0 || mMouseDown) break;
            mFinger = (long long)e.tfinger.fingerId;
            host.press(fingerToScreen(e.tfinger.x, e.tfinger.y), seen);
            break;
        case SDL_FINGERMOTION:
            if ((long long)e.tfinger.fingerId != mFinger) break;
            host.move(fingerToScreen(e.tfinger.x, e.tfinger.y));
            break;
        case SDL_FINGERUP:
            if ((long long)e.tfinger.fingerId != mFinger) break;
            mFinger = -1;
            host.release(fingerToScreen(e.tfinger.x, e.tfinger.y));
            break;
        case SDL_KEYDOWN:
            if (e.key.repeat) break;
            if (const KeyBinding* key = keyBinding(codeOf(e.key.keysym.scancode)))
                host.key(key->action, key->column);
            break;
        default:
            break;
        }
    }
    return open;
}

} // namespace km
