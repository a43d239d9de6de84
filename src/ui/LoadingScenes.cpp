/*
 * Fills the loading bar from a timed routine and then asks UIManager for the game screen.
 */
#include "ui/LoadingScenes.h"

#include "ui/ScenesName.h"
#include "ui/UIManager.h"

namespace km {

void LoadingScenes::OnStart() {
    mLoadingImage = getTransformWithName("loaded").getComponent<Image>();
    setLoading();
    startRoutine(initData(Weak<LoadingScenes>(this)));
}

void LoadingScenes::setLoading() {
    // After the first step this gives 25 / 100 = 0.25.
    if (mLoadingImage) mLoadingImage->fillAmount = mCurrentValue / maxValue;
}

Routine LoadingScenes::initData(Weak<LoadingScenes> self) {
    for (;;) {
        co_await WaitSeconds{STEP_SECONDS};
        if (!self) co_return;
        self->mCurrentValue += STEP_VALUE;
        self->setLoading();
        if (self->mCurrentValue >= self->maxValue) {
            // Opening a screen stops and destroys this view, which is not cached, so self is not
            // used afterwards.
            UIManager::Instance().openScenes(toString(ScenesName::GameScenes));
            co_return;
        }
    }
}

} // namespace km
