/*
 * Runs one numbered block from the pool, onto the board and back. A move tween started by init or
 * GoToEmpty ends in checkMm, which waits a frame and then runs CheckBlock; that asks the board's
 * rules for a step and plays it as a merge animation. The end of the animation applies the new
 * number and calls checkMm again, so chains continue until nothing merges and the last block at
 * rest calls checkAll on the panel. The hammer and the hand run as a separate chain of tweens
 * started by OnClick. Merge and item callbacks hold Life or Weak handles and test them for null,
 * because UnSpawn can cut in between two steps.
 */
#include "gameplay/Block.h"

#include "audio/SoundMgr.h"
#include "economy/DataManager.h"
#include "engine/Engine.h"
#include "engine/Input.h"
#include "engine/UiAsset.h"
#include "framework/GameConfig.h"
#include "framework/LogUtil.h"
#include "framework/MonoSingleton.h"
#include "gameplay/BlockDataManager.h"
#include "gameplay/GameConstant.h"
#include "gameplay/GameManager.h"
#include "gameplay/GamePanel.h"
#include "gameplay/GameRecorder.h"
#include "gameplay/ParticleHammer.h"
#include "gameplay/SaveManager.h"
#include "platform/log.h"
#include "platform/prefs.h"
#include "ui/ButtonEtx.h"
#include "ui/GameScenes.h"
#include "ui/PanelName.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace km {

namespace {

constexpr std::string_view KEY_FIRST_TIME = "FisrtTime";

// Without a sound manager the sound is dropped and the caller carries on.
void playSound(std::string_view name) {
    if (SoundMgr* sound = SoundMgr::Instance()) sound->PlaySound(name);
}

// The colour a row names, parsed into transparent black.
Color bgColorOf(const BlockTemplate* model) {
    // Clear is the starting value, so a null row gives a fully transparent colour.
    Color c = Color::clear();
    if (model) parseBlockColor(model->BgColor, c);
    return c;
}
Color textColorOf(const BlockTemplate* model) {
    Color c = Color::clear();
    if (model) parseBlockColor(model->TextColor, c);
    return c;
}

// Null passes through, so callers can chain this on children the asset may lack.
Image* imageOf(GameObject* o) {
    return o ? o->getComponent<Image>() : nullptr;
}

void setColor(Graphic* g, Color c) {
    if (g) g->color = c;
}

// Times are absolute positions in the sequence, so skipping a missing graphic does not shift the
// other tweens.
void insertColor(Tween& seq, float at, Graphic* g, Color to, float duration) {
    if (g) seq.insert(at, Tweens::color(*g, to, duration));
}

// A column of -1, set by UnSpawn, marks a block that holds no cell. Callers may pass null.
bool onBoard(const Block* b) {
    return b && b->gameObject().activeInHierarchy() && b->column >= 0;
}

} // namespace

// ---- life on the board ----

void Block::bindFields(const FieldBinder& f) {
    mCoin = f.object("mCoin");
    mBottomChecker = f.object("mBottomChecker");
    mTopChecker = f.object("mTopChecker");
    mLeftChecker = f.object("mLeftChecker");
    mRightChecker = f.object("mRightChecker");
    mNumText = f.component<Text>("mNumText");
    mFrame = f.object("mFrame");
    mTrail = f.object("mTrail");
    mItemPosition = f.object("mItemPosition");
    mParticleHammer = f.component<ParticleEffect>("mParticleHammer");
    mParticleHand = f.component<ParticleEffect>("mParticleHand");
    checkerRadius = f.number("checkerRadius", checkerRadius);
    ItemMoveTime = f.number("ItemMoveTime", ItemMoveTime);
    ItemSmashTime = f.number("ItemSmashTime", ItemSmashTime);
    ItemLiftAngle = f.number("ItemLiftAngle", ItemLiftAngle);
    RockAngle = f.number("RockAngle", RockAngle);
    RockTime = f.number("RockTime", RockTime);
    RockCount = f.integer("RockCount", RockCount);
    AddScale = f.number("AddScale", AddScale);
    ScaleTime = f.number("ScaleTime", ScaleTime);
    EffectStartPosY = f.number("EffectStartPosY", EffectStartPosY);
    EffectEndPosY = f.number("EffectEndPosY", EffectEndPosY);
    // The mask travels through the signed integer reader and is cast back to unsigned, keeping its
    // bit pattern.
    if (f.has("mLayoutMask")) mLayoutMask = static_cast<uint32_t>(f.integer("mLayoutMask", int(mLayoutMask)));
    // The asset's four probes mark the neighbouring cells; the board's rules find the neighbours.
    std::string missing;
    // Gathers the names of the absent probes first, so that one log line reports them together. A
    // missing probe does not stop the binding.
    for (auto [probe, name] : {std::pair{mTopChecker, "mTopChecker"},
                               {mBottomChecker, "mBottomChecker"},
                               {mLeftChecker, "mLeftChecker"},
                               {mRightChecker, "mRightChecker"}})
        if (!probe) missing += std::string(missing.empty() ? "" : ", ") + name;
    if (!missing.empty())
        Log::error("UI asset " + std::string(f.assetPath()) + ": the block has no probe " + missing);
}

