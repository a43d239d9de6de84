#pragma once
// The desktop window: an SDL2 window in portrait, its renderer (vsync when the driver has
// it), the reference screen letterboxed into it, and device events turned into the engine's
// pointer, the desktop keys and the game's focus and quit. The scene is drawn from one
// place, drawScene().
// Cannot: more than one finger at a time (the first finger down is the pointer).
#include "app/window/Letterbox.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;

namespace km {

class Engine;
class GameHost;
class SdlRenderer;

class GameWindow {
public:
    static constexpr int DEFAULT_WIDTH = 540;
    static constexpr int DEFAULT_HEIGHT = 960;
    // Below this the board's numbers and the HUD no longer read.
    static constexpr int MIN_WIDTH = 270;
    static constexpr int MIN_HEIGHT = 480;

    // Needs SDL's video started. Throws std::runtime_error when there is no window or font.
    GameWindow(int width, int height);
    ~GameWindow();
    GameWindow(const GameWindow&) = delete;
    GameWindow& operator=(const GameWindow&) = delete;

    // What the window's events ask of the game, beside the pointer and the keys.
    struct Hooks {
        // Another handler for every event first (the device's audio and controllers).
        std::function<void(const SDL_Event&)> device;
    };
    // Takes every queued event: the pointer and the keys go to the host, which keeps them
    // from the game under a full-screen ad. `interactive` off ignores the pointer, keys and
    // focus (a script drives the game). False once the window has been asked to close.
    bool pollEvents(GameHost& host, const Hooks& hooks, bool interactive);

    // Draws a frame into the back buffer; present() shows it. False when the window already
    // shows this picture (nothing to present). `whole` redraws everything, as a picture to
    // read back needs.
    bool draw(Engine& engine, bool whole = false);
    void present();
    // Writes the last drawn frame, at the window's output size, as PNG. Before present().
    void savePng(const std::filesystem::path& file);

    bool vsync() const { return mVsync; }
    // The display's frame time: 1 / its refresh rate, 1/60 s when it does not say.
    double frameSeconds() const;
    bool minimised() const { return mMinimised; }
    SDL_Window* window() const { return mWindow; }
    SDL_Renderer* renderer() const { return mRenderer; }
    const SdlRenderer& scene() const { return *mScene; }
    // The output size in pixels (high-DPI: more than the window's size in points).
    void outputSize(int& w, int& h) const;

private:
    // Draws the scene over the current target: all of it when `whole` (the target's pixels
    // are not the previous frame's), else at least what changed. False when nothing did.
    bool drawScene(Engine& engine, bool whole);
    Vec2 toScreen(int windowX, int windowY) const;
    Vec2 fingerToScreen(float nx, float ny) const;
    void sendFocus(Engine& engine, bool focused);

    SDL_Window* mWindow = nullptr;
    SDL_Renderer* mRenderer = nullptr;
    SDL_Texture* mTarget = nullptr; // the letterboxed picture when it does not fill the window
    int mTargetW = 0, mTargetH = 0;
    std::unique_ptr<SdlRenderer> mScene;
    int mAtlasSize = 0; // the glyph atlas's side, chosen for the picture's height
    bool mVsync = false;
    bool mKeepsPixels = false; // the window's pixels survive a present (software renderer)
    bool mStale = true;        // the window's pixels are not the last frame's
    int mOutW = 0, mOutH = 0;
    bool mMinimised = false;
    bool mFocused = true;
    bool mMouseDown = false;
    long long mFinger = -1; // the finger that is the pointer, or -1
};

} // namespace km
