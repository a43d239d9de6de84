#pragma once
// Tweens advance by seconds and apply a progress. A tween dies silently with its target;
// killing does not complete. Sequences hold tweens inserted at times from their start;
// leftover time carries over so inserted tweens start and end exactly on time.
#include "engine/Callback.h"
#include "engine/Components.h"
#include "engine/GameObject.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace km {

enum class Ease : uint8_t { Linear, InQuad, OutQuad, InOutQuad, OutCubic, OutBack, InOutSine };
enum class LoopType : uint8_t { Restart, Yoyo };

float evaluateEase(Ease ease, float t);

class Tween : public Object {
public:
    enum class Property : uint8_t {
        LocalPosition,
        AnchoredPosition,
        AnchoredX,
        AnchoredY,
        WorldPosition,
        Rotation,
        Scale,
        Size,
        GraphicColor,
        GraphicAlpha,
        ImageFill,
        None, // sequences and pure delays
    };

    Tween& setEase(Ease ease) {
        mEase = ease;
        return *this;
    }
    // count -1 loops forever.
    Tween& setLoops(int count, LoopType type = LoopType::Restart) {
        mLoops = count;
        mLoopType = type;
        return *this;
    }
    Tween& onComplete(Callback callback) {
        mOnComplete = std::move(callback);
        return *this;
    }
    // Advance on real time, unaffected by time scale.
    Tween& setRealTime(bool realTime = true) {
        mRealTime = realTime;
        return *this;
    }

    // Sequences only. `at` is seconds from the sequence's start.
    Tween& insert(float at, Tween& child);
    Tween& append(Tween& child);
    Tween& insertCallback(float at, Callback callback);

    void kill(bool complete = false);
    bool isActive() const { return !mKilled && !mFinished; }
    float duration() const;
    Property property() const { return mProperty; }
    bool targets(const GameObject* root) const;

private:
    void killLeavesTargeting(const GameObject* root);
    friend class TweenManager;
    friend struct TweenFactory;
    struct Child {
        float at;
        std::unique_ptr<Tween> tween;
        Callback callback;
        bool fired = false;
    };

    bool advance(double dt); // true when finished this call
    void begin();
    void apply(float progress);
    void finish(bool runCallback);
    bool targetAlive() const { return mProperty == Property::None || !mTargetLife.expired(); }
    GameObject* targetObject() const;

    Property mProperty = Property::None;
    Ease mEase = Ease::OutQuad;
    LoopType mLoopType = LoopType::Restart;
    bool mRealTime = false;
    bool mStarted = false;
    bool mKilled = false;
    bool mFinished = false;
    bool mInSequence = false;
    int mLoops = 1;
    int mLoopIndex = 0;
    uint64_t mCreatedFrame = 0;
    float mDuration = 0;
    double mElapsed = 0;
    float mFrom[4] = {0, 0, 0, 0};
    float mTo[4] = {0, 0, 0, 0};
    void* mTarget = nullptr; // GameObject* or Graphic*, by property
    std::weak_ptr<char> mTargetLife;
    Callback mOnComplete;
    std::vector<Child, PoolAllocator<Child>> mChildren;

public:
    // Tweens come from the pool: a merge makes a dozen.
    static void* operator new(std::size_t size) { return SmallPool::allocate(size); }
    static void operator delete(void* tween, std::size_t size) noexcept {
        SmallPool::deallocate(tween, size);
    }
};

using TweenRef = Weak<Tween>;

class TweenManager {
public:
    TweenManager();
    ~TweenManager();
    void update(double dt, double realDt, uint64_t frame);
    size_t activeCount() const;
    // Whether a running tween animates `root` or anything under it.
    bool anyTargeting(const GameObject* root) const;
    // Kills every running tween that animates `root` or anything under it. Inside a sequence
    // only those tweens die: the sequence runs on to its end and its completion.
    void killTargeting(const GameObject* root);

    Tween& add(std::unique_ptr<Tween> tween);
    std::unique_ptr<Tween> take(Tween* tween); // a tween inserted into a sequence

private:
    std::vector<std::unique_ptr<Tween>> mTweens;
    bool mUpdating = false;
};

namespace Tweens {
Tween& localMove(GameObject& target, Vec2 to, float duration);
Tween& anchorMove(GameObject& target, Vec2 to, float duration);
Tween& anchorMoveX(GameObject& target, float to, float duration);
Tween& anchorMoveY(GameObject& target, float to, float duration);
Tween& move(GameObject& target, Vec2 worldTo, float duration);
Tween& rotate(GameObject& target, float degrees, float duration);
Tween& scale(GameObject& target, float to, float duration);
Tween& size(GameObject& target, Vec2 to, float duration);
Tween& color(Graphic& target, Color to, float duration);
Tween& fade(Graphic& target, float alpha, float duration);
Tween& fill(Image& target, float to, float duration);
Tween& sequence();
} // namespace Tweens

} // namespace km