void Block::awake() {
    mImageObject = gameObject().findPath("Image");
    // The child named "num" is the fallback when no text has been bound.
    if (!mNumText)
        if (GameObject* num = gameObject().findPath("num")) mNumText = num->getComponent<Text>();
    mMotionTrail = gameObject().getComponentInChildren<Trail>(true);
    // One place for each side of the cell, so a check fills the list without allocating.
    mCheckList.reserve(4);
    mButton = &ComponentEtx::GetOrAddComponent<ButtonEtx>(gameObject());
    // The handlers are installed once and must outlast trips through the pool, so they hold a Weak
    // to the object and not a Life, which ends at UnSpawn.
    Weak<Block> self(this);
    mButton->onPointerDown = [self](const PointerEvent&) {
        if (Block* b = self.get(); b && b->mFrame) b->mFrame->setActive(true);
    };
    mButton->onPointerExit = [self](const PointerEvent&) {
        if (Block* b = self.get(); b && b->mFrame) b->mFrame->setActive(false);
    };
    // The click starts an item use. The frame lit by pointer down goes out either on pointer exit
    // or at the start of OnClick.
    mButton->onButtonClick = [self](GameObject&) {
        if (Block* b = self.get()) b->OnClick();
    };
}

Image* Block::image() const {
    return imageOf(mImageObject);
}

// The number this block becomes when k neighbours join it. Zero means there is no such block, and
// a block without a board also gets zero; callers treat both as "cannot merge".
int32_t Block::rulesMergeNumber(int k) const {
    GamePanel* panel = board();
    return panel ? panel->rules().mergeNumber(mNum, k) : 0;
}

// The board is looked up through the parent on each call and not stored, so it is null while the
// block hangs under anything other than a GamePanel. Callers must test for that.
GamePanel* Block::board() const {
    GameObject* parent = gameObject().parent();
    return parent ? parent->getComponent<GamePanel>() : nullptr;
}

void Block::Spawn() {
    if (mCoin) mCoin->setActive(false);
    const auto& ready = GameManager::Instance()->ReadyBlock();
    // With no ready row the block falls back to 2.
    int num = ready ? ready->Content : 2;
    setUI(num, true);
    mNum = num;
}

// Places a block with a given number and leaves its motion trail off, unlike Spawn. setUI does not
// store the number, so mNum is set beside it.
void Block::SpawnFirst(int SpawnNum) {
    setUI(SpawnNum, false);
    mNum = SpawnNum;
}

// Lets the pool start a block by method name. A wrong name, a wrong argument count or a non-int
// argument returns false before the block is touched.
bool Block::callInitialiser(std::string_view name, const PoolArgs& args) {
    if (name != "SpawnFirst") return false;
    if (args.size() != 1 || !std::holds_alternative<int>(args[0])) return false;
    SpawnFirst(std::get<int>(args[0]));
    return true;
}

void Block::UnSpawn() {
    // Whatever this block was doing on the board ends with it, and it comes back from the
    // pool as a plain block: no pending callback, tween or check, no item, no pointer, no coin,
    // its picture whole and upright.
    ++mLife;
    // Reached with the flag still set only when the item was cut short: finishHammer clears it
    // before giving the block back, so a finished hammer blow does not pass through abandonItem.
    if (mItemInUse) abandonItem();
    // From here onBoard is false, so done callbacks and checks that look at this block treat it as
    // gone. Code that needs its cell must read it before UnSpawn.
    row = -1;
    column = -1;
    if (Tween* t = mMoveTween.get()) t->kill();
    if (Tween* t = mMergeTween.get()) t->kill();
    mMoveTween.reset();
    mMergeTween.reset();
    // Catches tweens that neither member holds, such as the hand's rocking rotations, which target
    // the game object directly.
    if (Engine::exists()) Engine::current().tweens().killTargeting(&gameObject());
    // Ends a check still waiting for its frame; otherwise it could run after the block has been
    // reused.
    stopAllRoutines();
    isMoving = false;
    mMerging = false;
    mHandModel.reset();
    mCheckList.clear();
    leftCanMerge = rightCanMerge = topCanMerge = bottomCanMerge = false;
    static std::vector<HitTester*> testers; // main thread only; kept to spare an allocation a merge
    testers.clear();
    // The list is cleared before use and filled afresh, so pointers left from an earlier call are
    // not read.
    gameObject().getComponentsInChildren(testers, true);
    for (HitTester* h : testers)
        h->setEnabled(false);
    if (mFrame) mFrame->setActive(false);
    if (mCoin) mCoin->setActive(false);
    for (ParticleEffect* p : {mParticleHammer, mParticleHand})
        if (p) {
            // Cleared before stop(), so that stopping the effect here does not report a finished
            // hammer blow.
            p->onStopped = nullptr;
            p->stop();
            p->gameObject().setActive(false);
        }
    if (mMotionTrail) mMotionTrail->emitting = false;
    RectTransform& r = rect();
    // A killed tween leaves its target wherever it had got to, so rotation and scale are reset by
    // hand.
    r.rotation = 0;
    r.localScale = {1, 1};
    restoreLooks();
    // Keeps x and returns y to the starting height.
    r.setLocalPosition({r.localPosition().x, GamePanel::initPosY});
}

// Undoes what an unfinished merge or item animation did to the picture. Merges leave mNum alone
// until their done callback, so setUI with mNum paints the number from before the merge and
// replaces the faded colours.
void Block::restoreLooks() {
    if (mImageObject) mImageObject->setActive(true);
    if (mNumText) mNumText->gameObject().setActive(true);
    if (!mTrail) mTrail = gameObject().findPath("Trail");
    if (mTrail) {
        mTrail->setActive(false);
        if (GameObject* panel = mTrail->findPath("Panel")) panel->rect().localScale = {1, 1};
    }
    setUI(mNum, false);
}

