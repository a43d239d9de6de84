// The real app under rough random input: presses, drags and releases anywhere and at any
// frame, every button a player can reach touched where it sits on screen (so whatever covers
// it takes the touch, as on a phone), block touches, item overlays, panel buttons and focus
// losses at random frames. Every frame the coins, items and score may only move as the rules
// say; after every settle the board takes a shot and shows exactly its blocks, each its own
// number, whole and opaque in its cell. Every seed listed once failed (a hand left the block's
// own record of its colour behind); what other seeds found is kept in BlockTest as small
// boards: two checks claiming one block, and a shot ending while a pair still merged.
#include "app/ScriptDriver.h"

#include "audio/SoundMgr.h"
#include "economy/DataManager.h"
#include "engine/Engine.h"
#include "engine/Input.h"
#include "engine/Tween.h"
#include "framework/EventBus.h"
#include "gameplay/Block.h"
#include "gameplay/GamePanel.h"
#include "gameplay/SaveManager.h"
#include "platform/prefs.h"
#include "sdk/ScriptedAdSdk.h"
#include "ui/GameScenes.h"
#include "ui/UIManager.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace km::test {
namespace {

const char* const kTargets[] = {
    "BtnPause",     "BtnReturn",   "BtnSound",        "BtnShake",     "BtnHammer",   "BtnHand",
    "BtnBuyHammer", "BtnBuyHand",  "BtnCloseHammer",  "BtnCloseHand", "BtnOpen",     "BtnClose",
    "BtnContinue",  "BtnWithDraw", "BtnWithDrawList", "BtnReborn",    "BtnNoThanks", "BtnReplay",
    "MainMoney",    "BtnYSXY",     "BtnYHXY",         "HammerPanel",  "HandPanel"};

// Hears every change of the coins, as the coin counter on screen does.
struct CoinWatcher {
    std::vector<int> deltas;
    int last = 0;
    void onCoin() {
        const int now = DataManager::getCoin();
        deltas.push_back(now - last);
        last = now;
    }
};

struct Ledger {
    int coin = 0;
    int hammer = 0;
    int hand = 0;
    int score = 0;
    int best = 0;
    int blocks = 0;
};

class RoughPlay {
public:
    RoughPlay(uint32_t seed, const std::string& dir) : mRng(seed) {
        GameOptions o;
        o.dataDir = dir;
        o.seed = seed;
        mDriver = std::make_unique<ScriptDriver>(o, mOut);
        mDriver->execute("pref int key_coin 600");
        // Every other game starts nearly lost, so the lose panel and its ways out come often.
        if (seed % 2 == 0) mDriver->execute("pref str MapData " + crowdedBoard());
        mDriver->execute("start");
        mDriver->execute("seconds 2.5");
        if (GamePanel* panel = GamePanel::Existing())
            for (size_t i = 0; i < panel->gameObject().childCount(); ++i)
                if (GameObject* child = panel->gameObject().child(i); !child->getComponent<Block>())
                    mBoardParts.emplace_back(child);
        mHammerPrice = priceOf("BtnBuyHammer");
        mHandPrice = priceOf("BtnBuyHand");
        SoundMgr::takePlayedSounds();
        mLast = ledger();
        mCoins.last = mLast.coin;
        EventBus::Instance().RegisterEvent(EventName::COIN_CHANGE,
                                           EventCallBack<>(&mCoins, &CoinWatcher::onCoin));
    }
    ~RoughPlay() {
        EventBus::Instance().UnRegisterEvent(EventName::COIN_CHANGE,
                                             EventCallBack<>(&mCoins, &CoinWatcher::onCoin));
    }

    // 30 blocks, rows 6 to 1, no two equal neighbours and every number above a draw's.
    static std::string crowdedBoard() {
        std::vector<SaveManager::BlockSaveData> list;
        for (int r = GameConstant::ROW - 1; r >= 1; --r)
            for (int c = 0; c < GameConstant::COLUMN; ++c)
                list.push_back({1 << (8 + (r + 2 * c) % 5), r, c, (r + c) % 7 == 0});
        return SaveManager::toJson(list);
    }

