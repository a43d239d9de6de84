#include "gameplay/GamePanel.h"

#include "analytics/StatisticManager.h"
#include "audio/SoundMgr.h"
#include "economy/DataManager.h"
#include "economy/RewardManager.h"
#include "engine/Engine.h"
#include "engine/UiAsset.h"
#include "framework/GameConfig.h"
#include "framework/LogUtil.h"
#include "gameplay/Block.h"
#include "gameplay/BlockDataManager.h"
#include "gameplay/GameManager.h"
#include "gameplay/GameRecorder.h"
#include "gameplay/ObjectPoolManager.h"
#include "gameplay/SaveManager.h"
#include "net/HttpDataManager.h"
#include "platform/log.h"
#include "platform/prefs.h"
#include "ui/GameScenes.h"
#include "ui/LosePanel.h"
#include "ui/PanelName.h"
#include "ui/UIManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace km {

namespace {

constexpr std::string_view KEY_FIRST_TIME = "FisrtTime";

// A float duration as the decimal it was written as: 0.4f is a hair over 0.4 s, which would
// cost a whole frame against the scheduler's clock.
double seconds(float duration) {
    return std::round(double(duration) * 1e6) / 1e6;
}

// A debug line with "(x, y)" written as std::to_string writes floats; in a buffer on the
// stack, since a shot logs two of them.
void logPosition(const char* before, Vec2 p) {
    char line[160];
    int n = std::snprintf(line, sizeof line, "%s(%f, %f)", before, double(p.x), double(p.y));
    LogUtil::D(std::string_view(line, n > 0 ? std::min(size_t(n), sizeof line - 1) : 0));
}

// The blocks on the board, in child order: shown and not on their way back to the pool.
template <class Fn> void forEachShownBlock(const GameObject& board, Fn fn) {
    for (size_t i = 0; i < board.childCount(); ++i) {
        GameObject* child = board.child(i);
        if (!child->activeSelf()) continue;
        if (Block* b = child->getComponent<Block>())
            if (!fn(*b)) return;
    }
}

} // namespace

void GamePanel::awake() {
    MonoSingleton<GamePanel>::awake();
    PreferencesStore& prefs = Prefs::get();
    GameManager::Instance()->IsNotFirst = prefs.hasKey(KEY_FIRST_TIME) && prefs.getInt(KEY_FIRST_TIME) > 0;
}

void GamePanel::bindFields(const FieldBinder& f) {
    LeftPos = f.object("LeftPos");
    RightPos = f.object("RightPos");
    TopPos = f.object("TopPos");
    BottomPos = f.object("BottomPos");
    mPromptObject = f.object("mPromptObject");
}

void GamePanel::start() {
    if (mPromptObject) mPromptObject->setActive(!GameManager::Instance()->IsNotFirst);
    if (mPromptObject && !GameManager::Instance()->IsNotFirst)
        StatisticManager::Instance().sendEvent("new_guide_show_start_new", StatisticEnum::ANALYTICS);
    Init();
    LoadMap();
    addShootClickEvent();
}

void GamePanel::Init() {
    RectTransform& r = rect();
    float left = LeftPos ? LeftPos->rect().worldPosition().x : r.worldPosition().x - r.size().x * 0.5f;
    float right = RightPos ? RightPos->rect().worldPosition().x : r.worldPosition().x + r.size().x * 0.5f;
    PanelMinX = left;
    BlockWidth = std::fabs(right - left) / float(GameConstant::COLUMN);
}

void GamePanel::addShootClickEvent() {
    PointerEvents& events = ComponentEtx::GetOrAddComponent<PointerEvents>(gameObject());
    events.addDown([this](const PointerEvent& e) { pointerDown(e); });
    events.addUp([this](const PointerEvent& e) { pointerUp(e); });
    events.addDrag([this](const PointerEvent& e) { pointerMove(e); });
}

void GamePanel::removeShootClickEvent() {
    if (PointerEvents* events = gameObject().getComponent<PointerEvents>()) events->clear();
}

int GamePanel::getColumn(float x) const {
    // Left of the board is the first column, right of it the last; a border belongs to the
    // column on its right.
    if (!(BlockWidth > 0)) return 0;
    float t = (x - PanelMinX) / BlockWidth;
    if (!(t >= 0)) return 0;
    if (t >= float(GameConstant::COLUMN - 1)) return GameConstant::COLUMN - 1;
    return int(std::floor(t));
}