// Takes back an item whose block left before the item was finished. Nothing is recorded and no
// item is deducted here; those steps belong to finishHammer and handFinish.
void Block::abandonItem() {
    mItemInUse = false;
    GameScenes* scenes = GameScenes::Instance();
    if (!scenes) return;
    GameObject* panel = scenes->prop == PropName::Prop_Hammer ? scenes->HammerPanel
                        : scenes->prop == PropName::Prop_Hand ? scenes->HandPanel
                                                              : nullptr;
    if (!panel) return;
    if (GameObject* icon = GameScenes::iconOf(*panel)) {
        // The icon's own tweens go first, or one still running would pull it away from the place
        // it is put back to.
        if (Engine::exists()) Engine::current().tweens().killTargeting(icon);
        icon->rect().rotation = 0;
        if (scenes->ItemIconPosition)
            icon->rect().setWorldPosition(scenes->ItemIconPosition->rect().worldPosition());
    }
    if (scenes->prop == PropName::Prop_Hammer)
        scenes->DoCloseHammer(nullptr);
    else
        scenes->DoCloseHand(nullptr);
}

// Whether another block's check may take this one. A block that has landed and is waiting out its
// frame qualifies, because checkMmRoutine clears isMoving before it waits.
bool Block::canPartner() const {
    return onBoard(this) && !isMoving && !mMerging && !mItemInUse;
}

bool Block::isBusy() const {
    if (isMoving || mItemInUse || mMerging) return true;
    if (const Tween* t = mMergeTween.get(); t && t->isActive()) return true;
    // A pending check counts as busy. It covers the frame between landing and CheckBlock, when
    // isMoving is already false, and so keeps another block from ending the shot too early.
    return Engine::exists() && Engine::current().taskCount(this) > 0;
}

void Block::init(int r, int c, Vec2 target, bool needTween) {
    row = r;
    column = c;
    if (!mTrail) mTrail = gameObject().findPath("Trail");
    if (mTrail) mTrail->setActive(false);
    if (needTween) {
        // Time grows with the row number so that speed looks even: row 0 takes 1/ROW of
        // ANIMATION_DURATION and the top row, ROW - 1, takes the whole of it.
        float duration = float(r + 1) * GameConstant::ANIMATION_DURATION / float(GameConstant::ROW);
        Life self = lifeRef();
        mMoveTween = &Tweens::localMove(gameObject(), target, duration).onComplete([self] {
            if (Block* b = self.get()) b->ArrivePosition();
        });
        isMoving = true;
    } else {
        // A block placed directly starts no check of its own; only the tweened path leads to
        // ArrivePosition.
        rect().setLocalPosition(target);
        if (mMotionTrail) mMotionTrail->emitting = false;
        isMoving = false;
    }
}

void Block::ArrivePosition() {
    if (mMotionTrail) mMotionTrail->emitting = false;
    checkMm();
}

// Slides to another cell in a fixed time whatever the distance. row and column name the new cell
// from the start, while isMoving tells that the block has not got there yet.
void Block::GoToEmpty(int r, int c, Vec2 target) {
    row = r;
    column = c;
    Life self = lifeRef();
    mMoveTween =
        &Tweens::localMove(gameObject(), target, GameConstant::MERGE_ANIMATION_DURATION).onComplete([self] {
            if (Block* b = self.get()) b->checkMerge();
        });
    isMoving = true;
}

void Block::checkMerge() {
    checkMm();
}

void Block::checkMm() {
    startRoutine(checkMmRoutine());
}

// isMoving drops before the wait, so blocks landing together can find each other as partners in
// the next frame. The pending routine still makes isBusy true meanwhile.
Routine Block::checkMmRoutine() {
    isMoving = false;
    co_await NextFrame{};
    CheckBlock();
}

bool Block::isCanMoveTop() const {
    GamePanel* panel = board();
    // Rows count upwards, so row + 1 is the cell above and the top row has nowhere to go.
    if (!panel || row < 0 || row >= GameConstant::ROW - 1 || column < 0) return false;
    return panel->snapshot().at({row + 1, column}).num == 0;
}

