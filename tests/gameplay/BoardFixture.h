#pragma once
// A board on a 1080 x 1920 screen: a "Canvas" root that takes the pointer, the board asset
// under it, blocks from the pool, an in-memory preferences store and every drawn number a 2.
// The game's behaviours are registered, so the panels the board opens are the shipped ones.
// Shots go through real pointer events.
#include "app/GameHost.h"
#include "audio/SoundMgr.h"
#include "economy/RewardManager.h"
#include "engine/EngineFixture.h"
#include "engine/Input.h"
#include "engine/MemoryPrefs.h"
#include "engine/UiAsset.h"
#include "framework/EventBus.h"
#include "gameplay/Block.h"
#include "gameplay/GameManager.h"
#include "gameplay/GamePanel.h"
#include "gameplay/ObjectPoolManager.h"
#include "gameplay/SaveManager.h"
#include "platform/log.h"
#include "platform/random.h"
#include "ui/UIManager.h"

#include <string>
#include <vector>

namespace km::test {

// Every draw is the lowest value, which the probability rows turn into a 2.
class LowestRandom : public RandomSource {
public:
    int range(int lo, int) override { return lo; }
};

class BoardTest : public EngineTest {
protected:
    static constexpr float LEFT = 540 - 530;
    static constexpr float COLUMN_WIDTH = 1060 / 5.0f;

    BoardTest() {
        Prefs::install(&prefs);
        Log::setSink(&log);
        Random::install(&random);
        GameManager::scriptedDraws = true;
        EventBus::ResetForTests();
        SaveManager::ResetForTests();
        UIManager::ResetForTests();
        RewardManager::ResetForTests();
        registerGameBehaviours();
        UiAssets::clearCache();
        GamePanel::mergeCount = 0;
        prefs.setInt("FisrtTime", 1);
    }
    ~BoardTest() override {
        engine.reset();
        UiAssets::clearCache();
        SaveManager::ResetForTests();
        UIManager::ResetForTests();
        EventBus::ResetForTests();
        Random::install(nullptr);
        GameManager::scriptedDraws = false;
        Log::setSink(nullptr);
        Prefs::install(nullptr);
    }

    // The UI root, the game manager (without its start-up: no loading screen, no server) and
    // the sound manager with the effects the board and the red envelope play.
    void prepare() {
        canvas = &engine->createObject("Canvas");
        canvas->rect().sizeDelta = {1080, 1920};
        canvas->rect().anchoredPosition = {540, 960};
        canvas->addComponent<HitTester>();
        gm = GameManager::Instance();
        gm->setEnabled(false);
        sound = SoundMgr::Instance();
        for (const char* clip : {"Shoot", "OnMerge", "GetCoin", "Hammer", "Hand", "redCreate"})
            sound->AddSound({clip, "", 0.2f});
        SoundMgr::takePlayedSounds();
    }

    // Builds the scene; the board starts (and restores any saved board) on the first frame.
    void build() {
        prepare();
        GameObject* boardObject = UiAssets::instantiate("Prefabs/GamePanel", canvas);
        ASSERT_NE(boardObject, nullptr);
        board = boardObject->getComponent<GamePanel>();
        ASSERT_NE(board, nullptr);
        gm->createNextNum();
        frames(1);
    }

    static float columnX(int c) { return LEFT + COLUMN_WIDTH * (float(c) + 0.5f); }
    // Screen position of a cell's centre; the game screen lifts the board off the middle.
    Vec2 cellScreen(int row, int column) const {
        const Vec2 centre = board->rect().worldPosition();
        return {centre.x + float(-430 + 215 * column), centre.y + float(GamePanel::initY[row])};
    }

    // Press and release over a column, both dispatched on the next frame.
    void tap(float x, float y = 400) {
        engine->input().press({x, y});
        engine->input().release({x, y});
        frames(1);
    }
    void shoot(int column) { tap(columnX(column)); }

    // Runs frames until the board takes a shot again and nothing animates; the frames used.
    int settle(int limit = 600) {
        for (int i = 1; i <= limit; ++i) {
            frames(1);
            if (board->canClick && !board->hasMoving() && engine->tweens().activeCount() == 0 &&
                !checkPending())
                return i;
        }
        ADD_FAILURE() << "the board did not settle";
        return limit;
    }

    // A block waiting for its next look at the neighbours.
    bool checkPending() const {
        for (Block* b : blocks())
            if (engine->taskCount(b) > 0) return true;
        return false;
    }

    // A restored block, as the saved board would give it.
    Block* place(int row, int column, int num, bool coin = false) {
        Block* b = board->createBlock(column, row, num);
        if (b && b->mCoin) b->mCoin->setActive(coin);
        return b;
    }

    std::vector<Block*> blocks() const {
        std::vector<Block*> out;
        for (size_t i = 0; i < board->gameObject().childCount(); ++i) {
            GameObject* c = board->gameObject().child(i);
            if (Block* b = c->getComponent<Block>(); b && c->activeSelf()) out.push_back(b);
        }
        return out;
    }
    Block* at(int row, int column) const {
        for (Block* b : blocks())
            if (b->row == row && b->column == column) return b;
        return nullptr;
    }
    // The board as "row,column:num" entries, top row first, left to right.
    std::string picture() const {
        std::string out;
        for (int r = 6; r >= 0; --r)
            for (int c = 0; c < 5; ++c)
                if (Block* b = at(r, c))
                    out += std::to_string(r) + "," + std::to_string(c) + ":" + std::to_string(b->mNum) + " ";
        return out;
    }
    std::vector<std::string> openedViews() const { return UIManager::Instance().viewNames(); }
    int poolSize() const {
        return int(ObjectPoolManager::Instance()->GetPool(Block::POOL_NAME).Pools().size());
    }

    MemoryPrefs prefs;
    RecordingLogSink log;
    LowestRandom random;
    GameObject* canvas = nullptr;
    GamePanel* board = nullptr;
    GameManager* gm = nullptr;
    SoundMgr* sound = nullptr;
};

} // namespace km::test
