/*
 * Passes pointer events on to optional callbacks; one that is unset is skipped. Down, up and exit
 * are passed on even when the button is not interactable, while clicks are filtered first.
 */
#pragma once
// A button with single- and double-click callbacks and pointer down/up/exit callbacks.
// Its own click listeners still fire first.
#include "engine/Components.h"

#include <functional>

namespace km {

class ButtonEtx : public Button {
public:
    std::function<void(GameObject&)> onButtonClick;
    std::function<void(GameObject&)> onButtonDoubleClick;
    std::function<void(const PointerEvent&)> onPointerDown;
    std::function<void(const PointerEvent&)> onPointerUp;
    std::function<void(const PointerEvent&)> onPointerExit;

    void handlePointerClick(const PointerEvent& e) override {
        Button::handlePointerClick(e);
        if (!interactable || e.button != 0) return;
        // Clicks counted 1 and then 2 run onButtonClick for the first and onButtonDoubleClick for
        // the second; a count of 3 runs neither.
        if (e.clickCount == 1 && onButtonClick) onButtonClick(gameObject());
        if (e.clickCount == 2 && onButtonDoubleClick) onButtonDoubleClick(gameObject());
    }
    void handlePointerDown(const PointerEvent& e) override {
        if (onPointerDown) onPointerDown(e);
    }
    void handlePointerUp(const PointerEvent& e) override {
        if (onPointerUp) onPointerUp(e);
    }
    void handlePointerExit(const PointerEvent& e) override {
        if (onPointerExit) onPointerExit(e);
    }
};

} // namespace km