// Asks the rules for a merge, then does one of two things: claims the partners and starts the
// animation, or, if nothing merges and no other block is busy, ends the shot. The done callbacks
// come back here through checkMm, which is how chains form.
void Block::CheckBlock() {
    // A block given back to the pool while its check was pending has nothing to look at; one
    // taken into a neighbour's merge leaves with it.
    if (!onBoard(this) || mMerging) return;
    mCheckList.clear();
    leftCanMerge = rightCanMerge = topCanMerge = bottomCanMerge = false;
    GamePanel* panel = board();
    if (!panel) return;
    const bool log = GameConfig::logDebugEnabled();
    if (log) LogUtil::D("num=" + std::to_string(mNum));

    // The board's rules decide, on the board as it stands; this block plays their answer.
    BoardModel m = panel->snapshot(this);
    struct Side {
        BoardCell cell;
        bool* flag;
        const char* name;
    };
    // The sides may lie outside the board; inside() is tested before such a cell is looked up.
    const Side sides[] = {{{row + 1, column}, &topCanMerge, "top"},
                          {{row - 1, column}, &bottomCanMerge, "bottom"},
                          {{row, column - 1}, &leftCanMerge, "left"},
                          {{row, column + 1}, &rightCanMerge, "right"}};
    if (log)
        for (const Side& side : sides)
            if (side.cell.inside())
                if (const BoardModel::Block& n = m.at(side.cell); n.num > 0 && !n.held)
                    LogUtil::D(std::string(side.name) + ":" + std::to_string(n.num));

    BoardStep step;
    bool merges = m.check({row, column}, step);
    if (!merges) {
        // Counts equal neighbours only to explain a refusal. Two of them beside an 8 give 1 << 2,
        // logged as "8 x4"; with none there was nothing to merge and nothing is logged.
        int equal = 0;
        for (const Side& side : sides)
            if (side.cell.inside())
                if (const BoardModel::Block& n = m.at(side.cell); n.num == mNum && !n.held) ++equal;
        // The result would pass the largest block there is: these stay side by side.
        if (equal > 0)
            Log::error("merge refused: Templates/block has no row for " + std::to_string(mNum) + " x" +
                       std::to_string(1 << equal));
    }
    // The partners: the neighbours that slide in, or for an upward merge the one above.
    for (int i = 0; merges && i < step.fromCount; ++i) {
        const BoardCell partner = step.kind == BoardStep::Kind::TopMerge ? step.into : step.from[size_t(i)];
        Block* other = panel->blockAt(partner);
        // The rules work on a snapshot, so the real block is looked up as well. One missing
        // partner ends the loop and calls off the whole merge; the lists and flags are then
        // cleared below.
        merges = other != nullptr;
        for (const Side& side : sides)
            if (side.cell == partner) *side.flag = merges;
        mCheckList.emplace_back(other);
    }
    if (!merges) {
        mCheckList.clear();
        leftCanMerge = rightCanMerge = topCanMerge = bottomCanMerge = false;
    } else {
        // Held back until the animation ends. mNum keeps the old number in the meantime, so a
        // merge that falls apart can be undone by restoreLooks.
        mMergeNumber = step.number;
        SaveManager::Instance().beginMove("a merge at", row, column);
        // Both sides belong to this merge until it completes: no other check takes them, and
        // a partner's own pending check would only find what this merge is changing.
        mMerging = true;
        for (const Weak<Block>& w : mCheckList)
            if (Block* n = w.get()) {
                n->mMerging = true;
                n->stopAllRoutines();
            }
        playSound("OnMerge");
        if (step.kind == BoardStep::Kind::ManyMerge) {
            manyToThis(step.coins);
        } else {
            Block* neighbour = mCheckList[0].get();
            // An upward merge moves this block into the one above; otherwise the neighbour slides
            // into this one. In both cases this block survives and the neighbour goes to the pool.
            if (step.kind == BoardStep::Kind::TopMerge) {
                moveToTarget(*neighbour, neighbour->gameObject(), step.coins[0]);
            } else {
                Life self = lifeRef();
                Life other = neighbour->lifeRef();
                Tween& seq = DoMoveTarget(
                    *neighbour, *this, false,
                    [self, other] {
                        if (Block* b = self.get()) b->sideMergeDone(other);
                    },
                    nullptr, step.coins[0]);
                mMergeTween = &seq;
            }
        }
        // Score and merge counts are booked as the animation starts, whereas coins wait for their
        // flight to the counter.
        if (step.score > 0) DataManager::addCurrentScore(step.score);
        DataManager::addMergeNum(step.merged);
        GamePanel::addMergeCount(step.merged);
        return;
    }

    // The last block to come to rest ends the shot: while another travels, merges or waits
    // for its check, that one will.
    if (panel->hasMoving() || panel->anyBusyBut(this)) return;

    GameManager* gm = GameManager::Instance();
    // Opens the panel the first time a shot comes to rest, then sets the flag in memory and in the
    // preferences.
    if (!gm->IsNotFirst) {
        GamePanel::openPanel(toString(PanelName::RedBagPanel));
        gm->IsNotFirst = true;
        Prefs::get().setInt(KEY_FIRST_TIME, 1);
    }
    // The snapshot from the top of the check still holds here, since this path has merged nothing.
    if (m.full()) GamePanel::openPanel(toString(PanelName::LosePanel));
    panel->checkAll();
}

// Ends a merge in which the neighbour slid into this block. Giving the neighbour back also clears
// its mMerging flag. The new check matters because the result may match another neighbour: 4 and 4
// make 8, which may now stand beside an 8.
void Block::sideMergeDone(Life neighbour) {
    mMergeTween.reset();
    // Must be cleared before the check that follows, because CheckBlock returns at once while
    // mMerging is set.
    mMerging = false;
    if (Block* n = neighbour.get(); onBoard(n)) {
        mNum = mMergeNumber;
        setUI(mNum, false);
        ObjectPoolManager::Instance()->UnSpawn(&n->gameObject());
    } else {
        // The neighbour left in the middle: nothing merged, and this block shows its own number.
        restoreLooks();
    }
    checkMm();
}

// This block is the mover and the neighbour the target, yet the callback belongs to the mover,
// since it is the one that stays.
void Block::moveToTarget(Block& neighbour, GameObject& /*object*/, int coins) {
    Life self = lifeRef();
    Life other = neighbour.lifeRef();
    Tween& seq = DoMoveTarget(
        *this, neighbour, false,
        [self, other] {
            if (Block* b = self.get()) b->topMergeDone(other);
        },
        nullptr, coins);
    mMergeTween = &seq;
}