int GamePanel::landingRow(int c) const {
    return snapshot().landingRow(c);
}

const BoardModel& GamePanel::rules() const {
    if (!mRules) mRules.emplace(BlockDataManager::boardRules());
    return *mRules;
}

BoardModel GamePanel::snapshot(const Block* self) const {
    BoardModel m = rules();
    forEachShownBlock(gameObject(), [&](Block& b) {
        bool coin = b.mCoin && b.mCoin->activeSelf();
        m.place({b.row, b.column}, b.mNum, coin, &b != self && !b.canPartner());
        return true;
    });
    m.setMergeCount(mergeCount);
    m.raiseHighest(GameManager::Instance()->maxNumInScene());
    return m;
}

Block* GamePanel::blockAt(BoardCell cell) const {
    Block* found = nullptr;
    forEachShownBlock(gameObject(), [&](Block& b) {
        if (b.row == cell.row && b.column == cell.column) found = &b;
        return found == nullptr;
    });
    return found;
}

void GamePanel::pointerDown(const PointerEvent& e) {
    if (!canClick) return;
    mCurrentIndex = getColumn(e.position.x);
    cancelInvoke(mPromptTask);
    mPromptTask = invokeLater(seconds(GameConstant::ANIMATION_DURATION), [this] { showPrompt(); });
}

void GamePanel::pointerMove(const PointerEvent& e) {
    if (!canClick) return;
    int c = getColumn(e.position.x);
    if (c == mCurrentIndex) return;
    mCurrentIndex = c;
    showPrompt();
}

void GamePanel::showPrompt() {
    if (!mPromptObject) return;
    const int c = mCurrentIndex;
    if (c < 0 || c >= GameConstant::COLUMN) return;
    const int r = landingRow(c);
    if (r < 0 || r >= GameConstant::ROW) return;
    mPromptObject->setActive(true);
    RectTransform& guide = mPromptObject->rect();
    if (GameConfig::logDebugEnabled()) logPosition("", guide.localPosition());
    guide.setLocalPosition({float(initX[c]), float(initY[r] + GameConstant::BLOCK_SIZE / 2)});
    const float y = guide.localPosition().y;
    const float half = GameConstant::GAME_HEIGHT / 2.0f;
    guide.setSize({float(GameConstant::BLOCK_SIZE), float(GameConstant::GAME_HEIGHT - int(half - y))});
}

void GamePanel::pointerUp(const PointerEvent& e) {
    if (GameConfig::logDebugEnabled()) logPosition("pointer up at ", e.position);
    if (!canClick) return;
    cancelInvoke(mPromptTask);
    mPromptTask = {};
    if (mPromptObject) mPromptObject->setActive(false);
    if (e.cancelled) return; // a panel opened while the finger was down
    const int c = getColumn(e.position.x);
    GameManager* gm = GameManager::Instance();
    if (!gm->IsNotFirst)
        if (GameScenes* scenes = GameScenes::Instance(); scenes && scenes->Shou)
            scenes->Shou->setActive(false);
    // Before the new block exists, so a save still under way stores the board as it settled.
    SaveManager::Instance().beginMove("a shot into", SaveManager::NO_CELL, c);
    if (createBlock(c)) {
        canClick = false;
        GameRecorder::record(GameMove::shot(c));
        gm->createNextNum();
    } else {
        SaveManager::Instance().abandonMove();
        if (landingRow(c) < 0)
            if (GameScenes* scenes = GameScenes::Instance()) scenes->ShakeColumn(c);
    }
}

Block* GamePanel::createBlock(int index) {
    if (SoundMgr* sound = SoundMgr::Instance()) sound->PlaySound("Shoot");
    if (index < 0 || index >= GameConstant::COLUMN) return nullptr;
    const int r = landingRow(index);
    if (r < 0 || r >= GameConstant::ROW) return nullptr;
    GameObject* obj = ObjectPoolManager::Instance()->Spawn(Block::POOL_NAME);
    Block* block = obj ? obj->getComponent<Block>() : nullptr;
    if (!block) return nullptr;
    obj->setParent(&gameObject());
    obj->rect().localScale = {1, 1};
    obj->rect().setLocalPosition({float(initX[index]), float(initY[0])});
    block->init(r, index, {float(initX[index]), float(initY[r])}, true);
    return block;
}

