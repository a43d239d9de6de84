#pragma once
// A chain of three merges or more from one shot: a combo mark over the board and the score the
// chain earned rising from it. It follows the bus: a new ready number starts a shot, each rise
// of the current score is one merge. Main thread only.
#include "engine/Behaviour.h"
#include "engine/Components.h"
#include "engine/Tween.h"
#include "gameplay/BlockTemplate.h"

#include <vector>

namespace km {

class ComboMark : public Behaviour {
public:
    static constexpr int LEAST_CHAIN = 3;
    static constexpr float SHOW_SECONDS = 0.9f;
    static constexpr float RISE = 110; // units the earned score climbs while it fades

    ~ComboMark() override;
    Text* mText = nullptr;  // "连击 ×3"
    Text* mScore = nullptr; // "+40"

    void bindFields(const FieldBinder& fields) override;
    void awake() override;
    void onDestroy() override;

    void shotStarted(const BlockTemplate& ready);
    void scoreChanged();
    int chain() const { return mChain; }

private:
    void show(int gained);
    void unregister();
    bool mRegistered = false;
    int mChain = 0;
    int mBase = 0; // the score when the shot started
    int mLast = 0;
    Vec2 mScoreStart;
    std::vector<TweenRef> mTweens;
};

} // namespace km
