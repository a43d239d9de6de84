#pragma once
// The red envelope: opened for free while the balance is 0 and behind a rewarded video after
// that, it credits the tier the reward list gives for the balance. Collected with a flight of
// the amount to the HUD money widget, given up (every few give-ups behind an interstitial), or
// followed to the withdraw panel. Parked when closed and shown again on the next envelope.
// Main thread only; ad closes arrive on the SDK's thread and are handed over.
#include "engine/Components.h"
#include "engine/Tween.h"
#include "ui/BaseView.h"

#include <cstdint>
#include <string>
#include <vector>

namespace km {

class RedBagPanel : public BaseView<RedBagPanel> {
public:
    static constexpr const char* CLASS_NAME = "RedBagPanel";
    static constexpr double CLOSE_DELAY = 2.0;         // game seconds until give-up shows
    static constexpr float FLY_SECONDS = 1.0f;         // the collected amount's flight
    static constexpr const char* WITHDRAW_MIN = "100"; // yuan earned in the game
    static constexpr const char* TIP_NOT_ENOUGH = "余额不足";

    GameObject* mUnOpen = nullptr;
    GameObject* mOpenView = nullptr;
    Text* mRewardMoney = nullptr;
    Text* mLeaveMoney = nullptr;
    Text* mNeedMoney = nullptr;
    GameObject* mBtnClose = nullptr;

    static const HandlerTable<RedBagPanel>& handlers();

    void OnStart() override;
    void OnCacheShow() override;
    void OnResume() override {}
    void OnPause() override {}
    bool isCache() const override { return true; }
    LayerType GetLayerType() const override { return LayerType::PANEL; }

    void DoOpen(GameObject* btn);
    void DoClose(GameObject* btn);
    void DoContinue(GameObject* btn);
    void DoWithDraw(GameObject* btn);

    void openBagSuccess();
    void showClose();

private:
    // Credits and shows the envelope, once per showing.
    void openEnvelope();
    // Closes the panel if that showing is still the front-most view.
    void leave(uint64_t showing);
    void flyMoney();

    uint64_t mShowing = 0; // counts showings, so a late interstitial close knows whether its showing is over
    bool mOpened = false;  // this showing's envelope was credited
    TaskHandle mShowCloseTask;
    std::vector<TweenRef> mFlyTweens;
};

} // namespace km
