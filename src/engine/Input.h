#pragma once
// Pointer input: device events are queued and dispatched at the start of the next frame to
// the top-most hit element, then up to the nearest object that handles pointers.
#include "engine/Components.h"
#include "engine/GameObject.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace km {

class Input {
public:
    enum class Kind { Press, Move, Release };
    // A press queued between frames was made after the frame just stepped was on screen; a
    // backend that polls while a frame may still be on its way says which frame was shown.
    void press(Vec2 screen);
    void press(Vec2 screen, uint64_t seenFrame) { mQueue.push_back({Kind::Press, screen, seenFrame}); }
    void move(Vec2 screen) { mQueue.push_back({Kind::Move, screen}); }
    void release(Vec2 screen) { mQueue.push_back({Kind::Release, screen}); }

    void dispatch();
    // The top-most element under a screen point that receives the pointer, or null.
    GameObject* hitTest(Vec2 screen) const;
    // Sends a click to an element directly, as a press and release on it would.
    static void click(GameObject& target);
    // A gate opened in that frame: a press already down ends without a click.
    void gateOpened(uint64_t frame) { mLastGateOpened = std::max(mLastGateOpened, frame); }

private:
    struct Event {
        Kind kind;
        Vec2 position;
        uint64_t seenFrame = 0;
    };
    static GameObject* handlerFor(GameObject* hit);
    std::vector<Event> mQueue;
    std::vector<Event> mDispatching;
    Weak<GameObject> mPressTarget;
    Vec2 mPressPosition;
    uint64_t mPressFrame = 0;
    uint64_t mLastGateOpened = 0;
    bool mPressed = false;
    bool mPressInside = false;
    double mLastClickTime = -10;
    Weak<GameObject> mLastClickTarget;
};

// On a panel as it opens: the subtree takes only presses made once it could be seen, so a
// tap aimed at what lay there a moment before does not press it.
class PressGate : public Component {
public:
    // Now: the frame being stepped, or the last one when called between frames.
    void open();
    uint64_t openedFrame() const { return mOpenedFrame; }

private:
    uint64_t mOpenedFrame = 0;
};

// True when the world point lies inside the object's rect (any rotation and scale).
bool rectContains(const GameObject& object, Vec2 world);

namespace Physics {
// First active box shape on a layer in `layerMask` that overlaps the circle, or null.
GameObject* overlapCircle(Vec2 world, float radius, uint32_t layerMask = ~0u);
} // namespace Physics

} // namespace km