    void play(int steps) {
        for (mStep = 0; mStep < steps && !::testing::Test::HasFatalFailure(); ++mStep) {
            const int pick = int(mRng() % 100);
            if (pick < 35)
                quickShot();
            else if (pick < 45)
                pointerGesture();
            else if (pick < 70)
                touchAButtonOnScreen();
            else if (pick < 78)
                touch(kTargets[mRng() % std::size(kTargets)]);
            else if (pick < 88)
                touchBlock();
            else if (pick < 92)
                focusLoss();
            else
                frames(1 + int(mRng() % 30));
            if (mRng() % 4 == 0) settleAndCheck();
        }
        settleAndCheck();
    }

private:
    Engine& engine() { return mDriver->host().engine(); }
    Input& input() { return engine().input(); }
    std::string where() const {
        return "step " + std::to_string(mStep) + ", frame " + std::to_string(mFrame);
    }

    int priceOf(const char* button) {
        GameObject* b = engine().find(button);
        // "BtnBuyHammer" shows its price in "HammerCoin".
        GameObject* label = b ? b->findPath(std::string(button).substr(6) + "Coin") : nullptr;
        Text* text = label ? label->getComponent<Text>() : nullptr;
        int price = -1;
        if (text) std::from_chars(text->text.data(), text->text.data() + text->text.size(), price);
        EXPECT_GT(price, 0) << button;
        return price;
    }

    Ledger ledger() {
        Ledger l;
        l.coin = DataManager::getCoin();
        l.hammer = DataManager::getItem(EventName::HAMMER_CHANGE);
        l.hand = DataManager::getItem(EventName::HAND_CHANGE);
        l.score = DataManager::getCurrentScore();
        l.best = DataManager::getHighScore();
        if (GamePanel* panel = GamePanel::Existing())
            for (Block* b : blocksOf(*panel))
                l.blocks += b->column >= 0;
        return l;
    }

    static std::vector<Block*> blocksOf(GamePanel& panel) {
        std::vector<Block*> list;
        panel.gameObject().getComponentsInChildren(list, false);
        return list;
    }

    // One frame, and what it may have changed: coins only by a payout (with its sound) or by
    // the price of the item bought in it; items by one bought or one used; the score by merges
    // (with their sound) or back to 0 at a new game, whose score then counts for the best.
    void frame() {
        // Sounds tell of payouts and merges only while sound is on.
        const bool heard = SoundMgr::Instance()->IsOpenSound();
        mDriver->host().frame();
        ++mFrame;
        const Ledger now = ledger();
        const std::vector<std::string> sounds = SoundMgr::takePlayedSounds();
        const bool listen = heard && SoundMgr::Instance()->IsOpenSound();
        auto played = [&](const char* name) {
            return listen ? int(std::count(sounds.begin(), sounds.end(), name)) : 1000;
        };
        ASSERT_GE(now.hammer, 0) << where();
        ASSERT_GE(now.hand, 0) << where();
        // Every change of the coins is posted: each one a payout (a power of two, with its
        // sound) or the price of one item, which that item's count then shows.
        int posted = 0, hammersBought = 0, handsBought = 0, payouts = 0;
        for (int d : mCoins.deltas) {
            posted += d;
            if (d > 0) {
                ++payouts;
                ASSERT_TRUE(d >= 2 && (d & (d - 1)) == 0) << "a payout of " << d << " at " << where();
            } else {
                ASSERT_TRUE(d == -mHammerPrice || d == -mHandPrice)
                    << "coins lost: " << -d << " at " << where();
                (d == -mHammerPrice ? hammersBought : handsBought) += 1;
            }
        }
        mCoins.deltas.clear();
        ASSERT_EQ(now.coin - mLast.coin, posted) << "coins changed unannounced at " << where();
        ASSERT_GE(played("GetCoin"), payouts) << "coins without a payout at " << where();
        // An item rises by the ones bought and falls by at most the one used up.
        const int hammerUsed = hammersBought - (now.hammer - mLast.hammer);
        const int handUsed = handsBought - (now.hand - mLast.hand);
        ASSERT_TRUE(hammerUsed == 0 || hammerUsed == 1)
            << "hammers off by " << hammerUsed << " at " << where();
        ASSERT_TRUE(handUsed == 0 || handUsed == 1) << "hands off by " << handUsed << " at " << where();
        ASSERT_GE(now.coin, 0) << where();

        const int gained = now.score - mLast.score;
        if (gained > 0) {
            ASSERT_GE(played("OnMerge"), 1) << "score without a merge at " << where();
            ASSERT_EQ(gained % 4, 0) << where();
            ASSERT_LE(gained, 20 * played("OnMerge")) << where();
        } else if (gained < 0) {
            ASSERT_EQ(now.score, 0) << "the score only goes back to 0, at " << where();
            ASSERT_GE(now.best, mLast.score) << "a finished game's score is the best at " << where();
        }
        // A board emptied otherwise than by the hammer on its last block is a new game: it
        // starts with no score.
        if (mLast.blocks > 0 && now.blocks == 0 && now.hammer == mLast.hammer) {
            ASSERT_EQ(now.score, 0) << "a new board carries the old score at " << where();
        }
        ASSERT_GE(now.best, mLast.best) << where();
        mLast = now;
    }

