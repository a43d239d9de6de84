// Presses that began before a panel was on screen: the panel does not take them and the board
// does not shoot on their release.
#include "ui/LosePanel.h"
#include "ui/PanelFixture.h"
#include "ui/RedBagPanel.h"

namespace km::test {
namespace {

class PressGateTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        buildBoard();
    }
    Input& input() { return engine->input(); }
    Vec2 centreOf(const View& view, std::string_view name) const {
        return child(view, name).rect().worldPosition();
    }
    // A point over the board's middle column, clear of its blocks.
    Vec2 overBoard() const {
        return board->gameObject().rect().localToWorld().apply({float(board->initX[2]), 0});
    }
    uint64_t frameNow() const { return engine->clock().frameCount; }
};

struct PanelCase {
    const char* panel;
    const char* button;
    // Whether the button's press has had its effect.
    bool (*pressed)(const View&);
};

bool envelopeOpened(const View& v) {
    return v.gameObject().findChild("HasOpen")->activeSelf();
}
bool offerDeclined(const View& v) {
    return !static_cast<const LosePanel&>(v).RebornUI->activeSelf();
}

const PanelCase PANELS[] = {
    {"RedBagPanel", "BtnOpen", envelopeOpened},
    {"LosePanel", "BtnNoThanks", offerDeclined},
};

TEST_F(PressGateTest, APanelTakesOnlyPressesMadeOnceItCouldBeSeen) {
    for (const PanelCase& c : PANELS) {
        SCOPED_TRACE(c.panel);
        if (std::string_view(c.panel) == "LosePanel") fillFromTop(GameConstant::ROW * GameConstant::COLUMN);
        const uint64_t before = frameNow();
        UIManager::Instance().openPanel(c.panel);
        View& panel = *UIManager::Instance().topView();
        frames(2);
        const Vec2 at = centreOf(panel, c.button);
        ASSERT_EQ(reachedAt(panel, c.button), &child(panel, c.button));

        // Made while the frame before the panel was on screen, delivered now.
        input().press(at, before - 1);
        input().release(at);
        frames(1);
        EXPECT_FALSE(c.pressed(panel)) << "a press aimed at what lay beneath";
        EXPECT_EQ(shownBlocks().size(), std::string_view(c.panel) == "LosePanel" ? 35u : 0u)
            << "and nothing beneath took it";

        input().press(at, before);
        input().release(at);
        frames(1);
        EXPECT_TRUE(c.pressed(panel)) << "a press made with the panel on screen";
        UIManager::Instance().closeTopView();
        frames(2);
        ObjectPoolManager::Instance()->UnSpawnAll();
    }
}

TEST_F(PressGateTest, TheBoardShootsOnAReleaseOnlyWhenNoPanelOpenedDuringThePress) {
    // With nothing opening, the tap shoots: the same gesture is what the gate must stop.
    input().press(overBoard());
    frames(3);
    input().release(overBoard());
    frames(1);
    ASSERT_EQ(shownBlocks().size(), 1u);
    frames(120);
    SoundMgr::takePlayedSounds();

    input().press(overBoard());
    frames(3);
    RedBagPanel& panel = open<RedBagPanel>("RedBagPanel");
    frames(3);
    input().release(centreOf(panel, "BtnOpen"));
    frames(1);
    EXPECT_EQ(shownBlocks().size(), 1u) << "no shot under the envelope";
    EXPECT_FALSE(envelopeOpened(panel));
    for (const std::string& s : SoundMgr::takePlayedSounds())
        EXPECT_NE(s, "Shoot");

    // The envelope's next press is its own.
    input().press(centreOf(panel, "BtnOpen"));
    input().release(centreOf(panel, "BtnOpen"));
    frames(1);
    EXPECT_TRUE(envelopeOpened(panel));
}

} // namespace
} // namespace km::test
