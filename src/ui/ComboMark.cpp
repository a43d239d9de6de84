/*
 * Counts how often the score rises between two BLOCK_READY events and shows the count with the
 * points gained. awake() takes the starting score and registers with the bus; from then on
 * shotStarted() and scoreChanged() drive the state and show() restarts the animation. mBase is the
 * score at the shot's start and mLast the last one seen, which is how a rise, a fall and a repeat
 * are told apart.
 */
#include "ui/ComboMark.h"

#include "economy/DataManager.h"
#include "engine/UiAsset.h"
#include "framework/EventBus.h"

#include <string>

namespace km {

ComboMark::~ComboMark() {
    unregister();
}

void ComboMark::bindFields(const FieldBinder& fields) {
    mText = fields.component<Text>("mText");
    mScore = fields.component<Text>("mScore");
}

void ComboMark::awake() {
    mBase = mLast = DataManager::getCurrentScore();
    // Kept before a climb moves the text, so that show() can start each one from the same place.
    if (mScore) mScoreStart = mScore->gameObject().rect().anchoredPosition;
    for (Text* t : {mText, mScore})
        if (t) t->gameObject().setActive(false);
    EventBus& bus = EventBus::Instance();
    bus.RegisterEvent(EventName::BLOCK_READY, EventCallBack<BlockTemplate>(this, &ComboMark::shotStarted));
    bus.RegisterEvent(EventName::CURRENT_SCORE_CHANGE, EventCallBack<>(this, &ComboMark::scoreChanged));
    mRegistered = true;
}

void ComboMark::onDestroy() {
    unregister();
}

// Runs from both onDestroy() and the destructor; mRegistered makes the second call do nothing.
void ComboMark::unregister() {
    if (!mRegistered) return;
    mRegistered = false;
    EventBus& bus = EventBus::Instance();
    bus.UnRegisterEvent(EventName::BLOCK_READY, EventCallBack<BlockTemplate>(this, &ComboMark::shotStarted));
    bus.UnRegisterEvent(EventName::CURRENT_SCORE_CHANGE, EventCallBack<>(this, &ComboMark::scoreChanged));
}

void ComboMark::shotStarted(const BlockTemplate&) {
    mChain = 0;
    mBase = mLast = DataManager::getCurrentScore();
}

// With 100 at the shot's start, rises to 110, 130 and 170 bring mChain to 3 and show +70; a fourth
// to 180 shows +80.
void ComboMark::scoreChanged() {
    const int score = DataManager::getCurrentScore();
    if (score < mLast) {
        // A new game: nothing of the last one's chain carries over.
        mChain = 0;
        mBase = score;
    } else if (score > mLast) {
        ++mChain;
        if (mChain >= LEAST_CHAIN) show(score - mBase);
    }
    mLast = score;
}

void ComboMark::show(int gained) {
    // The old sequence must go too, or it would hide the texts in the middle of the new run.
    for (TweenRef& t : mTweens)
        if (Tween* tween = t.get()) tween->kill(false);
    mTweens.clear();
    if (mText) {
        mText->text = "连击 ×" + std::to_string(mChain);
        mText->color.a = 1;
        mText->gameObject().setActive(true);
        mTweens.emplace_back(&Tweens::fade(*mText, 0, SHOW_SECONDS).setEase(Ease::InQuad));
    }
    if (mScore) {
        mScore->text = "+" + std::to_string(gained);
        mScore->color.a = 1;
        GameObject& rising = mScore->gameObject();
        rising.setActive(true);
        rising.rect().anchoredPosition = mScoreStart;
        mTweens.emplace_back(
            &Tweens::anchorMoveY(rising, mScoreStart.y + RISE, SHOW_SECONDS).setEase(Ease::OutQuad));
        mTweens.emplace_back(&Tweens::fade(*mScore, 0, SHOW_SECONDS).setEase(Ease::InQuad));
    }
    Weak<ComboMark> self(this);
    mTweens.emplace_back(&Tweens::sequence().insertCallback(SHOW_SECONDS, [self] {
        if (!self) return;
        for (Text* t : {self->mText, self->mScore})
            if (t) t->gameObject().setActive(false);
    }));
}

} // namespace km