void Block::topMergeDone(Life neighbour) {
    mMergeTween.reset();
    mMerging = false;
    Block* n = neighbour.get();
    if (onBoard(n)) {
        // The cell is taken over before the neighbour is given back, because UnSpawn sets the
        // neighbour's row and column to -1.
        row = n->row;
        column = n->column;
        mNum = mMergeNumber;
        setUI(mNum, false);
        GameManager::Instance()->setMaxNumInScene(mNum);
        ObjectPoolManager::Instance()->UnSpawn(&n->gameObject());
    } else {
        // The cell above emptied under us: stay in our own cell, with our own number's looks.
        if (GamePanel* panel = board(); panel && column >= 0 && row >= 0)
            rect().setLocalPosition({float(panel->initX[column]), float(GamePanel::initY[row])});
        restoreLooks();
    }
    checkMm();
}

// Puts the slides of several neighbours on one sequence. Their inserts use the same absolute
// times, so they run side by side, and a single completion applies the result once.
void Block::manyToThis(const std::array<int32_t, 4>& coins) {
    Tween& seq = Tweens::sequence();
    std::vector<Life> neighbours;
    for (size_t i = 0; i < mCheckList.size(); ++i)
        if (Block* n = mCheckList[i].get()) {
            // The index follows mCheckList, which was filled in the order of the step's partners,
            // so each slide keeps its own coin amount even if an entry before it has become null.
            DoMoveTarget(*n, *this, true, nullptr, &seq, i < coins.size() ? coins[i] : 0);
            neighbours.push_back(n->lifeRef());
        }
    Life self = lifeRef();
    seq.onComplete([self, neighbours] {
        if (Block* b = self.get()) b->manyMergeDone(neighbours);
    });
    mMergeTween = &seq;
}

void Block::manyMergeDone(const std::vector<Life>& neighbours) {
    mMergeTween.reset();
    mMerging = false;
    // Only the neighbours still on the board count; one that left in the middle merged nothing.
    std::vector<Block*> merged;
    for (const Life& l : neighbours)
        if (Block* n = l.get(); onBoard(n)) merged.push_back(n);
    // Suppose three neighbours set out and one was given back on the way: k is 2, so the rules are
    // asked for a merge of two and mMergeNumber, worked out for three, is not used.
    const int k = int(merged.size());
    // One that left in the middle took its share with it: the rest make what the rules give
    // for as many.
    const int32_t result = k == int(neighbours.size()) ? mMergeNumber : rulesMergeNumber(k);
    // With no neighbour left the block keeps its number. The animation may have repainted it, so
    // its looks are restored before it is checked again.
    if (k == 0 || result == 0) {
        restoreLooks();
        checkMm();
        return;
    }
    mNum = result;
    setUI(mNum, false);
    GameManager::Instance()->setMaxNumInScene(mNum);
    for (Block* n : merged)
        ObjectPoolManager::Instance()->UnSpawn(&n->gameObject());
    // Marks a block made by a many-block merge. The mark goes out in DoMoveTarget when a later
    // merge pays coins, or when the block returns to the pool.
    if (mCoin) mCoin->setActive(true);
    checkMm();
}

// ---- looks and the merge animation ----

void Block::setUI(int num, bool withTrail) {
    // Paints the block for a number but does not store it: callers set mNum themselves. The row
    // found is kept in mModel, which later animations read for their starting colours.
    std::shared_ptr<const BlockTemplate> model = BlockDataManager::getModelByNum(num);
    if (!model) {
        // Merges never make such a number; a stray one keeps its looks and shows its digits.
        Log::error("Templates/block has no row for " + std::to_string(num));
        if (mNumText) mNumText->text = handleValue(num);
        return;
    }
    mModel = std::move(model);
    bcColor = bgColorOf(mModel.get());
    setColor(image(), bcColor);
    if (mNumText) {
        mNumText->color = textColorOf(mModel.get());
        mNumText->text = handleValue(mModel->Content);
        // The table sizes the text so that four digits still fit the block.
        if (mModel->TextSize > 0) mNumText->fontSize = mModel->TextSize;
    }
    if (mMotionTrail && withTrail) {
        mMotionTrail->colorKeys.assign({{0.0f, bcColor}, {1.0f, bcColor}});
        // One colour along the whole trail, with the alpha running from 1 down to 0.
        mMotionTrail->alphaKeys.assign({{0.0f, 1.0f}, {1.0f, 0.0f}});
        mMotionTrail->emitting = true;
    }
}

std::string Block::handleValue(int value) {
    // Shortens large numbers by integer division, dropping the remainder: 4096 stays "4096", 8192
    // becomes "8K", 1048575 becomes "1023K" and 1048576 becomes "1M".
    if (value > 1048575) return std::to_string(value / 1048576) + "M";
    if (value <= 4096) return std::to_string(value);
    return std::to_string(value / 1024) + "K";
}

