// The window's events reaching the game: SDL events pushed into the queue as the system
// would deliver them, taken by the window and played on the real game (headless device).
#include "app/window/GameWindow.h"
#include "app/GameFixture.h"
#include "gameplay/GamePanel.h"

#include <SDL.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace km::test {
namespace {

// Fixture that runs the real game behind a real SDL window. A test queues events with the helpers,
// hands them over with poll(), then advances the game with run() before reading the board, because
// polling by itself plays no frames here.
class GameWindowTest : public GameTest {
protected:
    GameWindowTest() {
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) ADD_FAILURE() << SDL_GetError();
        window = std::make_unique<GameWindow>(GameWindow::DEFAULT_WIDTH, GameWindow::DEFAULT_HEIGHT);
        boot(2);
        run("pref int FisrtTime 1\nstart\nseconds 3");
        SDL_PumpEvents();
        // Left in the queue, a start-up focus event could change the focus state that the focus
        // test counts on.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT); // the window's own start-up events
    }
    // The order matters: members are destroyed only after this body, so without the explicit
    // resets the window and the driver would outlive SDL_Quit().
    ~GameWindowTest() override {
        driver.reset();
        window.reset();
        SDL_Quit();
    }
    Engine& engine() { return driver->host().engine(); }
    bool poll(const GameWindow::Hooks& hooks = {}) { return window->pollEvents(driver->host(), hooks, true); }
    // Window coordinates of a column's launch point (the window shows the whole screen).
    SDL_Point columnInWindow(int column) {
        GamePanel* panel = GamePanel::Existing();
        Vec2 at = panel->gameObject().rect().localToWorld().apply({float(panel->initX[size_t(column)]), 0});
        int w = 0, h = 0;
        SDL_GetWindowSize(window->window(), &w, &h);
        // The launch point is in 1080 x 1920 units with y growing upwards, while window y grows
        // downwards, hence the flip. In a 540 x 960 window, a point at (540, 480) becomes (270,
        // 720).
        return {int(at.x * float(w) / 1080), int((1920 - at.y) * float(h) / 1920)};
    }
    void push(SDL_Event e) {
        e.common.timestamp = SDL_GetTicks();
        SDL_PushEvent(&e);
    }
    void mouse(Uint32 type, SDL_Point p) {
        SDL_Event e{};
        e.type = type;
        e.button.windowID = SDL_GetWindowID(window->window());
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = p.x;
        e.button.y = p.y;
        push(e);
    }
    void key(SDL_Keycode k) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.windowID = SDL_GetWindowID(window->window());
        e.key.keysym.sym = k;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(k);
        push(e);
    }
    void windowEvent(Uint8 what) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = SDL_GetWindowID(window->window());
        e.window.event = what;
        push(e);
    }
    // Zero means an empty cell. Row 6 is the top row, where a shot into an empty column comes to
    // rest.
    int cell(int row, int column) { return driver->state()["board"][row][column]; }

    std::unique_ptr<GameWindow> window;
};

TEST_F(GameWindowTest, MouseTouchAndNumberKeysShootTheColumnUnderThem) {
    mouse(SDL_MOUSEBUTTONDOWN, columnInWindow(3));
    mouse(SDL_MOUSEBUTTONUP, columnInWindow(3));
    ASSERT_TRUE(poll());
    run("frames 1\nsettle");
    EXPECT_NE(cell(6, 3), 0) << "mouse";

    SDL_Point p = columnInWindow(0);
    int w = 0, h = 0;
    SDL_GetWindowSize(window->window(), &w, &h);
    SDL_Event finger{};
    finger.tfinger.fingerId = 7;
    // SDL gives touch positions as fractions of the window from 0 to 1, not as pixels.
    finger.tfinger.x = float(p.x) / float(w);
    finger.tfinger.y = float(p.y) / float(h);
    finger.type = SDL_FINGERDOWN;
    push(finger);
    // The same struct is sent again, so the release carries the same finger id and position as the
    // press.
    finger.type = SDL_FINGERUP;
    push(finger);
    ASSERT_TRUE(poll());
    run("frames 1\nsettle");
    EXPECT_NE(cell(6, 0), 0) << "touch";

    // Number keys count columns from one, so key 5 shoots column index 4.
    key(SDLK_5);
    ASSERT_TRUE(poll());
    run("frames 1\nsettle");
    EXPECT_NE(cell(6, 4), 0) << "key 5";
    // Columns nobody aimed at stay empty, so no event was taken for a neighbouring column.
    EXPECT_EQ(cell(6, 1), 0);
    EXPECT_EQ(cell(6, 2), 0);
}

TEST_F(GameWindowTest, FocusLossSavesTheBoardAndClosingEndsThePolling) {
    run("shoot 1");
    // With the stored board deleted, a non-null map_data below can only come from a new save.
    run("pref del MapData");
    windowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    ASSERT_TRUE(poll());
    EXPECT_FALSE(driver->state()["map_data"].is_null()) << "focus loss saves the board";

    run("pref del MapData");
    windowEvent(SDL_WINDOWEVENT_MINIMIZED); // already unfocused: told once, not again
    ASSERT_TRUE(poll());
    EXPECT_TRUE(driver->state()["map_data"].is_null());
    EXPECT_TRUE(window->minimised());
    windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    windowEvent(SDL_WINDOWEVENT_RESTORED);
    windowEvent(SDL_WINDOWEVENT_MINIMIZED); // focus was back, so this saves again
    ASSERT_TRUE(poll());
    EXPECT_FALSE(driver->state()["map_data"].is_null());

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    push(quit);
    EXPECT_FALSE(poll());
}

} // namespace
} // namespace km::test