    void frames(int n) {
        for (int i = 0; i < n && !::testing::Test::HasFatalFailure(); ++i)
            frame();
    }

    Vec2 randomPoint() { return {float(mRng() % 1200) - 60, float(mRng() % 2000) - 40}; }

    // A tap over a column at any moment, often before the last shot has settled. Every touch
    // ends a frame or more before the next, so a frame holds at most one click.
    void quickShot() {
        GamePanel* panel = GamePanel::Existing();
        if (!panel) return;
        const int c = int(mRng() % 5);
        Vec2 at = panel->gameObject().rect().localToWorld().apply({float(panel->initX[size_t(c)]), 0});
        input().press(at);
        input().release(at);
        frames(1 + int(mRng() % 50));
    }

    void pointerGesture() {
        Vec2 at = randomPoint();
        if (mRng() % 2 == 0) {
            // Over a column of the board, where most shots go.
            if (GamePanel* panel = GamePanel::Existing()) {
                const int c = int(mRng() % 5);
                at = panel->gameObject().rect().localToWorld().apply(
                    {float(panel->initX[size_t(c)]), float(int(mRng() % 1400) - 700)});
            }
        }
        input().press(at);
        frames(int(mRng() % 40));
        for (int d = int(mRng() % 3); d > 0; --d) {
            at = {at.x + float(int(mRng() % 600) - 300), at.y + float(int(mRng() % 200) - 100)};
            input().move(at);
            frames(int(mRng() % 10));
        }
        input().release(at);
        frames(1 + int(mRng() % 30));
    }

    // A touch where the element sits on screen; whatever is drawn over it takes it.
    void touch(const char* name) {
        GameObject* canvas = engine().find("Canvas");
        if (!canvas) return;
        std::vector<GameObject*> found;
        collect(*canvas, name, found);
        if (found.empty()) return;
        Vec2 at = found.back()->rect().worldPosition();
        input().press(at);
        frames(int(mRng() % 3));
        input().release(at);
        frames(1 + int(mRng() % 30));
    }

    // What a player mostly does: touch one of the buttons of the view in front.
    void touchAButtonOnScreen() {
        GameObject* canvas = engine().find("Canvas");
        if (!canvas) return;
        for (const char* layer : {"tip", "panel", "scenes"}) {
            GameObject* holder = canvas->findPath(layer);
            if (!holder) continue;
            for (size_t i = holder->childCount(); i-- > 0;) {
                GameObject* view = holder->child(i);
                if (!view->activeInHierarchy()) continue;
                std::vector<Button*> buttons;
                view->getComponentsInChildren(buttons, false);
                if (buttons.empty()) continue;
                Vec2 at = buttons[mRng() % buttons.size()]->gameObject().rect().worldPosition();
                input().press(at);
                frames(int(mRng() % 3));
                input().release(at);
                frames(1 + int(mRng() % 30));
                return;
            }
        }
    }

    static void collect(GameObject& root, const char* name, std::vector<GameObject*>& out) {
        if (!root.activeInHierarchy()) return;
        if (root.name() == name) out.push_back(&root);
        for (size_t i = 0; i < root.childCount(); ++i)
            collect(*root.child(i), name, out);
    }

