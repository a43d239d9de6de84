#pragma once
// The first screen: fills its bar in four steps of half a second, then opens the game
// screen, which replaces it. It waits for nothing else.
#include "engine/Components.h"
#include "ui/BaseView.h"

namespace km {

class LoadingScenes : public BaseView<LoadingScenes> {
public:
    static constexpr const char* CLASS_NAME = "LoadingScenes";
    static constexpr float STEP_SECONDS = 0.5f;
    static constexpr float STEP_VALUE = 25;

    Image* mLoadingImage = nullptr; // filled fraction set by code
    float maxValue = 100;
    float mCurrentValue = 0;

    void OnStart() override;
    void OnResume() override {}
    void OnPause() override {}
    bool isCache() const override { return false; }
    LayerType GetLayerType() const override { return LayerType::SCENES; }

private:
    void setLoading();
    static Routine initData(Weak<LoadingScenes> self);
};

} // namespace km
