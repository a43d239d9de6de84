// The house ads drawn as scene objects, fed the ad SDK's state frame by frame.
#include "app/AdOverlay.h"
#include "GameFixture.h"

#include "engine/Components.h"
#include "engine/Engine.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace km::test {
namespace {

// Boots the game and builds the overlay in that same engine, so its objects can be found by name
// next to the game's own.
class AdOverlayTest : public GameTest {
protected:
    AdOverlayTest() {
        boot(0);
        run("start");
        overlay = std::make_unique<AdOverlay>(driver->host().engine());
    }
    // The overlay draws into the engine the base fixture owns, so it is released before that
    // engine goes.
    ~AdOverlayTest() override { overlay.reset(); }
    GameObject* find(const char* name) { return driver->host().engine().find(name); } // active ones only
    bool shown(const char* name) { return find(name) != nullptr; }
    // The object must be active and carry a Text; neither result is checked for null.
    std::string text(const char* name) { return find(name)->getComponent<Text>()->text; }
    // The title is built from the placement but differs from it, so a test can tell which of the
    // two is drawn.
    static AdScreen card(const char* placement, double left, bool canClose) {
        AdScreen s;
        s.fullScreen = placement;
        s.title = std::string("title of ") + placement;
        s.secondsLeft = left;
        s.canClose = canClose;
        return s;
    }

    std::unique_ptr<AdOverlay> overlay;
};

TEST_F(AdOverlayTest, CardCountsDownThenOffersItsCloseButton) {
    overlay->update({});
    EXPECT_FALSE(overlay->cardShown());
    EXPECT_FALSE(overlay->bannerShown());

    overlay->update(card("p1", 5, false));
    ASSERT_TRUE(shown("HouseAdCard"));
    EXPECT_TRUE(shown("HouseAdCountdown"));
    EXPECT_FALSE(shown("HouseAdClose"));
    EXPECT_EQ(text("HouseAdSeconds"), "5");
    EXPECT_EQ(text("HouseAdCreative"), "title of p1"); // the creative's, never the placement id
    // Kept across the updates below, so the later checks also rely on the overlay reusing this
    // image for the next card.
    Image* fill = find("HouseAdCountdownFill")->getComponent<Image>();
    EXPECT_FLOAT_EQ(fill->fillAmount, 1);

    // The bar is measured against the first time seen for the card: 2.2 / 5 = 0.44, while the
    // label rounds 2.2 up to 3.
    overlay->update(card("p1", 2.2, false));
    EXPECT_EQ(text("HouseAdSeconds"), "3"); // whole seconds, rounded up
    EXPECT_NEAR(fill->fillAmount, 0.44f, 1e-5);

    overlay->update(card("p1", 0, true));
    GameObject* close = find("HouseAdClose");
    ASSERT_NE(close, nullptr);
    EXPECT_FALSE(shown("HouseAdCountdown"));
    Vec2 centre = close->rect().worldPosition();
    EXPECT_TRUE(overlay->closeHit(centre));
    EXPECT_FALSE(overlay->closeHit({540, 960})); // the middle of the card
    // The same height but 100 units to the right, which has to lie outside the button.
    EXPECT_FALSE(overlay->closeHit(centre + Vec2{100, 0}));

    // A new card starts its own countdown; while it counts, the close button takes nothing.
    overlay->update(card("p2", 3, false));
    // 3 of 3 seconds gives a full bar; had the 5 seconds of the first card been kept, it would
    // read 0.6.
    EXPECT_FLOAT_EQ(fill->fillAmount, 1);
    EXPECT_FALSE(overlay->closeHit(centre));
    overlay->update({});
    EXPECT_FALSE(overlay->cardShown());
    EXPECT_FALSE(overlay->closeHit(centre));
}

TEST_F(AdOverlayTest, BannerSitsAlongTheBottomAtTheHeightAskedFor) {
    AdScreen s;
    s.banner = "b";
    s.bannerHeight = 150;
    overlay->update(s);
    ASSERT_TRUE(overlay->bannerShown());
    GameObject* banner = find("HouseAdBanner");
    // Opposite corners of the banner in world units. The bottom edge is y = 0 and y grows upwards,
    // so the top edge equals the requested height of 150.
    Vec2 min = banner->rect().localToWorld().apply(banner->rect().rectMin());
    Vec2 max = banner->rect().localToWorld().apply(banner->rect().rectMin() + banner->rect().size());
    EXPECT_NEAR(min.x, 0, 0.01);
    EXPECT_NEAR(min.y, 0, 0.01);
    EXPECT_NEAR(max.x, 1080, 0.01);
    EXPECT_NEAR(max.y, 150, 0.01);
    // The height stays at 150: an empty banner id alone has to hide it.
    s.banner.clear();
    overlay->update(s);
    EXPECT_FALSE(overlay->bannerShown());
}

TEST_F(AdOverlayTest, TheBannerCoversNothingThePlayerUsesOnTheGameScreen) {
    driver->execute("seconds 3"); // past the loading screen
    AdScreen s;
    s.banner = "b"; // at the height the game asks for
    overlay->update(s);
    GameObject* banner = find("HouseAdBanner");
    ASSERT_NE(banner, nullptr);
    const float top = banner->rect().localToWorld().apply(banner->rect().rectMin() + banner->rect().size()).y;
    // Transforms two opposite corners and takes the lower one, since a mirrored or half-turned
    // object has its rectMin on top.
    auto bottomOf = [](const GameObject& o) {
        Affine m = o.rect().localToWorld();
        Vec2 min = o.rect().rectMin(), size = o.rect().size();
        return std::min(m.apply(min).y, m.apply(min + size).y);
    };
    // Three states of the screen: as it opens, after the hammer button, and after the hammer is
    // closed again and the hand button tapped. The 40 frames let each change play out before
    // anything is measured.
    for (const char* step :
         {"frames 1", "tap BtnHammer\nframes 40", "tap BtnCloseHammer\nframes 40\ntap BtnHand\nframes 40"}) {
        SCOPED_TRACE(step);
        // The driver takes one command at a time, so a step such as "tap BtnHammer\nframes 40" is
        // split into two.
        std::istringstream lines(step);
        for (std::string line; std::getline(lines, line);)
            driver->execute(line);
        GameObject* screen = find("GameScenes");
        ASSERT_NE(screen, nullptr);
        std::vector<Button*> buttons;
        screen->getComponentsInChildren(buttons, false);
        std::vector<Text*> texts;
        screen->getComponentsInChildren(texts, false);
        // With no buttons found, the loop below would pass without checking anything.
        ASSERT_FALSE(buttons.empty());
        // Half a unit of overlap is tolerated: with the banner's top at 150, a bottom edge at
        // 149.5 still passes.
        for (Button* b : buttons)
            EXPECT_GE(bottomOf(b->gameObject()), top - 0.5f) << b->gameObject().name();
        for (Text* t : texts)
            EXPECT_GE(bottomOf(t->gameObject()), top - 0.5f) << t->gameObject().name();
    }
}

} // namespace
} // namespace km::test
