/*
 * Draws two score labels, each with its own change event, so a change to one leaves the other's
 * text alone. Both are filled once in awake, because events report only later changes. Either
 * label may be missing from the asset; its refresh then does nothing.
 */
#include "ui/MainScore.h"

#include "economy/DataManager.h"
#include "engine/UiAsset.h"
#include "framework/EventBus.h"

#include "ui/ShownValue.h"
#include <string>

namespace km {

MainScore::~MainScore() {
    unregister();
}

void MainScore::bindFields(const FieldBinder& fields) {
    mHighScore = fields.component<Text>("mHighScore");
    mCurrentScore = fields.component<Text>("mCurrentScore");
}

void MainScore::awake() {
    refreshHighScore();
    refreshCurrentScore();
    EventBus& bus = EventBus::Instance();
    bus.RegisterEvent(EventName::HIGH_SCORE_CHANGE, EventCallBack<>(this, &MainScore::refreshHighScore));
    bus.RegisterEvent(EventName::CURRENT_SCORE_CHANGE,
                      EventCallBack<>(this, &MainScore::refreshCurrentScore));
    // One flag stands for both subscriptions, so they must be added and removed as a pair.
    mRegistered = true;
}

void MainScore::onDestroy() {
    unregister();
}

void MainScore::unregister() {
    if (!mRegistered) return;
    // Cleared first: the destructor calls this again after onDestroy and must find nothing left to
    // remove.
    mRegistered = false;
    EventBus& bus = EventBus::Instance();
    bus.UnRegisterEvent(EventName::HIGH_SCORE_CHANGE, EventCallBack<>(this, &MainScore::refreshHighScore));
    bus.UnRegisterEvent(EventName::CURRENT_SCORE_CHANGE,
                        EventCallBack<>(this, &MainScore::refreshCurrentScore));
}

void MainScore::refreshHighScore() {
    if (mHighScore)
        mHighScore->text =
            std::to_string(ShownValue::count(DataManager::KEY_HIGH_SCORE, DataManager::getHighScore()));
}

void MainScore::refreshCurrentScore() {
    if (mCurrentScore)
        mCurrentScore->text =
            std::to_string(ShownValue::count(DataManager::KEY_CURRENT_SCORE, DataManager::getCurrentScore()));
}

} // namespace km
