#include "UiFixture.h"
#include "economy/DataManager.h"
#include "gameplay/BlockDataManager.h"
#include "gameplay/GameManager.h"
#include "ui/MainCoin.h"
#include "ui/MainItem.h"
#include "ui/MainMoney.h"
#include "ui/MainScore.h"
#include "ui/ReserveBlock.h"
#include "ui/StaticBlock.h"

namespace km::test {
namespace {

class HudWidgetTest : public UiTest {
protected:
    // A widget on an object with a "Value" text child (and "Best" for the score).
    template <class W> W& widget(const std::string& type, const std::string& fields) {
        GameObject* o = UiAssets::instantiateText(R"({"name": "Widget", "components": [{"type": ")" + type +
                                                      R"(", "fields": )" + fields + R"(}],
                "children": [{"name": "Value", "components": [{"type": "Text"}]},
                             {"name": "Best", "components": [{"type": "Text"}]}]})",
                                                  canvas);
        return *o->getComponent<W>();
    }
    static std::string value(Behaviour& w) {
        return w.gameObject().findChild("Value")->getComponent<Text>()->text;
    }
    static std::string best(Behaviour& w) {
        return w.gameObject().findChild("Best")->getComponent<Text>()->text;
    }
};

TEST_F(HudWidgetTest, CoinWidgetFollowsTheBusWhileItLivesAndNotAfter) {
    prefs.setInt(DataManager::KEY_COIN, 30);
    auto& coin = widget<MainCoin>("MainCoin", R"({"mCoinValue": "Value"})");
    Text* shown = coin.mCoinValue;
    EXPECT_EQ(shown->text, "30");
    DataManager::addCoin(12);
    EXPECT_EQ(shown->text, "42");

    coin.gameObject().destroy();
    frames(1);
    EXPECT_EQ(EventBus::Instance().listenerCount(EventName::COIN_CHANGE), 0u);
    EXPECT_NO_THROW(DataManager::addCoin(5));
    EXPECT_EQ(DataManager::getCoin(), 47);
}

TEST_F(HudWidgetTest, ItemWidgetShowsOnlyItsOwnItem) {
    prefs.setInt(DataManager::KEY_HAMMER, 4);
    prefs.setInt(DataManager::KEY_HAND, 7);
    auto& hand = widget<MainItem>("MainItem", R"({"mItemValue": "Value", "mEvent": "HAND_CHANGE"})");
    auto& hammer = widget<MainItem>("MainItem", R"({"mItemValue": "Value", "mEvent": 3})");
    EXPECT_EQ(hand.mEvent, EventName::HAND_CHANGE);
    EXPECT_EQ(value(hand), "7");
    EXPECT_EQ(value(hammer), "4");
    DataManager::addItem(2, EventName::HAMMER_CHANGE);
    EXPECT_EQ(value(hand), "7");
    EXPECT_EQ(value(hammer), "6");
    DataManager::addItem(-1, EventName::HAND_CHANGE);
    EXPECT_EQ(value(hand), "6");
}

TEST_F(HudWidgetTest, MoneyShowsExactlyTwoDecimals) {
    auto& money = widget<MainMoney>("MainMoney", R"({"mMoneyValue": "Value"})");
    EXPECT_EQ(value(money), "0.00");
    struct Case {
        const char* stored;
        const char* shown;
    };
    for (Case c : {Case{"3.5", "3.50"}, Case{"7", "7.00"}, Case{"0.125", "0.13"}, Case{"12.35", "12.35"}}) {
        prefs.setString(DataManager::KEY_MONEY, "0");
        DataManager::addMoney(Money::parse(c.stored).value());
        EXPECT_EQ(value(money), c.shown) << c.stored;
    }
}

TEST_F(HudWidgetTest, MoneyClickOpensTheWithdrawPanel) {
    makeSoundMgr();
    auto& money = widget<MainMoney>("MainMoney", R"({"mMoneyValue": "Value"})");
    Input::click(money.gameObject());
    EXPECT_EQ(UIManager::Instance().viewNames(), std::vector<std::string>{"WithDrawPanel"});
}

TEST_F(HudWidgetTest, ScoreWidgetDrawsBothAtCreationAndFollowsEach) {
    prefs.setInt(DataManager::KEY_HIGH_SCORE, 90);
    prefs.setInt(DataManager::KEY_CURRENT_SCORE, 20);
    auto& score = widget<MainScore>("MainScore", R"({"mHighScore": "Best", "mCurrentScore": "Value"})");
    EXPECT_EQ(best(score), "90");
    EXPECT_EQ(value(score), "20");
    DataManager::addCurrentScore(80);
    EXPECT_EQ(value(score), "100");
    EXPECT_EQ(best(score), "90");
    DataManager::setHighScore(100);
    EXPECT_EQ(best(score), "100");
    DataManager::resetCurrentScore();
    EXPECT_EQ(value(score), "0");
}

