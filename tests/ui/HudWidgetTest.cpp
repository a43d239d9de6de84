/*
 * Checks the widgets that show coins, items, money, scores and upcoming blocks. A test puts rows
 * in the preference store or draws blocks, builds a widget from a JSON text, and reads the text
 * children it has filled in. It then changes a value through DataManager or GameManager, or posts
 * on the event bus directly, and reads the same children again. The order matters: widgets draw
 * while they are being created, so stored rows must be in place first. Destroyed widgets are given
 * one frame before the bus is checked for leftover listeners.
 */
#include "UiFixture.h"
#include "economy/DataManager.h"
#include "economy/RewardManager.h"
#include "gameplay/BlockDataManager.h"
#include "gameplay/GameManager.h"
#include "ui/MainCoin.h"
#include "ui/MainItem.h"
#include "ui/MainMoney.h"
#include "ui/MainScore.h"
#include "ui/ReserveBlock.h"
#include "ui/ShownValue.h"
#include "ui/StaticBlock.h"

namespace km::test {
namespace {

class HudWidgetTest : public UiTest {
protected:
    // A widget on an object with a "Value" text child (and "Best" for the score).
    template <class W> W& widget(const std::string& type, const std::string& fields) {
        // The type string must name the class W, because the component is looked up by W and
        // dereferenced unchecked. The fields text is pasted in as a JSON object, and its values
        // name the children to bind, such as Value. No frame has to pass before the widget shows
        // its number.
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
    // Taken while the widget lives; after the destroy below, the test looks at the bus and the
    // store and no longer at this pointer.
    Text* shown = coin.mCoinValue;
    EXPECT_EQ(shown->text, "30");
    DataManager::addCoin(12);
    EXPECT_EQ(shown->text, "42");

    coin.gameObject().destroy();
    // Destruction is given a frame to finish before the listeners are counted.
    frames(1);
    EXPECT_EQ(EventBus::Instance().listenerCount(EventName::COIN_CHANGE), 0u);
    // With no widget left, the post must reach nobody while the store still changes: 30 + 12 + 5
    // gives 47.
    EXPECT_NO_THROW(DataManager::addCoin(5));
    EXPECT_EQ(DataManager::getCoin(), 47);
}

TEST_F(HudWidgetTest, ItemWidgetShowsOnlyItsOwnItem) {
    prefs.setInt(DataManager::KEY_HAMMER, 4);
    prefs.setInt(DataManager::KEY_HAND, 7);
    auto& hand = widget<MainItem>("MainItem", R"({"mItemValue": "Value", "mEvent": "HAND_CHANGE"})");
    // The event can be given by name or by number. Here 3 has to land on the hammer event, since
    // the widget is expected to show the hammer row's 4 and not the hand's 7.
    auto& hammer = widget<MainItem>("MainItem", R"({"mItemValue": "Value", "mEvent": 3})");
    EXPECT_EQ(hand.mEvent, EventName::HAND_CHANGE);
    EXPECT_EQ(value(hand), "7");
    EXPECT_EQ(value(hammer), "4");
    // Adding 2 hammers turns 4 into 6 and must leave the hand widget at 7; the later -1 takes the
    // hand from 7 to 6.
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
    // A half in the third decimal goes up, so 0.125 shows as 0.13, and short amounts are padded,
    // so 7 shows as 7.00.
    for (Case c : {Case{"3.5", "3.50"}, Case{"7", "7.00"}, Case{"0.125", "0.13"}, Case{"12.35", "12.35"}}) {
        // Back to zero each round, so that the sum after addMoney is the case's own amount and not
        // a running total.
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
    // 20 + 80 makes 100, which passes the best score of 90, yet the best text stays: it moves when
    // setHighScore is called, not when the current score overtakes it.
    DataManager::addCurrentScore(80);
    EXPECT_EQ(value(score), "100");
    EXPECT_EQ(best(score), "90");
    DataManager::setHighScore(100);
    EXPECT_EQ(best(score), "100");
    DataManager::resetCurrentScore();
    EXPECT_EQ(value(score), "0");
}

// Rows the game could not have written: the widget shows one it could have, the store and
// what the economy reads stay as they are, and each key is logged once.
TEST_F(HudWidgetTest, StoredValuesTheGameCouldNotHaveWrittenShowAsOnesItCould) {
    // Pays 3, then 2, then 0.5 from 0: at most 5.50 yuan.
    Resources::putMemoryAsset("file/number", R"([{"reward": 3, "money": 2}, {"reward": 2, "money": 4},
                                                 {"reward": 0.5, "money": 5.2}])");
    // The list is put in place before the reset, because the 5.50 limit expected below comes from
    // these rows: 3 + 2 + 0.5.
    RewardManager::ResetForTests();
    ShownValue::forgetLogged();
    const std::string huge(400, '9');
    struct Case {
        const char* key;
        const char* type; // of the stored row
        std::string stored;
        const char* widget;
        const char* fields;
        const char* shown;
    };
    // Both wrong types and impossible amounts are covered. A coin row stored as text shows 2048
    // and not its 5000, negative counts show 0, 400 nines are cut to 5.50, and a money row stored
    // as an int shows 0.00 and not 12.00.
    const Case cases[] = {
        {"key_coin", "str", "5000", "MainCoin", R"({"mCoinValue": "Value"})", "2048"},
        {"key_coin", "int", "-30", "MainCoin", R"({"mCoinValue": "Value"})", "0"},
        {"key_hammer", "int", "-5", "MainItem", R"({"mItemValue": "Value", "mEvent": "HAMMER_CHANGE"})", "0"},
        {"key_hand", "float", "2", "MainItem", R"({"mItemValue": "Value", "mEvent": "HAND_CHANGE"})", "1"},
        {"key_current_score", "int", "-7", "MainScore", R"({"mHighScore": "Best", "mCurrentScore": "Value"})",
         "0"},
        {"key_money", "str", "-50", "MainMoney", R"({"mMoneyValue": "Value"})", "0.00"},
        {"key_money", "str", huge, "MainMoney", R"({"mMoneyValue": "Value"})", "5.50"},
        {"key_money", "int", "12", "MainMoney", R"({"mMoneyValue": "Value"})", "0.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.type + " " + c.stored.substr(0, 8));
        prefs.deleteKey(c.key);
        // The text is converted just for the matching type; std::stoi would throw on the 400
        // digits.
        if (c.type == std::string("str")) prefs.setString(c.key, c.stored);
        if (c.type == std::string("int")) prefs.setInt(c.key, std::stoi(c.stored));
        if (c.type == std::string("float")) prefs.setFloat(c.key, std::stof(c.stored));
        // Several cases share a key and warnings add up over the loop, so each case compares with
        // the count before its widget was made.
        const size_t before = warningsContaining(c.key);
        // Without this, a key already reported by an earlier case would stay silent and the
        // expected extra line would be missing.
        ShownValue::forgetLogged();
        Behaviour* w = nullptr;
        // The widget class is a template argument, so the name in the table has to be matched by
        // hand. A name that matches none leaves w null and stops the test at the assertion.
        if (c.widget == std::string("MainCoin")) w = &widget<MainCoin>(c.widget, c.fields);
        if (c.widget == std::string("MainItem")) w = &widget<MainItem>(c.widget, c.fields);
        if (c.widget == std::string("MainScore")) w = &widget<MainScore>(c.widget, c.fields);
        if (c.widget == std::string("MainMoney")) w = &widget<MainMoney>(c.widget, c.fields);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(value(*w), c.shown);
        // Redrawn on every post: still one line.
        for (EventName e : {EventName::COIN_CHANGE, EventName::HAMMER_CHANGE, EventName::HAND_CHANGE,
                            EventName::CURRENT_SCORE_CHANGE, EventName::MONEY_CHANGE})
            EventBus::Instance().PostEvent(e);
        EXPECT_EQ(warningsContaining(c.key), before + 1);
        // The row itself is untouched.
        if (c.type == std::string("str")) {
            EXPECT_EQ(prefs.getString(c.key), c.stored);
        } else if (c.type == std::string("int")) {
            EXPECT_EQ(prefs.getInt(c.key), std::stoi(c.stored));
        }
        // The old widget has to be gone before the next case, or it would still answer the posts
        // made there.
        w->gameObject().destroy();
        frames(1);
    }
    // What the economy reads is as it always was.
    prefs.setString(DataManager::KEY_COIN, "5000");
    // The limits belong to the display: the hammer widget showed 0 for -5, but getItem still
    // returns -5, and getMoney keeps all 400 digits.
    EXPECT_EQ(DataManager::getCoin(), 2048);
    prefs.setInt(DataManager::KEY_HAMMER, -5);
    EXPECT_EQ(DataManager::getItem(EventName::HAMMER_CHANGE), -5);
    prefs.setString(DataManager::KEY_MONEY, huge);
    EXPECT_EQ(DataManager::getMoney().toString(), huge);
}

TEST_F(HudWidgetTest, ValuesTheGameWritesShowAsStoredWithoutALogLine) {
    Resources::putMemoryAsset("file/number", R"([{"reward": 3, "money": 2}, {"reward": 2, "money": 4}])");
    RewardManager::ResetForTests();
    ShownValue::forgetLogged();
    prefs.setInt(DataManager::KEY_COIN, 0);
    // Exactly the limit, 3 + 2, so this pins that the highest payable amount counts as valid and
    // is not reported.
    prefs.setString(DataManager::KEY_MONEY, "5");
    auto& coin = widget<MainCoin>("MainCoin", R"({"mCoinValue": "Value"})");
    auto& money = widget<MainMoney>("MainMoney", R"({"mMoneyValue": "Value"})");
    EXPECT_EQ(value(coin), "0");
    EXPECT_EQ(value(money), "5.00") << "the most the list pays";
    EXPECT_EQ(warningsContaining("stored value"), 0u);
}

// Adds previews of the ready and reserve blocks, with the game manager disabled so that blocks are
// drawn when a test calls createNextNum.
class BlockPreviewTest : public HudWidgetTest {
protected:
    BlockPreviewTest() {
        gm = GameManager::Instance();
        gm->setEnabled(false);
    }
    // The background image on the widget's own object, the number on a child "Num".
    template <class W> W& preview(const std::string& type) {
        // The path "." binds the image on the widget's own object. The starting colour and the "?"
        // serve as marks that show whether the preview has drawn yet.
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
    // No block has been drawn yet, so the widget must cope with having nothing to show and leave
    // the "?" alone.
    auto& ready = preview<StaticBlock>("StaticBlock");
    EXPECT_EQ(number(ready).text, "?");
    gm->createNextNum();
    const BlockTemplate& shownBlock = *gm->ReadyBlock();
    EXPECT_EQ(number(ready).text, std::to_string(shownBlock.Content));
    Color bg;
    // Block templates hold colours without the leading #, which parseHtml is given here.
    ASSERT_TRUE(Color::parseHtml("#" + shownBlock.BgColor, bg));
    Color fg;
    ASSERT_TRUE(Color::parseHtml("#" + shownBlock.TextColor, fg));
    EXPECT_EQ(ready.mBcImage->color, bg);
    EXPECT_EQ(number(ready).color, fg);
}

TEST_F(BlockPreviewTest, APreviewMadeAfterTheDrawShowsItsBlockAtOnceAndFollowsItsOwnEvent) {
    // Both draws happen before the widgets exist, so their posts are missed and the first numbers
    // must come from the manager itself.
    gm->createNextNum();
    gm->createNextNum();
    // Field paths start at the root object, so each widget names itself, as in Ready and Ready/N.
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
    // Posted straight on the bus, so the manager's own blocks do not change and the ready preview
    // must still match ReadyBlock.
    EventBus::Instance().PostEvent<BlockTemplate>(EventName::BLOCK_RESERVE, *sixtyFour);
    EXPECT_EQ(numberOf("Next/N"), "64");
    EXPECT_EQ(numberOf("Ready/N"), std::to_string(gm->ReadyBlock()->Content));
    EventBus::Instance().PostEvent<BlockTemplate>(EventName::BLOCK_READY, *eight);
    EXPECT_EQ(numberOf("Ready/N"), "8");
}

TEST_F(BlockPreviewTest, AColourThatDoesNotParseKeepsTheColourShown) {
    auto& next = preview<ReserveBlock>("ReserveBlock");
    // Both colours are read just before the post, so the test does not depend on what the preview
    // drew at creation.
    const Color before = next.mBcImage->color;
    const Color textBefore = number(next).color;
    BlockTemplate odd;
    odd.Content = 32;
    odd.BgColor = "zz";
    odd.TextColor = "";
    EventBus::Instance().PostEvent<BlockTemplate>(EventName::BLOCK_RESERVE, odd);
    EXPECT_EQ(next.mBcImage->color, before);
    EXPECT_EQ(number(next).color, textBefore);
    // The number does not wait on the colours: 32 appears even though neither colour changed.
    EXPECT_EQ(number(next).text, "32");
}

TEST_F(BlockPreviewTest, DestroyedPreviewsLeaveTheBus) {
    auto& ready = preview<StaticBlock>("StaticBlock");
    auto& next = preview<ReserveBlock>("ReserveBlock");
    // Seeing one listener first gives the later zero its meaning: the preview had joined the bus
    // and then left it.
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
