/*
 * Gives the root one uniform scale and a size that, multiplied by it, covers the screen.
 */
#include "ui/FitScreen.h"

#include "engine/Engine.h"

namespace km {

void FitScreen::awake() {
    fit(gameObject(), {Screen::width(), Screen::height()});
}

void FitScreen::fit(GameObject& root, Vec2 screen) {
    float scale = scaleFor(screen);
    if (scale <= 0) return;
    RectTransform& rect = root.rect();
    rect.localScale = {scale, scale};
    // On a 540 x 1200 screen the width decides: scale 0.5, so the root becomes 1080 x 2400 units.
    rect.setSize({screen.x / scale, screen.y / scale});
    rect.pivot = {0.5f, 0.5f};
    rect.setWorldPosition({screen.x * 0.5f, screen.y * 0.5f});
}

float FitScreen::scaleFor(Vec2 screen) {
    if (screen.x <= 0 || screen.y <= 0) return 0;
    bool matchHeight = screen.x / screen.y >= REFERENCE_WIDTH / REFERENCE_HEIGHT;
    return matchHeight ? screen.y / REFERENCE_HEIGHT : screen.x / REFERENCE_WIDTH;
}

} // namespace km