    void touchBlock() {
        GamePanel* panel = GamePanel::Existing();
        if (!panel) return;
        std::vector<Block*> list = blocksOf(*panel);
        if (list.empty()) return;
        Vec2 at = list[mRng() % list.size()]->rect().worldPosition();
        input().press(at);
        frames(int(mRng() % 3));
        input().release(at);
        frames(1 + int(mRng() % 40));
    }

    void focusLoss() {
        engine().sendFocus(false);
        frames(int(mRng() % 5));
        engine().sendFocus(true);
    }

    bool busy(GamePanel& panel) {
        if (!panel.canClick || panel.hasMoving()) return true;
        if (engine().tweens().anyTargeting(&panel.gameObject())) return true;
        std::vector<Behaviour*> behaviours;
        panel.gameObject().getComponentsInChildren(behaviours, true);
        for (Behaviour* b : behaviours)
            if (engine().taskCount(b) > 0) return true;
        return false;
    }

    void settleAndCheck() {
        GamePanel* panel = GamePanel::Existing();
        ASSERT_NE(panel, nullptr) << where();
        int waited = 0;
        while (busy(*panel)) {
            ASSERT_LT(waited++, 60 * 60) << "the board stopped taking shots at " << where();
            frame();
            if (::testing::Test::HasFatalFailure()) return;
        }
        checkBoard(*panel);
        if (::testing::Test::HasFatalFailure()) return;
        if (mRng() % 3 == 0) checkTakesAShot(*panel);
        // A focus loss now saves exactly this board.
        if (mRng() % 3 == 0) {
            engine().sendFocus(false);
            engine().sendFocus(true);
            checkSaved(*panel);
        }
    }

    bool isPartOfTheBoard(const GameObject* child) const {
        return std::any_of(mBoardParts.begin(), mBoardParts.end(),
                           [&](const Weak<GameObject>& w) { return w.get() == child; });
    }

    void checkBoard(GamePanel& panel) {
        GameScenes* screen = GameScenes::Instance();
        ASSERT_NE(screen, nullptr);
        ASSERT_TRUE(panel.isAtRest()) << where();
        PointerEvents* events = panel.gameObject().getComponent<PointerEvents>();
        const size_t listeners = events ? events->listenerCount() : 0;
        ASSERT_EQ(listeners, screen->prop == PropName::None ? 3u : 0u)
            << "the board's shot handlers, prop " << int(screen->prop) << " at " << where();

        bool taken[GameConstant::ROW][GameConstant::COLUMN] = {};
        int perColumn[GameConstant::COLUMN] = {};
        for (size_t i = 0; i < panel.gameObject().childCount(); ++i) {
            GameObject* child = panel.gameObject().child(i);
            // The board's own parts (its cell grid, edge markers, the aim guide) are not blocks.
            if (!child->activeSelf() || isPartOfTheBoard(child)) continue;
            Block* b = child->getComponent<Block>();
            ASSERT_NE(b, nullptr) << "something else shows on the board: " << child->name() << " at "
                                  << where();
            SCOPED_TRACE("block " + std::to_string(b->mNum) + " at " + std::to_string(b->row) + "," +
                         std::to_string(b->column) + ", " + where());
            ASSERT_TRUE(b->row >= 0 && b->row < GameConstant::ROW && b->column >= 0 &&
                        b->column < GameConstant::COLUMN);
            ASSERT_FALSE(taken[b->row][b->column]) << "two blocks in one cell";
            taken[b->row][b->column] = true;
            ++perColumn[b->column];
            ASSERT_TRUE(b->mNum >= 2 && (b->mNum & (b->mNum - 1)) == 0);
            ASSERT_NE(b->mModel, nullptr);
            EXPECT_EQ(b->mModel->Content, b->mNum);
            EXPECT_EQ(b->mNumText->text, Block::handleValue(b->mNum));
            EXPECT_TRUE(b->mNumText->gameObject().activeSelf());
            EXPECT_FLOAT_EQ(b->mNumText->color.a, 1);
            GameObject* image = b->gameObject().findPath("Image");
            EXPECT_TRUE(image->activeSelf());
            EXPECT_FLOAT_EQ(image->getComponent<Image>()->color.a, 1);
            EXPECT_EQ(image->getComponent<Image>()->color, b->bcColor);
            EXPECT_FALSE(b->mTrail && b->mTrail->activeSelf()) << "a merge streak left on";
            EXPECT_FALSE(b->mParticleHammer && b->mParticleHammer->gameObject().activeSelf());
            EXPECT_FALSE(b->mParticleHand && b->mParticleHand->gameObject().activeSelf());
            EXPECT_FLOAT_EQ(b->rect().rotation, 0);
            EXPECT_FLOAT_EQ(b->rect().localScale.x, 1);
            const Vec2 cell{float(panel.initX[size_t(b->column)]), float(GamePanel::initY[b->row])};
            EXPECT_NEAR(b->rect().localPosition().x, cell.x, 0.5f);
            EXPECT_NEAR(b->rect().localPosition().y, cell.y, 0.5f);
            EXPECT_FALSE(b->isBusy());
        }
        // Blocks stack from the top with no gap, so a shot lands where the guide says.
        for (int c = 0; c < GameConstant::COLUMN; ++c)
            for (int r = GameConstant::ROW - 1; r >= GameConstant::ROW - perColumn[c]; --r)
                ASSERT_TRUE(taken[r][c]) << "a gap in column " << c << " at " << where();
    }

