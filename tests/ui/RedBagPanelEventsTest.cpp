// The red envelope's events when its opening is behind a rewarded video.
#include "analytics/RecordingAnalytics.h"
#include "ui/PanelFixture.h"
#include "ui/RedBagPanel.h"

namespace km::test {
namespace {

using Events = std::vector<std::string>;

class RedBagPanelEventsTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        twoTierList();
        launchAds();
    }
    // Settles before reading, then keeps only the track calls named red_* and money_get, which
    // gets the text of its first property appended, as in "money_get 0.3". The recorder is cleared
    // on the way out, so each call returns just what came since the previous one.
    Events sent() {
        settle();
        Events out;
        for (const auto& c : analytics.calls())
            if (c.op == "track" && c.name.rfind("red_", 0) == 0)
                out.push_back(c.name);
            else if (c.op == "track" && c.name == "money_get")
                out.push_back(c.name + " " + StatisticManager::textOf(c.properties->at(0).second));
        analytics.clear();
        return out;
    }
    RecordingAnalytics analytics;
};

TEST_F(RedBagPanelEventsTest, AVideoEnvelopeReportsItsCloseBeforeTheCredit) {
    setBalance("0.9");
    ready(PLACEMENT_B);
    RedBagPanel& panel = open<RedBagPanel>("RedBagPanel");
    frames(2);
    EXPECT_EQ(sent(), Events{"red_cash_dialog_show"});
    click(panel, "BtnOpen");
    EXPECT_EQ(sent(), Events{"red_cash_dialog_click_open"}) << "not the first envelope";
    ASSERT_TRUE(sdk.close());
    EXPECT_EQ(sent(), (Events{"red_cash_dialog_rv_show", "money_get 0.3"}));

    click(panel, "BtnContinue");
    frames(1);
    RedBagPanel& again = open<RedBagPanel>("RedBagPanel");
    // At 60 frames a second the 2 s wait for BtnClose ends around frame 120, so 122 frames put the
    // click past it.
    frames(122);
    click(again, "BtnClose");
    EXPECT_EQ(sent(), (Events{"red_cash_dialog_show", "red_cash_dialog_click_giveup"}));
}

} // namespace
} // namespace km::test
