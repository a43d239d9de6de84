/*
 * Animates properties of game objects and graphics over time, singly or grouped in sequences. The
 * Tweens functions build a tween through TweenFactory and give it to the current engine's
 * TweenManager, whose update advances it each frame; inserting it in a sequence moves ownership
 * there, and the sequence then drives it. A tween reads its start values on its first advance and
 * later blends them towards mTo. Killing or finishing only sets a flag, and the manager frees its
 * dead tweens at the end of an update.
 */
#include "engine/Tween.h"

#include "engine/Engine.h"

#include <algorithm>
#include <cmath>

namespace km {

namespace {
// Durations are floats and frame steps doubles; a microsecond is well below a frame.
constexpr double kEps = 1e-6;
} // namespace

// Maps progress 0 to 0 and 1 to 1, but OutBack overshoots between them: at t = 0.5 it gives about
// 1.088, so values can pass their target before settling.
float evaluateEase(Ease ease, float t) {
    switch (ease) {
    case Ease::Linear:
        return t;
    case Ease::InQuad:
        return t * t;
    case Ease::OutQuad:
        return t * (2 - t);
    case Ease::InOutQuad:
        return t < 0.5f ? 2 * t * t : -1 + (4 - 2 * t) * t;
    case Ease::OutCubic: {
        float u = t - 1;
        return u * u * u + 1;
    }
    case Ease::OutBack: {
        constexpr float s = 1.70158f;
        float u = t - 1;
        return u * u * ((s + 1) * u + s) + 1;
    }
    case Ease::InOutSine:
        return -(std::cos(3.14159265f * t) - 1) / 2;
    }
    return t;
}

// mTarget is an untyped pointer, and mProperty says whether it holds a Graphic or a GameObject.
// The life token is checked first because a Graphic must be dereferenced to reach its object.
GameObject* Tween::targetObject() const {
    if (mProperty == Property::None || mTargetLife.expired()) return nullptr;
    if (mProperty == Property::GraphicColor || mProperty == Property::GraphicAlpha ||
        mProperty == Property::ImageFill)
        return &static_cast<Graphic*>(mTarget)->gameObject();
    return static_cast<GameObject*>(mTarget);
}

// A sequence has no target of its own, so it matches if a tween nested in it at any depth does.
bool Tween::targets(const GameObject* root) const {
    if (!isActive()) return false;
    if (mProperty == Property::None) {
        for (auto& c : mChildren)
            if (c.tween && c.tween->targets(root)) return true;
        return false;
    }
    GameObject* o = targetObject();
    return o && (o == root || o->isDescendantOf(root));
}

// Kills the matching tweens but not the sequence around them, which goes on with its other
// children and callbacks. A killed child still counts in duration(), so the timing of the rest
// does not shift. No completion callback runs.
void Tween::killLeavesTargeting(const GameObject* root) {
    if (!isActive()) return;
    if (mProperty == Property::None) {
        for (auto& c : mChildren)
            if (c.tween) c.tween->killLeavesTargeting(root);
        return;
    }
    GameObject* o = targetObject();
    if (o && (o == root || o->isDescendantOf(root))) mKilled = true;
}

// A sequence lasts until its latest child ends: children at 0 for 0.5 and at 0.5 for 0.25 give
// 0.75, which is where append puts the next one.
float Tween::duration() const {
    if (mProperty != Property::None || mChildren.empty()) return mDuration;
    float end = mDuration;
    for (auto& c : mChildren)
        end = std::max(end, c.at + (c.tween ? c.tween->duration() : 0.0f));
    return end;
}

Tween& Tween::insert(float at, Tween& child) {
    // Only a tween the manager still holds can be taken; for one already placed in a sequence,
    // take finds nothing and the call changes nothing.
    std::unique_ptr<Tween> owned = Engine::current().tweens().take(&child);
    if (!owned) return *this;
    owned->mInSequence = true;
    mChildren.push_back({at, std::move(owned), nullptr});
    return *this;
}

Tween& Tween::append(Tween& child) {
    return insert(duration(), child);
}

// A callback is a child without a tween and has zero length, yet its time still extends the
// sequence.
Tween& Tween::insertCallback(float at, Callback callback) {
    mChildren.push_back({at, nullptr, std::move(callback)});
    return *this;
}

// Runs at the first advance rather than at creation, so a later step of a sequence starts from
// where the earlier ones left the object.
void Tween::begin() {
    mStarted = true;
    // Both casts are made up front, but only the one that fits mProperty may be used.
    auto* o = static_cast<GameObject*>(mTarget);
    auto* g = static_cast<Graphic*>(mTarget);
    switch (mProperty) {
    case Property::LocalPosition: {
        Vec2 p = o->rect().localPosition();
        mFrom[0] = p.x, mFrom[1] = p.y;
        break;
    }
    case Property::AnchoredPosition:
    case Property::AnchoredX:
    case Property::AnchoredY:
        mFrom[0] = o->rect().anchoredPosition.x, mFrom[1] = o->rect().anchoredPosition.y;
        break;
    case Property::WorldPosition: {
        Vec2 p = o->rect().worldPosition();
        mFrom[0] = p.x, mFrom[1] = p.y;
        break;
    }
    case Property::Rotation:
        mFrom[0] = o->rect().rotation;
        break;
    case Property::Scale:
        mFrom[0] = o->rect().localScale.x, mFrom[1] = o->rect().localScale.y;
        break;
    case Property::Size: {
        Vec2 s = o->rect().size();
        mFrom[0] = s.x, mFrom[1] = s.y;
        break;
    }
    case Property::GraphicColor:
    case Property::GraphicAlpha:
        mFrom[0] = g->color.r, mFrom[1] = g->color.g, mFrom[2] = g->color.b, mFrom[3] = g->color.a;
        break;
    case Property::ImageFill:
        mFrom[0] = static_cast<Image*>(g)->fillAmount;
        break;
    case Property::None:
        break;
    }
}

void Tween::apply(float progress) {
    float e = evaluateEase(mEase, progress);
    // Each component keeps its slot in mFrom and mTo, which is why AnchoredY uses slot 1 and
    // GraphicAlpha slot 3.
    auto v = [&](int i) { return mFrom[i] + (mTo[i] - mFrom[i]) * e; };
    auto* o = static_cast<GameObject*>(mTarget);
    auto* g = static_cast<Graphic*>(mTarget);
    switch (mProperty) {
    case Property::LocalPosition:
        o->rect().setLocalPosition({v(0), v(1)});
        break;
    case Property::AnchoredPosition:
        o->rect().anchoredPosition = {v(0), v(1)};
        break;
    case Property::AnchoredX:
        // Writes one axis only, so separate X and Y tweens can run on the same object.
        o->rect().anchoredPosition.x = v(0);
        break;
    case Property::AnchoredY:
        o->rect().anchoredPosition.y = v(1);
        break;
    case Property::WorldPosition:
        o->rect().setWorldPosition({v(0), v(1)});
        break;
    case Property::Rotation:
        // A plain blend without wrapping: from 350 to 10, halfway is 180.
        o->rect().rotation = v(0);
        break;
    case Property::Scale:
        o->rect().localScale = {v(0), v(1)};
        break;
    case Property::Size:
        o->rect().setSize({v(0), v(1)});
        break;
    case Property::GraphicColor:
        g->color = {v(0), v(1), v(2), v(3)};
        break;
    case Property::GraphicAlpha:
        g->color.a = v(3);
        break;
    case Property::ImageFill:
        static_cast<Image*>(g)->fillAmount = v(0);
        break;
    case Property::None:
        break;
    }
}

// The flag is set and the callback moved out before the call, so it runs at most once, even if it
// calls back into this tween.
void Tween::finish(bool runCallback) {
    mFinished = true;
    if (runCallback && mOnComplete) {
        auto callback = std::move(mOnComplete);
        callback();
    }
}

// Returns true once the tween is over. A target that has gone kills the tween without running its
// completion callback.
bool Tween::advance(double dt) {
    if (mKilled || mFinished) return true;
    if (!targetAlive()) {
        mKilled = true;
        return true;
    }
    if (!mStarted) begin();
    mElapsed += dt;

    if (mProperty == Property::None) {
        // Children in insertion order; each sees the sequence's time minus its insert time.
        for (size_t i = 0; i < mChildren.size(); ++i) {
            Child& c = mChildren[i];
            double local = mElapsed - c.at;
            // The tolerance lets a child start on the frame that reaches its time even if rounding
            // left the sum a hair short.
            if (local < -kEps) continue;
            if (!c.tween) {
                if (!c.fired) {
                    c.fired = true;
                    if (c.callback) c.callback();
                    // The callback may have killed this sequence, in which case the later children
                    // must not run.
                    if (mKilled) return true;
                }
                continue;
            }
            Tween& t = *c.tween;
            if (!t.isActive()) continue;
            // The child is brought up to the sequence's time but not past its own end. With the
            // sequence at 1.0 and a child at 0.5 lasting 0.25, local is 0.5, target is 0.25, and
            // the child advances by whatever it still lacks of that.
            double target = std::min<double>(local, t.duration());
            t.advance(std::max(0.0, target - t.mElapsed));
            if (mKilled) return true;
        }
        if (mElapsed + kEps >= duration()) {
            finish(true);
            return true;
        }
        return false;
    }

    // There is no length to divide by, so it jumps straight to the final value. A yoyo with an
    // even number of loops ends where it began, hence 0.
    if (mDuration <= 0) {
        apply(mLoopType == LoopType::Yoyo && mLoops % 2 == 0 ? 0.0f : 1.0f);
        finish(true);
        return true;
    }
    // Uses up whole passes, so one long step may cross several. With duration 0.5, three loops and
    // 1.2 elapsed, it ends at index 2 with 0.2 left, giving progress 0.4. The last pass is not
    // subtracted, so the check below can see it complete; a negative mLoops repeats without end.
    while (mElapsed + kEps >= mDuration && (mLoops < 0 || mLoopIndex < mLoops - 1)) {
        mElapsed -= mDuration;
        // The tolerance can start a new pass slightly early, which would leave a tiny negative
        // time.
        if (mElapsed < 0) mElapsed = 0;
        ++mLoopIndex;
    }
    bool backwards = mLoopType == LoopType::Yoyo && (mLoopIndex % 2 == 1);
    if (mLoops >= 0 && mLoopIndex >= mLoops - 1 && mElapsed + kEps >= mDuration) {
        // Applies exactly 0 or 1, so the end does not depend on how the frame steps added up.
        apply(backwards ? 0.0f : 1.0f);
        finish(true);
        return true;
    }
    float p = float(mElapsed / mDuration);
    apply(backwards ? 1.0f - p : p);
    return false;
}

void Tween::kill(bool complete) {
    if (!isActive()) return;
    if (complete) {
        if (mProperty != Property::None && targetAlive()) {
            // A tween killed before its first advance has no start values yet, and apply blends
            // from them.
            if (!mStarted) begin();
            apply(1.0f);
        }
        mKilled = true;
        if (mOnComplete) {
            auto callback = std::move(mOnComplete);
            callback();
        }
        return;
    }
    mKilled = true;
}

// ---- manager ----

TweenManager::TweenManager() {
    mTweens.reserve(256);
}
TweenManager::~TweenManager() = default;

Tween& TweenManager::add(std::unique_ptr<Tween> tween) {
    tween->mCreatedFrame = Engine::exists() ? Engine::current().clock().frameCount : 0;
    // Outside a frame, the largest value stands for "no frame", so update does not skip the tween
    // on the next frame.
    if (Engine::exists() && !Engine::current().inFrame()) tween->mCreatedFrame = ~uint64_t(0);
    Tween& ref = *tween;
    mTweens.push_back(std::move(tween));
    return ref;
}

std::unique_ptr<Tween> TweenManager::take(Tween* tween) {
    for (auto& t : mTweens)
        if (t.get() == tween) {
            // Leave an empty slot; update compacts. Moving now would break a running loop.
            return std::move(t);
        }
    return nullptr;
}

void TweenManager::update(double dt, double realDt, uint64_t frame) {
    mUpdating = true;
    // The count is fixed and access is by index because callbacks may add tweens, which can
    // reallocate the vector; those added wait for the next update.
    size_t n = mTweens.size();
    for (size_t i = 0; i < n; ++i) {
        Tween* t = mTweens[i].get();
        if (!t || !t->isActive()) continue;
        // A tween made during a frame starts on the next one; one made between frames
        // (set-up code) starts on the first frame after it.
        if (t->mCreatedFrame == frame) continue;
        t->advance(t->mRealTime ? realDt : dt);
    }
    // Removes finished and killed tweens as well as the empty slots left by take, now that no loop
    // is walking the vector.
    mTweens.erase(std::remove_if(mTweens.begin(), mTweens.end(),
                                 [](const std::unique_ptr<Tween>& t) { return !t || !t->isActive(); }),
                  mTweens.end());
    mUpdating = false;
}

size_t TweenManager::activeCount() const {
    size_t n = 0;
    for (auto& t : mTweens)
        if (t && t->isActive()) ++n;
    return n;
}

bool TweenManager::anyTargeting(const GameObject* root) const {
    for (auto& t : mTweens)
        if (t && t->targets(root)) return true;
    return false;
}

void TweenManager::killTargeting(const GameObject* root) {
    for (auto& t : mTweens)
        if (t) t->killLeavesTargeting(root);
}

// ---- factories ----

struct TweenFactory {
    // Needs a current engine, whose manager becomes the owner. The target is not owned; its life
    // token is kept to detect its end.
    static Tween& make(Tween::Property p, void* target, const std::shared_ptr<char>& life, float duration,
                       float a = 0, float b = 0, float c = 0, float d = 0) {
        auto t = std::make_unique<Tween>();
        t->mProperty = p;
        t->mTarget = target;
        t->mTargetLife = life;
        t->mDuration = duration;
        t->mTo[0] = a, t->mTo[1] = b, t->mTo[2] = c, t->mTo[3] = d;
        return Engine::current().tweens().add(std::move(t));
    }
};

namespace Tweens {
using P = Tween::Property;
Tween& localMove(GameObject& o, Vec2 to, float d) {
    return TweenFactory::make(P::LocalPosition, &o, o.lifeToken(), d, to.x, to.y);
}
Tween& anchorMove(GameObject& o, Vec2 to, float d) {
    return TweenFactory::make(P::AnchoredPosition, &o, o.lifeToken(), d, to.x, to.y);
}
Tween& anchorMoveX(GameObject& o, float to, float d) {
    return TweenFactory::make(P::AnchoredX, &o, o.lifeToken(), d, to, 0);
}
Tween& anchorMoveY(GameObject& o, float to, float d) {
    // The value goes in the second slot, the one AnchoredY reads.
    return TweenFactory::make(P::AnchoredY, &o, o.lifeToken(), d, 0, to);
}
Tween& move(GameObject& o, Vec2 to, float d) {
    return TweenFactory::make(P::WorldPosition, &o, o.lifeToken(), d, to.x, to.y);
}
Tween& rotate(GameObject& o, float deg, float d) {
    return TweenFactory::make(P::Rotation, &o, o.lifeToken(), d, deg);
}
Tween& scale(GameObject& o, float s, float d) {
    return TweenFactory::make(P::Scale, &o, o.lifeToken(), d, s, s);
}
Tween& size(GameObject& o, Vec2 to, float d) {
    return TweenFactory::make(P::Size, &o, o.lifeToken(), d, to.x, to.y);
}
Tween& color(Graphic& g, Color to, float d) {
    return TweenFactory::make(P::GraphicColor, &g, g.lifeToken(), d, to.r, to.g, to.b, to.a);
}
Tween& fade(Graphic& g, float alpha, float d) {
    return TweenFactory::make(P::GraphicAlpha, &g, g.lifeToken(), d, 0, 0, 0, alpha);
}
Tween& fill(Image& img, float to, float d) {
    // Converted to Graphic* before it becomes untyped, because the code using mTarget casts it
    // back to Graphic* first.
    return TweenFactory::make(P::ImageFill, static_cast<Graphic*>(&img), img.lifeToken(), d, to);
}
// Starts with zero length and no target; its duration comes from the children added to it.
Tween& sequence() {
    return TweenFactory::make(P::None, nullptr, nullptr, 0);
}
} // namespace Tweens

} // namespace km