    // With nothing over the board and no item chosen, a tap on a column that has room fires.
    void checkTakesAShot(GamePanel& panel) {
        GameScenes* screen = GameScenes::Instance();
        const std::vector<std::string> views = UIManager::Instance().viewNames();
        if (screen->prop != PropName::None || views.empty() || views.back() != "GameScenes") return;
        if (screen->PauseUI && screen->PauseUI->activeSelf()) return;
        // A full-screen ad covers the game: the tap is the ad's.
        if (mDriver->ads().fullScreenAdShowing()) return;
        const int c = int(mRng() % GameConstant::COLUMN);
        if (panel.landingRow(c) < 0) return;
        const int before = mLast.blocks;
        const Vec2 at = panel.gameObject().rect().localToWorld().apply({float(panel.initX[size_t(c)]), 0});
        input().press(at);
        input().release(at);
        frame();
        ASSERT_FALSE(panel.canClick) << "a shot into column " << c << " did not fire at " << where();
        ASSERT_EQ(mLast.blocks, before + 1) << where();
    }

    void checkSaved(GamePanel& panel) {
        std::vector<SaveManager::BlockSaveData> board;
        for (Block* b : blocksOf(panel))
            if (b->column >= 0)
                board.push_back({b->mNum, b->row, b->column, b->mCoin && b->mCoin->activeSelf()});
        PreferencesStore& prefs = mDriver->host().prefs();
        if (board.empty() || board.size() > 34) {
            EXPECT_FALSE(prefs.hasKey(SaveManager::KEY_MAP_DATA)) << where();
            return;
        }
        EXPECT_EQ(prefs.getString(SaveManager::KEY_MAP_DATA), SaveManager::toJson(board)) << where();
    }

    std::mt19937 mRng;
    std::ostringstream mOut;
    std::unique_ptr<ScriptDriver> mDriver;
    int mHammerPrice = 0;
    int mHandPrice = 0;
    Ledger mLast;
    CoinWatcher mCoins;
    std::vector<Weak<GameObject>> mBoardParts; // what the board's asset holds beside blocks
    int mStep = 0;
    long mFrame = 0;
};

class RoughPlayTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RoughPlayTest, CoinsScoreAndBoardFollowTheRulesUnderRoughInput) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korrimo-rough-XXXXXX").string();
    const std::string dir = mkdtemp(tmpl.data());
    {
        RoughPlay game(GetParam(), dir);
        game.play(1500);
    }
    std::filesystem::remove_all(dir);
}

// Odd seeds start on an empty board, even ones nearly lost.
INSTANTIATE_TEST_SUITE_P(Seeds, RoughPlayTest, ::testing::Range(1u, 13u));

} // namespace
} // namespace km::test
