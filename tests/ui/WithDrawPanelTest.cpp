/*
 * Checks the withdraw panel: the balance it shows, the four amount toggles and the messages its
 * buttons answer with. Choosing a toggle records its amount in panel.money, and BtnWithDraw then
 * compares that with the balance to pick one of two toasts. The answers are read through
 * Tips::lastText(), so a test that repeats the click clears it first. No path changes the stored
 * balance.
 */
#include "ui/WithDrawPanel.h"

#include "ui/PanelFixture.h"

namespace km::test {
namespace {

class WithDrawPanelTest : public PanelTest {
protected:
    WithDrawPanel& show() {
        WithDrawPanel& panel = open<WithDrawPanel>("WithDrawPanel");
        frames(2);
        return panel;
    }
    static std::string label(const WithDrawPanel& panel, const std::string& amount) {
        return textOf(panel, "Label" + amount);
    }
    // The label text carries its colour inline, so one comparison covers both amount and colour.
    // Dark marks the chosen toggle, light the others.
    static std::string dark(const std::string& amount) { return "<color=#0d0905>" + amount + "元</color>"; }
    static std::string light(const std::string& amount) { return "<color=#f0e5cf>" + amount + "元</color>"; }
};

TEST_F(WithDrawPanelTest, ShowsTheBalanceWithTwoDecimalsAndYuan) {
    setBalance("3.5");
    WithDrawPanel& panel = show();
    EXPECT_EQ(textOf(panel, "CurrentMoney"), "3.50元");
}

// The shipped list pays out to 100 yuan at most: a stored balance below 0 or past it shows as
// one the game could have written, while the stored text stays.
TEST_F(WithDrawPanelTest, ABalanceTheGameCouldNotHaveWrittenShowsWithinWhatTheListPays) {
    // -50 is raised to 0 and the thirty-digit number is cut to 100. "1e3" shows 0.00 and not 1000
    // or 100, so text with an exponent does not count as an amount.
    for (auto [stored, shown] : {std::pair{"-50", "0.00元"}, std::pair{"1e3", "0.00元"},
                                 std::pair{"123456789012345678901234567890", "100.00元"}}) {
        SCOPED_TRACE(stored);
        setBalance(stored);
        WithDrawPanel& panel = show();
        EXPECT_EQ(textOf(panel, "CurrentMoney"), shown);
        EXPECT_EQ(prefs.getString(DataManager::KEY_MONEY), stored);
        UIManager::Instance().closeTopView();
        frames(2);
    }
}

TEST_F(WithDrawPanelTest, SwitchingAnAmountOnDarkensItLightensTheOtherAndRecordsIt) {
    WithDrawPanel& panel = show();
    for (const char* amount : {"100", "200", "300", "500"})
        EXPECT_EQ(label(panel, amount), light(amount));
    // 0 stands for no amount chosen.
    EXPECT_EQ(panel.money, 0);

    click(panel, "Toggle200");
    EXPECT_EQ(label(panel, "200"), dark("200"));
    EXPECT_EQ(panel.money, 200);

    click(panel, "Toggle500");
    EXPECT_EQ(label(panel, "500"), dark("500"));
    EXPECT_EQ(label(panel, "200"), light("200"));
    EXPECT_EQ(label(panel, "100"), light("100"));
    EXPECT_EQ(panel.money, 500);

    // A second click on the chosen toggle must not switch it off, or money would no longer match a
    // dark label.
    click(panel, "Toggle500"); // the group keeps one switched on
    EXPECT_EQ(label(panel, "500"), dark("500"));
    EXPECT_EQ(panel.money, 500);
    EXPECT_EQ(reachedAt(panel, "Toggle300"), &child(panel, "Toggle300"));
}

// Nothing is ever paid out; the answer is only honest about why.
TEST_F(WithDrawPanelTest, WithdrawSaysShortOnlyWhenTheBalanceDoesNotCoverTheAmount) {
    struct Case {
        const char* balance;
        const char* selected; // toggle suffix, or empty for none
        const char* tip;
    };
    // With nothing chosen even 1000 gets the "short" answer, although it would cover an amount of
    // 0. Otherwise the balance must reach the amount: 199.99 is short of 200, and exactly 200 is
    // not.
    const Case table[] = {
        {"1000", "", "余额不足"},
        {"0", "100", "余额不足"},
        {"199.99", "200", "余额不足"},
        {"200", "200", "当前版本暂不支持提现"},
        {"600", "500", "当前版本暂不支持提现"},
        {"100.5", "100", "当前版本暂不支持提现"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(std::string(c.balance) + " for " + c.selected);
        setBalance(c.balance);
        Tips::forgetLastText();
        WithDrawPanel& panel = show();
        if (*c.selected) click(panel, std::string("Toggle") + c.selected);
        click(panel, "BtnWithDraw");
        EXPECT_EQ(Tips::lastText(), std::optional<std::string>(c.tip));
        // The balance is the same whichever answer was given, and the panel stays open until
        // BtnClose.
        EXPECT_EQ(DataManager::getMoney(), yuan(c.balance));
        EXPECT_EQ(views(), std::vector<std::string>{"WithDrawPanel"});
        click(panel, "BtnClose");
        frames(1);
        EXPECT_TRUE(views().empty());
    }
}

TEST_F(WithDrawPanelTest, HistoryIsAlwaysEmpty) {
    WithDrawPanel& panel = show();
    click(panel, "BtnWithDrawList");
    EXPECT_EQ(Tips::lastText(), std::optional<std::string>("暂无提现记录"));
    EXPECT_EQ(SoundMgr::takePlayedSounds(), std::vector<std::string>{"Click"});
}

} // namespace
} // namespace km::test