Block* GamePanel::createBlock(int X, int Y, int num) {
    if (X < 0 || X >= GameConstant::COLUMN || Y < 0 || Y >= GameConstant::ROW) return nullptr;
    GameObject* obj = ObjectPoolManager::Instance()->Spawn(Block::POOL_NAME, "SpawnFirst", PoolArgs{num});
    Block* block = obj ? obj->getComponent<Block>() : nullptr;
    if (!block) return nullptr;
    obj->setParent(&gameObject());
    obj->rect().localScale = {1, 1};
    block->init(Y, X, {float(initX[X]), float(initY[Y])}, false);
    return block;
}

void GamePanel::LoadMap() {
    auto list = SaveManager::Instance().LoadMap();
    if (!list) {
        // Every settled board of a game in play is kept, and a game scores only once it has
        // blocks: a score without a board is a lost game whose process died with the lose panel
        // open. It ends now as it would have there.
        if (DataManager::getCurrentScore() > 0) LosePanel::endGame();
        return;
    }
    BoardModel m = rules();
    m.restore(*list);
    for (const SavedBlock& entry : m.saved()) {
        Block* block = createBlock(entry.Column, entry.Row, entry.Num);
        if (block && block->mCoin) block->mCoin->setActive(entry.HaveCoin);
    }
    GameManager::Instance()->setMaxNumInScene(m.highest());
}

void GamePanel::ReInit() {
    Init();
    ObjectPoolManager::Instance()->UnSpawnAll();
    // Blocks stop whatever they were doing when given back, so a game cleared mid-shot has
    // nobody left to reopen the board.
    canClick = true;
}

void GamePanel::revive() {
    BoardModel m = snapshot();
    const std::vector<BoardCell> removed = m.revive().removed;
    std::vector<Block*> gone;
    forEachShownBlock(gameObject(), [&](Block& b) {
        if (std::find(removed.begin(), removed.end(), BoardCell{b.row, b.column}) != removed.end())
            gone.push_back(&b);
        return true;
    });
    for (Block* b : gone)
        ObjectPoolManager::Instance()->UnSpawn(&b->gameObject());
}

void GamePanel::checkAll() {
    BoardModel m = snapshot();
    BoardStep rise;
    if (m.rise(rise)) {
        if (Block* b = blockAt(rise.checked)) {
            b->GoToEmpty(rise.into.row, rise.into.column,
                         {b->rect().localPosition().x, float(initY[rise.into.row])});
            return;
        }
    }

    EnvelopeInputs inputs;
    inputs.redDialogShow = HttpDataManager::GetConfigInfo().redDialogShow();
    // The counter is the cheap half of the test: the reward list is read only when it is due.
    inputs.nextRewardPays =
        m.mergeCount() >= inputs.redDialogShow && RewardManager::getNextReward().reward > Money();
    if (m.envelopeDue(inputs)) openPanel(toString(PanelName::RedBagPanel));
    startRoutine(SaveManager::Instance().CoroutineSaveMap());
    canClick = true;
}

bool GamePanel::hasMoving() const {
    bool moving = false;
    forEachShownBlock(gameObject(), [&](Block& b) {
        moving = b.isMoving;
        return !moving;
    });
    return moving;
}

bool GamePanel::isAtRest() const {
    return canClick && !anyBusyBut(nullptr);
}

bool GamePanel::anyBusyBut(const Block* self) const {
    bool busy = false;
    forEachShownBlock(gameObject(), [&](Block& b) {
        busy = &b != self && b.column >= 0 && b.isBusy();
        return !busy;
    });
    return busy;
}

void GamePanel::openPanel(std::string_view name) {
    try {
        UIManager::Instance().openPanel(name);
    } catch (const ViewError& e) {
        // The board plays on without the panel; the asset is named even with the debug log off.
        Log::error(std::string("cannot open ") + std::string(name) + ": " + e.what() +
                   (e.path().empty() ? "" : " (" + e.path() + ")"));
    }
}

void GamePanel::addMergeCount(int k) {
    int64_t sum = int64_t(mergeCount) + k;
    mergeCount = int32_t(std::clamp<int64_t>(sum, 0, std::numeric_limits<int32_t>::max()));
}

} // namespace km