class BlockPreviewTest : public HudWidgetTest {
protected:
    BlockPreviewTest() {
        gm = GameManager::Instance();
        gm->setEnabled(false);
    }
    // The background image on the widget's own object, the number on a child "Num".
    template <class W> W& preview(const std::string& type) {
        GameObject* o = UiAssets::instantiateText(R"({"name": "Preview",
            "components": [{"type": "Image", "color": "#123456"}, {"type": ")" +
                                                      type +
                                                      R"(", "fields": {"mBcImage": ".", "mNum": "Num"}}],
            "children": [{"name": "Num", "components": [{"type": "Text", "text": "?"}]}]})",
                                                  canvas);
        return *o->getComponent<W>();
    }
    static Text& number(BlockPreview& p) { return *p.mNum->getComponent<Text>(); }
    GameManager* gm = nullptr;
};

TEST_F(BlockPreviewTest, APreviewMadeBeforeAnyBlockWaitsForTheFirstPost) {
    auto& ready = preview<StaticBlock>("StaticBlock");
    EXPECT_EQ(number(ready).text, "?");
    gm->createNextNum();
    const BlockTemplate& shownBlock = *gm->ReadyBlock();
    EXPECT_EQ(number(ready).text, std::to_string(shownBlock.Content));
    Color bg;
    ASSERT_TRUE(Color::parseHtml("#" + shownBlock.BgColor, bg));
    Color fg;
    ASSERT_TRUE(Color::parseHtml("#" + shownBlock.TextColor, fg));
    EXPECT_EQ(ready.mBcImage->color, bg);
    EXPECT_EQ(number(ready).color, fg);
}

TEST_F(BlockPreviewTest, APreviewMadeAfterTheDrawShowsItsBlockAtOnceAndFollowsItsOwnEvent) {
    gm->createNextNum();
    gm->createNextNum();
    GameObject* o = UiAssets::instantiateText(R"({"name": "Previews", "children": [
        {"name": "Ready", "components": [{"type": "Image"}, {"type": "StaticBlock", "fields": {"mBcImage": "Ready", "mNum": "Ready/N"}}],
         "children": [{"name": "N", "components": [{"type": "Text"}]}]},
        {"name": "Next", "components": [{"type": "Image"}, {"type": "ReserveBlock", "fields": {"mBcImage": "Next", "mNum": "Next/N"}}],
         "children": [{"name": "N", "components": [{"type": "Text"}]}]}]})",
                                              canvas);
    auto numberOf = [&](const char* path) { return o->findPath(path)->getComponent<Text>()->text; };
    EXPECT_EQ(numberOf("Ready/N"), std::to_string(gm->ReadyBlock()->Content));
    EXPECT_EQ(numberOf("Next/N"), std::to_string(gm->ReserveBlock()->Content));

    auto eight = BlockDataManager::getModelByNum(8);
    auto sixtyFour = BlockDataManager::getModelByNum(64);
    ASSERT_TRUE(eight && sixtyFour);
    EventBus::Instance().PostEvent<BlockTemplate>(EventName::BLOCK_RESERVE, *sixtyFour);
    EXPECT_EQ(numberOf("Next/N"), "64");
    EXPECT_EQ(numberOf("Ready/N"), std::to_string(gm->ReadyBlock()->Content));
    EventBus::Instance().PostEvent<BlockTemplate>(EventName::BLOCK_READY, *eight);
    EXPECT_EQ(numberOf("Ready/N"), "8");
}

TEST_F(BlockPreviewTest, AColourThatDoesNotParseKeepsTheColourShown) {
    auto& next = preview<ReserveBlock>("ReserveBlock");
    const Color before = next.mBcImage->color;
    const Color textBefore = number(next).color;
    BlockTemplate odd;
    odd.Content = 32;
    odd.BgColor = "zz";
    odd.TextColor = "";
    EventBus::Instance().PostEvent<BlockTemplate>(EventName::BLOCK_RESERVE, odd);
    EXPECT_EQ(next.mBcImage->color, before);
    EXPECT_EQ(number(next).color, textBefore);
    EXPECT_EQ(number(next).text, "32");
}

TEST_F(BlockPreviewTest, DestroyedPreviewsLeaveTheBus) {
    auto& ready = preview<StaticBlock>("StaticBlock");
    auto& next = preview<ReserveBlock>("ReserveBlock");
    EXPECT_EQ(EventBus::Instance().listenerCount(EventName::BLOCK_READY), 1u);
    ready.gameObject().destroy();
    next.gameObject().destroy();
    frames(1);
    EXPECT_EQ(EventBus::Instance().listenerCount(EventName::BLOCK_READY), 0u);
    EXPECT_EQ(EventBus::Instance().listenerCount(EventName::BLOCK_RESERVE), 0u);
    EXPECT_NO_THROW(gm->createNextNum());
}

} // namespace
} // namespace km::test
