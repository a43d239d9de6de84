#pragma once
// One numbered tile of the board: handed out by the pool, travels to its cell, looks at its
// four neighbours on arrival and merges with the equal ones. Also its looks, the merge
// animation and its reaction to a click in item mode. Main thread only.
#include "engine/Components.h"
#include "engine/Routine.h"
#include "engine/Tween.h"
#include "gameplay/BlockTemplate.h"
#include "gameplay/ObjectPoolManager.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace km {

class ButtonEtx;
class GamePanel;

class Block : public ReusableObject {
public:
    static constexpr const char* POOL_NAME = "Prefabs/Block";

    int32_t row = -1;    // 0 (bottom) to 6; -1 while in the pool
    int32_t column = -1; // 0 (left) to 4; -1 while in the pool
    int32_t mNum = 2;
    bool isMoving = false;
    float checkerRadius = 0.01f; // world units

    GameObject* mCoin = nullptr; // shown: the block carries a coin
    GameObject* mBottomChecker = nullptr;
    GameObject* mTopChecker = nullptr;
    GameObject* mLeftChecker = nullptr;
    GameObject* mRightChecker = nullptr;
    Text* mNumText = nullptr;
    GameObject* mFrame = nullptr;
    GameObject* mTrail = nullptr;
    GameObject* mItemPosition = nullptr;
    ButtonEtx* mButton = nullptr;
    ParticleEffect* mParticleHammer = nullptr;
    ParticleEffect* mParticleHand = nullptr;

    // Item animation settings: seconds, degrees, a count and a scale.
    float ItemMoveTime = 0.3f;
    float ItemSmashTime = 0.25f;
    float ItemLiftAngle = 30;
    float RockAngle = 12;
    float RockTime = 0.24f;
    int32_t RockCount = 4;
    float AddScale = 1.2f;
    float ScaleTime = 0.12f;

    uint32_t mLayoutMask = 1u << 8;
    std::vector<Weak<Block>> mCheckList;
    Color bcColor = Color::clear();
    Trail* mMotionTrail = nullptr;
    std::shared_ptr<const BlockTemplate> mModel;
    float EffectStartPosY = 50;
    float EffectEndPosY = 235;
    bool leftCanMerge = false;
    bool rightCanMerge = false;
    bool topCanMerge = false;
    bool bottomCanMerge = false;

    // Pool hooks.
    void Spawn() override;
    void SpawnFirst(int SpawnNum);
    void UnSpawn() override;
    bool callInitialiser(std::string_view name, const PoolArgs& args) override;

    // target is a local position in the board.
    void init(int row, int column, Vec2 target, bool needTween);
    void ArrivePosition();
    void GoToEmpty(int row, int column, Vec2 target);
    void checkMerge();
    void checkMm();
    void CheckBlock();
    bool isCanMoveTop() const;
    // coins: what each pairing pays, as the board's rules decided (0: no coin).
    void manyToThis(const std::array<int32_t, 4>& coins = {});
    void moveToTarget(Block& neighbour, GameObject& object, int coins = 0);

    void setUI(int num, bool withTrail = false);
    static std::string handleValue(int value);
    // One pairing of a merge; returns the sequence it was added to (a new one when none).
    // coins: what the pairing pays as the board's rules decided; 0 flies no coin.
    Tween& DoMoveTarget(Block& moveItem, Block& targetItem, bool IsMany2This, Callback cb, Tween* squence,
                        int coins = 0);

    void OnClick();
    static void OpenOrCloseAllGcRayInBlocks(bool IsOpen);
    // The hammer's end, when its particles have stopped.
    void finishHammer();

    void awake() override;
    void bindFields(const FieldBinder& fields) override;

    // Whether this block travels, merges, waits for its next check or plays an item.
    bool isBusy() const;
    // Whether a neighbour's check may take this block into a merge now: it rests in its cell,
    // in no other merge and under no item.
    bool canPartner() const;

    // The result of merging this block with k equal neighbours by the board's rules, or 0 when
    // the block table has no row for it: such a merge is refused.
    int32_t rulesMergeNumber(int k) const;

private:
    // A handle on one life of the block, from a spawn to its return to the pool: callbacks of
    // a merge or an item hold it, so none of them reaches the block's next life.
    struct Life {
        Weak<Block> block;
        uint32_t life = 0;
        Block* get() const {
            Block* b = block.get();
            return b && b->mLife == life ? b : nullptr;
        }
    };
    Life lifeRef() { return {Weak<Block>(this), mLife}; }

    Routine checkMmRoutine();
    GamePanel* board() const;
    void hammerSteps(GameObject& icon);
    void handSteps(GameObject& icon);
    void handRock(GameObject& icon);
    void handRecolour(GameObject& icon);
    void handSwell(GameObject& icon);
    void handFinish(GameObject& icon);
    void sideMergeDone(Life neighbour);
    void topMergeDone(Life neighbour);
    void manyMergeDone(const std::vector<Life>& neighbours);
    // The looks of mNum with nothing of a merge or an item left on them.
    void restoreLooks();
    // An item animation cut short by the block's return: the overlay closes, nothing is spent.
    void abandonItem();
    Image* image() const;

    TweenRef mMoveTween;  // travel or rise
    TweenRef mMergeTween; // the merge this block runs
    std::shared_ptr<const BlockTemplate> mHandModel;
    GameObject* mImageObject = nullptr;
    uint32_t mLife = 0;
    int32_t mMergeNumber = 0; // what the running merge makes, as the rules gave it
    bool mItemInUse = false;  // between a click in item mode and the item's end
    bool mMerging = false;    // in a merge, as the block that runs it or as its partner
};

} // namespace km
