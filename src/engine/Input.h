#pragma once
// Pointer input: device events are queued and dispatched at the start of the next frame to
// the top-most hit element, then up to the nearest object that handles pointers.
#include "engine/Components.h"
#include "engine/GameObject.h"

#include <vector>

namespace km {

class Input {
public:
    enum class Kind { Press, Move, Release };
    void press(Vec2 screen) { mQueue.push_back({Kind::Press, screen}); }
    void move(Vec2 screen) { mQueue.push_back({Kind::Move, screen}); }
    void release(Vec2 screen) { mQueue.push_back({Kind::Release, screen}); }

    void dispatch();
    // The top-most element under a screen point that receives the pointer, or null.
    GameObject* hitTest(Vec2 screen) const;
    // Sends a click to an element directly, as a press and release on it would.
    static void click(GameObject& target);

private:
    struct Event {
        Kind kind;
        Vec2 position;
    };
    static GameObject* handlerFor(GameObject* hit);
    std::vector<Event> mQueue;
    std::vector<Event> mDispatching;
    Weak<GameObject> mPressTarget;
    Vec2 mPressPosition;
    bool mPressed = false;
    bool mPressInside = false;
    double mLastClickTime = -10;
    Weak<GameObject> mLastClickTarget;
};

// True when the world point lies inside the object's rect (any rotation and scale).
bool rectContains(const GameObject& object, Vec2 world);

namespace Physics {
// First active box shape on a layer in `layerMask` that overlaps the circle, or null.
GameObject* overlapCircle(Vec2 world, float radius, uint32_t layerMask = ~0u);
} // namespace Physics

} // namespace km
