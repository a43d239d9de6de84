#pragma once
// The lose, red-envelope and withdraw panels as the game runs them: a 1080 x 1920 "Canvas"
// root, the real view manager and panel assets, the ad manager over the scripted ad SDK
// (nothing fills until a test says so), an in-memory store, the sounds the panels play, a
// stand-in game screen that holds the money flight's label and target, and on request the
// board with blocks from the pool.
#include "ads/AdManager.h"
#include "ads/AdTestSupport.h"
#include "audio/SoundMgr.h"
#include "economy/DataManager.h"
#include "economy/RewardManager.h"
#include "engine/Input.h"
#include "engine/UiAsset.h"
#include "framework/EventBus.h"
#include "gameplay/Block.h"
#include "gameplay/GameManager.h"
#include "gameplay/GamePanel.h"
#include "gameplay/ObjectPoolManager.h"
#include "gameplay/RegisterGameplay.h"
#include "gameplay/SaveManager.h"
#include "net/HttpDataManager.h"
#include "platform/resources.h"
#include "ui/GameScenes.h"
#include "ui/RegisterUi.h"
#include "ui/Tips.h"
#include "ui/UIManager.h"

#include <string>
#include <vector>

namespace km::test {

inline Money yuan(std::string_view text) {
    return Money::parse(text).value();
}

class PanelTest : public AdEngineTest {
protected:
    void SetUp() override {
        AdEngineTest::SetUp();
        EventBus::ResetForTests();
        SaveManager::ResetForTests();
        UIManager::ResetForTests();
        RewardManager::ResetForTests();
        UiAssets::clearCache();
        registerGameplayBehaviours();
        registerUiBehaviours();
        GamePanel::mergeCount = 0;
        Tips::forgetLastText();
        prefs.setInt("FisrtTime", 1);

        canvas = &engine->createObject("Canvas");
        canvas->rect().sizeDelta = {1080, 1920};
        canvas->rect().anchoredPosition = {540, 960};
        canvas->addComponent<HitTester>();

        gm = GameManager::Instance();
        gm->setEnabled(false); // no start-up: no loading screen
        ads = AdManager::Instance();
        SoundMgr* sound = SoundMgr::Instance();
        for (const char* clip : {"Click", "redCreate", "redOpen", "Shoot"})
            sound->AddSound({clip, "", 0.2f});
        SoundMgr::takePlayedSounds();
    }

    void TearDown() override {
        AdEngineTest::TearDown();
        Resources::clearMemoryAssets();
        UiAssets::clearCache();
        UIManager::ResetForTests();
        SaveManager::ResetForTests();
        EventBus::ResetForTests();
        RewardManager::ResetForTests();
        Tips::forgetLastText();
        GamePanel::mergeCount = 0;
    }

    // The ad manager initialised the SDK and asked for both interstitial placements.
    void launchAds() {
        run(125);
        ASSERT_EQ(sdk.initCalls(), 1);
    }
    // Fills the pending request of a placement so its ad is ready.
    void ready(const std::string& placement) {
        ASSERT_TRUE(sdk.fill(placement)) << placement << " had no pending request";
        settle();
    }

    // Opens a panel through the view manager; it starts on the next frame.
    template <class T> T& open(const char* name) {
        UIManager::Instance().openPanel(name);
        View* top = UIManager::Instance().topView();
        T* view = dynamic_cast<T*>(top);
        EXPECT_NE(view, nullptr) << name;
        return *view;
    }
    template <class T> T* top() const { return dynamic_cast<T*>(UIManager::Instance().topView()); }
    std::vector<std::string> views() const { return UIManager::Instance().viewNames(); }

    static GameObject& child(const View& view, std::string_view name) {
        GameObject* found = view.gameObject().findChild(name);
        if (!found) throw std::runtime_error("no child " + std::string(name));
        return *found;
    }
    static std::string textOf(const View& view, std::string_view name) {
        Text* t = child(view, name).getComponent<Text>();
        return t ? t->text : "<no text>";
    }
    // A press of the named button as a click on it would deliver.
    void click(const View& view, std::string_view name) { Input::click(child(view, name)); }
    // The element a finger on the centre of the named one would reach.
    GameObject* reachedAt(const View& view, std::string_view name) const {
        return engine->input().hitTest(child(view, name).rect().worldPosition());
    }

    // ---- the board ----

    void buildBoard() {
        GameObject* object = UiAssets::instantiate("Prefabs/GamePanel", canvas);
        ASSERT_NE(object, nullptr);
        board = object->getComponent<GamePanel>();
        ASSERT_NE(board, nullptr);
        frames(1);
    }
    // Places `cells` blocks row by row from the top one (row 6), as columns stack; neighbours
    // differ, so nothing merges.
    void fillFromTop(int cells) {
        int placed = 0;
        for (int r = GameConstant::ROW - 1; r >= 0 && placed < cells; --r)
            for (int c = 0; c < GameConstant::COLUMN && placed < cells; ++c, ++placed)
                ASSERT_NE(board->createBlock(c, r, (r + c) % 2 ? 4 : 2), nullptr);
    }
    std::vector<Block*> shownBlocks() const {
        std::vector<Block*> out;
        for (size_t i = 0; i < board->gameObject().childCount(); ++i) {
            GameObject* c = board->gameObject().child(i);
            if (Block* b = c->getComponent<Block>(); b && c->activeSelf()) out.push_back(b);
        }
        return out;
    }
    int blocksInRows(int lo, int hi) const {
        int n = 0;
        for (Block* b : shownBlocks())
            if (b->row >= lo && b->row <= hi) ++n;
        return n;
    }
    // Saved entries, or -1 when nothing is saved.
    int savedBlocks() {
        auto saved = SaveManager::Instance().LoadMap();
        return saved ? int(saved->size()) : -1;
    }

    // ---- the game screen's money flight ----

    // The parts of the game screen the red envelope reaches; the screen itself does not start.
    GameScenes& gameScreen() {
        GameObject& root = canvas->addChild("GameScenes");
        GameObject& label = root.addChild("FlyMoney");
        label.addComponent<Text>();
        label.setActive(false);
        GameObject& frame = root.addChild("MainMoneyFrame");
        frame.rect().anchoredPosition = {-300, 850};
        GameScenes& screen = root.addComponent<GameScenes>();
        screen.setEnabled(false);
        screen.FlyMoney = &label;
        screen.MainMoneyFrame = &frame;
        return screen;
    }

    // A reward list of two tiers: 0.30 below 1 yuan, 0.20 below 5.
    void twoTierList() {
        Resources::putMemoryAsset(
            RewardManager::REWARD_PATH,
            R"([{"id": 1, "reward": 0.3, "money": 1}, {"id": 2, "reward": 0.2, "money": 5}])");
    }
    void setBalance(std::string_view text) { prefs.setString(DataManager::KEY_MONEY, text); }

    GameObject* canvas = nullptr;
    GameManager* gm = nullptr;
    AdManager* ads = nullptr;
    GamePanel* board = nullptr;
};

} // namespace km::test
