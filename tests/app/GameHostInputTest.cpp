// The player's pointer and keys through the host, which every front end hands them to: none
// of it reaches the game under a full-screen ad, and the ad's close takes the close button
// and Back.
#include "app/GameHost.h"

#include "engine/Components.h"
#include "engine/MemoryPrefs.h"
#include "engine/headless/HeadlessDevice.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace km::test {
namespace {

// Puts one button in the middle of a headless screen and plays the ad side itself: tests edit
// screen, and the counters show which input reached the button and which asked the ad to close.
class GameHostInputTest : public ::testing::Test {
protected:
    GameHostInputTest() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korrimo-hostinput-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        GameOptions o;
        o.dataDir = dir;
        o.adOverlay = true;
        GameServices s;
        s.device = std::make_unique<HeadlessDevice>(Vec2{1080, 1920});
        s.prefs = std::make_unique<MemoryPrefs>();
        // Returns a copy on each call, so a change to screen takes effect when the host next asks;
        // the tests run a frame after each change.
        s.adScreen = [this] { return screen; };
        // Counts the request before answering, so a refused close still shows in closes.
        s.adClose = [this] {
            ++closes;
            return screen.canClose;
        };
        host = std::make_unique<GameHost>(o, std::move(s));
        GameObject& canvas = host->engine().createObject("Canvas");
        canvas.rect().sizeDelta = {1080, 1920};
        // Half the canvas size, which puts its centre at {540, 960}, the point the tests tap to
        // hit Target.
        canvas.rect().anchoredPosition = {540, 960};
        canvas.addComponent<HitTester>();
        GameObject& button = canvas.addChild("Target");
        button.rect().sizeDelta = {400, 400};
        button.addComponent<Image>();
        button.addComponent<Button>().onClick.push_back([this] { ++clicks; });
    }
    ~GameHostInputTest() override {
        // The host goes first because it was given the data folder and holds callbacks into this
        // fixture.
        host.reset();
        std::filesystem::remove_all(dir);
    }
    void tap(Vec2 at) {
        host->press(at);
        host->move(at);
        host->release(at);
        host->frame();
    }
    Vec2 closeButton() {
        GameObject* close = host->engine().find("HouseAdClose");
        // A point off the screen: without a close button the tap hits nothing and the count of
        // closes fails, with no null dereference.
        return close ? close->rect().worldPosition() : Vec2{-1, -1};
    }

    std::string dir;
    AdScreen screen;
    int clicks = 0, closes = 0;
    std::unique_ptr<GameHost> host;
};

TEST_F(GameHostInputTest, TheGameTakesNoPointerOrKeyUnderAFullScreenAd) {
    tap({540, 960});
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(host->adCovers());

    screen.fullScreen = "inter";
    screen.secondsLeft = 3;
    host->frame();
    ASSERT_TRUE(host->adOverlay() && host->adOverlay()->cardShown()) << "the host feeds its overlay";
    tap({540, 960});
    EXPECT_EQ(clicks, 1) << "a tap under the card";
    EXPECT_FALSE(host->key(KeyAction::Hammer));
    EXPECT_FALSE(host->key(KeyAction::Shoot, 2));
    EXPECT_EQ(closes, 0) << "only Back and the close button ask the ad to close";
    // Back returns the answer of adClose. canClose is still at its default here, so the key is
    // refused, yet the request is counted.
    EXPECT_FALSE(host->key(KeyAction::Back)) << "refused while the countdown runs";
    EXPECT_EQ(closes, 1);

    screen = {};
    host->frame();
    tap({540, 960});
    EXPECT_EQ(clicks, 2) << "the ad gone, the game takes the pointer again";
}

TEST_F(GameHostInputTest, AReleaseOnTheCardsCloseButtonClosesTheAd) {
    screen.fullScreen = "inter";
    screen.canClose = true;
    host->frame();
    tap({540, 960});
    EXPECT_EQ(closes, 0) << "the middle of the card";
    tap(closeButton());
    EXPECT_EQ(closes, 1);
    // The adClose callback leaves screen unchanged, so the ad is still up and Back asks a second
    // time.
    EXPECT_TRUE(host->key(KeyAction::Back));
    EXPECT_EQ(closes, 2);
    // The first tap was on the centre of Target, so a zero here shows that the card kept it from
    // the button.
    EXPECT_EQ(clicks, 0);
}

} // namespace
} // namespace km::test
