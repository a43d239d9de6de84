#pragma once
// Scales the UI root from its 1080 x 1920 reference to the screen: screens at least as wide
// as 9:16 match the height, narrower ones match the width.
#include "engine/Behaviour.h"

namespace km {

class FitScreen : public Behaviour {
public:
    static constexpr float REFERENCE_WIDTH = 1080;
    static constexpr float REFERENCE_HEIGHT = 1920;

    void awake() override;
    // Sizes, scales and centres `root` for a screen of that size.
    static void fit(GameObject& root, Vec2 screen);
    // The scale fit() gives the reference on that screen; 0 for an empty screen.
    static float scaleFor(Vec2 screen);
};

} // namespace km