// Builds the slide of moveItem into targetItem, on the given sequence or on a new one, and returns
// it so the caller can keep it for killing. The numbers and cells of the blocks are left alone;
// the done callbacks change those. A caller that shares a sequence passes no callback and sets the
// completion itself.
Tween& Block::DoMoveTarget(Block& moveItem, Block& targetItem, bool IsMany2This, Callback cb, Tween* squence,
                           int coins) {
    GameManager::Instance()->Vibrator();
    Tween& seq = squence ? *squence : Tweens::sequence();

    if (coins > 0) {
        if (moveItem.mCoin) moveItem.mCoin->setActive(false);
        if (targetItem.mCoin) targetItem.mCoin->setActive(false);
        const int amount = coins;
        // The coin is paid when it lands on the counter; until then the move stays open, so a
        // game killed while it flies restarts from before the merge. A flight cut short (the
        // game closing) still pays.
        struct CoinInFlight {
            int amount = 0;
            std::shared_ptr<void> hold;
            bool paid = false;
            // Runs when the last copy of the pay callback is gone. If the flight never called it,
            // the amount is credited here, so dropping the callback does not lose the coins.
            ~CoinInFlight() {
                if (!paid) DataManager::creditCoin(amount);
            }
        };
        // Shared, because a callback may be copied: the copies then see one paid flag and one
        // hold.
        auto coin = std::make_shared<CoinInFlight>();
        coin->amount = amount;
        coin->hold = SaveManager::Instance().holdMove();
        auto pay = [coin] {
            // Set first, so that the destructor does not credit the same coins again. The hold is
            // released last, after the coins have been added.
            coin->paid = true;
            DataManager::addCoin(coin->amount);
            playSound("GetCoin");
            coin->hold.reset();
        };
        if (GameScenes* scenes = GameScenes::Instance())
            scenes->DoCoinEffect(targetItem.gameObject(), pay);
        else
            pay(); // no screen to fly the coin across
    }

    GameObject* trail = moveItem.mTrail ? moveItem.mTrail : moveItem.gameObject().findPath("Trail");
    moveItem.mTrail = trail;
    Vec2 d = targetItem.rect().worldPosition() - moveItem.rect().worldPosition();
    if (trail) {
        float angle;
        // The longer axis decides the direction. An offset of (100, 3) turns the trail to -90, and
        // (0, -100) turns it to 180.
        if (std::fabs(d.x) > std::fabs(d.y))
            angle = d.x > 0 ? -90.0f : 90.0f;
        else
            angle = d.y > 0 ? 0.0f : 180.0f;
        trail->rect().rotation = angle;
    }
    GameObject* panel = trail ? trail->findPath("Panel") : nullptr;
    GameObject* effect = trail ? trail->findPath("Effect") : nullptr;
    GameObject* effectImage = effect ? effect->findPath("Image") : nullptr;
    if (trail) trail->setActive(true);
    if (effect) effect->rect().anchoredPosition.y = EffectStartPosY;

    // Starting colours come from this block's row, whether it is the mover or the target.
    const Color startBg = bgColorOf(mModel.get());
    const Color startText = textColorOf(mModel.get());
    // Only sets what the animation heads for: an 8 is painted towards 16 in a single merge and 32
    // in a many-block merge. The number that stays is set afterwards by the done callback through
    // setUI. If the row is missing, the colours of this block's own row are used.
    const int factor = IsMany2This ? 4 : 2;
    std::shared_ptr<const BlockTemplate> targetModel =
        BlockDataManager::getModelByNum(moveItem.mNum * factor);
    if (!targetModel) targetModel = mModel;
    const Color EndBgColor = bgColorOf(targetModel.get());
    const Color endText = textColorOf(targetModel.get());
    const Color Alpha0EndTxtColor = endText.withAlpha(0);

    Image* streak[] = {imageOf(effectImage), imageOf(effect), imageOf(panel)};
    for (Image* img : streak)
        setColor(img, startBg.withAlpha(0));

    constexpr float C = GameConstant::COLOR_ANIMATION_DURATION; // 0.1
    constexpr float M = GameConstant::MERGE_ANIMATION_DURATION; // 0.15
    Image* moverImage = moveItem.image();
    // With C at 0.1 and M at 0.15, the mover fades into the streak until 0.1, the streak stretches
    // and recolours until 0.25, the digits fade in until 0.35 and the panel shrinks back until
    // 0.40.
    insertColor(seq, 0, moverImage, startBg.withAlpha(0), C);
    insertColor(seq, 0, moveItem.mNumText, startText.withAlpha(0), C);
    for (Image* img : streak)
        insertColor(seq, 0, img, startBg, C);
    for (Image* img : streak)
        insertColor(seq, C, img, EndBgColor, M);
    if (panel) seq.insert(C, Tweens::scale(*panel, 1.05f, M));
    if (effect) {
        Life mover = moveItem.lifeRef();
        Life target = targetItem.lifeRef();
        const int content = targetModel ? targetModel->Content : moveItem.mNum * factor;
        // At the end of the stretch both blocks get the same colour, place and digits, so it does
        // not show which of them is then given back to the pool. The digits start at alpha 0 for
        // the fade that follows. If either block has left, nothing is swapped and the done
        // callback sorts out the looks.
        seq.insert(C, Tweens::anchorMoveY(*effect, EffectEndPosY, M)
                          .onComplete([mover, target, EndBgColor, Alpha0EndTxtColor, content] {
                              Block* m = mover.get();
                              Block* t = target.get();
                              if (!m || !t) return;
                              setColor(t->image(), EndBgColor);
                              setColor(m->image(), EndBgColor);
                              if (m->mTrail) m->mTrail->setActive(false);
                              m->rect().setWorldPosition(t->rect().worldPosition());
                              for (Block* b : {t, m})
                                  if (b->mNumText) {
                                      b->mNumText->text = std::to_string(content);
                                      b->mNumText->color = Alpha0EndTxtColor;
                                  }
                          }));
    }
    insertColor(seq, C + M, targetItem.mNumText, endText, C);
    insertColor(seq, C + M, moveItem.mNumText, endText, C);
    if (panel) seq.insert(C + M, Tweens::scale(*panel, 1.0f, M));

    // Skipped for a shared sequence, whose single completion belongs to manyToThis.
    if (cb) seq.onComplete(std::move(cb));
    return seq;
}

// ---- items ----

void Block::OpenOrCloseAllGcRayInBlocks(bool IsOpen) {
    GamePanel* panel = GamePanel::Instance();
    if (!panel) return;
    std::vector<HitTester*> testers;
    GameObject& root = panel->gameObject();
    // Gathers the testers below each child of the board, so one on the board object itself is not
    // switched. The loop relies on the call adding to the list.
    for (size_t i = 0; i < root.childCount(); ++i)
        root.child(i)->getComponentsInChildren(testers, false);
    for (HitTester* h : testers)
        h->setEnabled(IsOpen);
}

void Block::OnClick() {
    if (mFrame) mFrame->setActive(false);
    // An item is used only on a block of a board at rest, in that item's mode; any other
    // touch is ignored and takes nothing from the board.
    GameScenes* scenes = GameScenes::Instance();
    GamePanel* panelOfBoard = GamePanel::Existing();
    if (!scenes || !panelOfBoard || !onBoard(this) || !panelOfBoard->isAtRest()) return;
    // Stays null when neither item mode is on, and the touch then ends without effect.
    GameObject* panel = nullptr;
    if (scenes->prop == PropName::Prop_Hammer) panel = scenes->HammerPanel;
    if (scenes->prop == PropName::Prop_Hand) panel = scenes->HandPanel;
    GameObject* icon = panel ? GameScenes::iconOf(*panel) : nullptr;
    if (!icon) return;
    // Nothing is bigger than the largest block: the hand has nothing to give it.
    if (scenes->prop == PropName::Prop_Hand && rulesMergeNumber(1) == 0) return;
    SaveManager::Instance().beginMove(scenes->prop == PropName::Prop_Hammer ? "the hammer on" : "the hand on",
                                      row, column);
    panelOfBoard->canClick = false;
    OpenOrCloseAllGcRayInBlocks(false);
    // Makes isBusy true and canPartner false for the whole item use. finishHammer also relies on
    // it to tell a live blow from a late notice.
    mItemInUse = true;
    const bool hammer = scenes->prop == PropName::Prop_Hammer;
    Vec2 to = mItemPosition ? mItemPosition->rect().worldPosition() : rect().worldPosition();
    Tweens::move(*icon, to, ItemMoveTime);
    Life self = lifeRef();
    Weak<GameObject> iconRef(icon);
    // Lift and flight last equally long, so the end of the rotation also stands for the icon's
    // arrival.
    Tweens::rotate(*icon, ItemLiftAngle, ItemMoveTime).onComplete([self, iconRef, hammer] {
        Block* b = self.get();
        GameObject* i = iconRef.get();
        if (!b || !i) return;
        if (hammer)
            b->hammerSteps(*i);
        else
            b->handSteps(*i);
    });
}

void Block::hammerSteps(GameObject& icon) {
    Tweens::rotate(icon, 0, ItemSmashTime).setEase(Ease::OutBack);
    playSound("Hammer");
    Color start = Color::white();
    if (mModel) parseBlockColor(mModel->BgColor, start);
    // The picture and digits are hidden so that the burst, tinted with the block's colour, seems
    // to replace the block.
    if (mImageObject) mImageObject->setActive(false);
    if (mNumText) mNumText->gameObject().setActive(false);
    // Without the effect no stop notice would ever come, so the blow is finished at once.
    if (!mParticleHammer) {
        finishHammer();
        return;
    }
    mParticleHammer->startColor = start;
    ParticleHammer* listener = mParticleHammer->gameObject().getComponent<ParticleHammer>();
    Weak<ParticleHammer> ref(listener);
    Life self = lifeRef();
    // The listener component gets the notice when there is one; otherwise the block finishes the
    // blow itself. The handler is set before play() so that the end is not missed.
    mParticleHammer->onStopped = [ref, self] {
        if (ParticleHammer* p = ref.get())
            p->OnParticleSystemStopped();
        else if (Block* b = self.get())
            b->finishHammer();
    };
    mParticleHammer->gameObject().setActive(true);
    mParticleHammer->play();
}

void Block::finishHammer() {
    // A stop notice from a play that no longer counts (the block went back meanwhile).
    if (!mItemInUse) return;
    // Cleared before UnSpawn below, which would otherwise treat the item as abandoned.
    mItemInUse = false;
    // Recorded while row and column still name the cell; UnSpawn resets them to -1.
    GameRecorder::record(GameMove::hammer({row, column}));
    DataManager::addItem(-1, EventName::HAMMER_CHANGE);
    if (mParticleHammer) mParticleHammer->gameObject().setActive(false);
    if (mImageObject) mImageObject->setActive(true);
    if (mNumText) mNumText->gameObject().setActive(true);
    ObjectPoolManager::Instance()->UnSpawn(&gameObject());
    // Follows UnSpawn, so the board is checked with the cell already empty.
    GamePanel::Instance()->checkAll();
    if (GameScenes* scenes = GameScenes::Instance()) {
        if (scenes->HammerPanel && scenes->ItemIconPosition)
            if (GameObject* icon = GameScenes::iconOf(*scenes->HammerPanel))
                icon->rect().setWorldPosition(scenes->ItemIconPosition->rect().worldPosition());
        scenes->DoCloseHammer(nullptr);
    }
}

// First step of the hand, which goes on through handRock, handRecolour, handSwell and handFinish.
// The particles are decoration: the chain waits for the rotations, not for them.
void Block::handSteps(GameObject& icon) {
    Tweens::rotate(icon, 0, ItemSmashTime).setEase(Ease::OutBack);
    if (mParticleHand) {
        mParticleHand->gameObject().setActive(true);
        mParticleHand->play();
    }
    Life self = lifeRef();
    Weak<GameObject> iconRef(&icon);
    // Takes half of RockTime because it covers half a swing. With a RockAngle of 10 the block
    // turns 10 degrees here and 20 in handRock, at the same average speed.
    Tweens::rotate(gameObject(), -RockAngle, RockTime * 0.5f).onComplete([self, iconRef] {
        Block* b = self.get();
        GameObject* i = iconRef.get();
        if (b && i) b->handRock(*i);
    });
}

void Block::handRock(GameObject& icon) {
    Life self = lifeRef();
    Weak<GameObject> iconRef(&icon);
    // Restart begins each swing again from the starting angle instead of rocking back. A RockCount
    // of zero or less still gives one swing, so the chain goes on.
    Tweens::rotate(gameObject(), RockAngle, RockTime)
        .setLoops(RockCount > 0 ? RockCount : 1, LoopType::Restart)
        .onComplete([self, iconRef] {
            Block* b = self.get();
            GameObject* i = iconRef.get();
            if (b && i) b->handRecolour(*i);
        });
}

void Block::handRecolour(GameObject& icon) {
    playSound("Hand");
    // The doubled row waits in mHandModel while mNum and mModel stay as they were. If the block
    // goes back to the pool midway, UnSpawn drops the row and the old number still stands.
    mHandModel = BlockDataManager::getModelByNum(rulesMergeNumber(1));
    if (!mHandModel) mHandModel = mModel;
    Color bg = Color::white();
    Color text = Color::white();
    if (mHandModel) {
        parseBlockColor(mHandModel->BgColor, bg);
        parseBlockColor(mHandModel->TextColor, text);
    }
    if (Image* img = image()) Tweens::color(*img, bg, ScaleTime);
    if (mNumText) {
        Weak<Text> num(mNumText);
        const float half = ScaleTime * 0.5f;
        const std::string shown = handleValue(mHandModel ? mHandModel->Content : mNum);
        // The digits are swapped at the midpoint, while they are invisible, and the second half
        // fades the new ones in.
        Tweens::fade(*mNumText, 0, half).onComplete([num, text, shown, half] {
            if (Text* t = num.get()) {
                t->color = text.withAlpha(0);
                t->text = shown;
                Tweens::fade(*t, 1, half);
            }
        });
    }
    Life self = lifeRef();
    Weak<GameObject> iconRef(&icon);
    // Turns the block upright again; this rotation, not the colour tweens, leads to the next step.
    Tweens::rotate(gameObject(), 0, RockTime * 0.5f).onComplete([self, iconRef] {
        Block* b = self.get();
        GameObject* i = iconRef.get();
        if (b && i) b->handSwell(*i);
    });
}

void Block::handSwell(GameObject& icon) {
    // Both effects split ScaleTime in two: the picture fades out and back while the block grows to
    // AddScale and returns to 1. The sequence completes after the second half.
    const float half = ScaleTime * 0.5f;
    Tween& seq = Tweens::sequence();
    if (Image* img = image()) {
        seq.insert(0, Tweens::fade(*img, 0, half));
        seq.insert(half, Tweens::fade(*img, 1, half));
    }
    seq.insert(0, Tweens::scale(gameObject(), AddScale, half));
    seq.insert(half, Tweens::scale(gameObject(), 1, half));
    Life self = lifeRef();
    Weak<GameObject> iconRef(&icon);
    seq.onComplete([self, iconRef] {
        Block* b = self.get();
        GameObject* i = iconRef.get();
        if (b && i) b->handFinish(*i);
    });
}

void Block::handFinish(GameObject& /*icon*/) {
    // The item stops counting as in use before the check at the end, so the block can be taken as
    // a partner again.
    mItemInUse = false;
    GameRecorder::record(GameMove::hand({row, column}));
    DataManager::addItem(-1, EventName::HAND_CHANGE);
    if (mHandModel) {
        mModel = mHandModel;
        mNum = mModel->Content;
        // The tweens have painted the new number; this makes the block's own record of its
        // looks (its colour, its row) agree with it.
        setUI(mNum, false);
    }
    mHandModel.reset();
    if (mParticleHand) mParticleHand->gameObject().setActive(false);
    GameScenes* scenes = GameScenes::Instance();
    if (scenes) scenes->DoCloseHand(nullptr);
    // The settle step comes when the doubled block's check ends the move, as after a shot:
    // settling first would take a shot while the hand's merge still runs.
    if (scenes && scenes->HandPanel && scenes->ItemIconPosition)
        if (GameObject* icon = GameScenes::iconOf(*scenes->HandPanel))
            icon->rect().setWorldPosition(scenes->ItemIconPosition->rect().worldPosition());
    // The doubled number may now match a neighbour, so the block is checked like one that has just
    // landed. If nothing merges and no other block is busy, that check ends the move.
    checkMm();
}

} // namespace km
