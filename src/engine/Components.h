#pragma once
// Built-in components: what a UI asset may put on an object.
#include "engine/Behaviour.h"
#include "engine/Device.h"
#include "engine/SmallPool.h"

#include <functional>
#include <string>
#include <vector>

namespace km {

struct PointerEvent {
    Vec2 position; // screen pixels, origin bottom-left
    Vec2 pressPosition;
    int button = 0; // 0 = primary
    int clickCount = 1;
    uint64_t pressFrame = 0; // the last frame the player could see when the press went down
    // On a release: a gate opened after the press went down, so the gesture ends without a
    // click and its handlers should let it go.
    bool cancelled = false;
};

// Receives pointer events routed by the input system to the nearest handling object.
class PointerHandler {
public:
    virtual ~PointerHandler() = default;
    virtual void handlePointerDown(const PointerEvent&) {}
    virtual void handlePointerUp(const PointerEvent&) {}
    virtual void handlePointerClick(const PointerEvent&) {}
    virtual void handlePointerExit(const PointerEvent&) {}
    virtual void handleDrag(const PointerEvent&) {}
};

class Graphic : public Component {
public:
    Color color = Color::white();
    bool raycastTarget = true;
};

class Image : public Graphic {
public:
    enum class Shape { Rect, Rounded, Circle };
    float fillAmount = 1; // 0..1, filled images only
    bool filled = false;
    Shape shape = Shape::Rect;
    std::string sprite; // a named look the window draws; empty = plain colour
};

class Text : public Graphic {
public:
    enum class Align { Left, Center, Right };
    Text() { raycastTarget = false; }
    std::string text;
    int fontSize = 40;
    Align align = Align::Center;
    bool richText = true; // <color=#rrggbb>..</color> markup
    bool hasOutline = false;
    Color outlineColor = Color::clear();
};

// Makes its subtree receive the pointer; switched off, the subtree ignores it.
class HitTester : public Component {};

// Draws its subtree at `order` among the groups, above lower orders.
class DrawOrderGroup : public Component {
public:
    bool overrideSorting = true;
    int order = 0;
};

class Button : public Component, public PointerHandler {
public:
    bool interactable = true;
    std::vector<std::function<void()>> onClick;
    void handlePointerClick(const PointerEvent& e) override;
};

class ToggleGroup;
class Toggle : public Component, public PointerHandler {
public:
    bool isOn() const { return mIsOn; }
    void setIsOn(bool on);
    ToggleGroup* group = nullptr;
    Weak<GameObject> checkmark; // shown while on
    std::vector<std::function<void(bool)>> onValueChanged;
    void handlePointerClick(const PointerEvent& e) override;
    void setIsOnWithoutNotify(bool on);

private:
    bool mIsOn = false;
};

class ToggleGroup : public Component {
public:
    bool allowSwitchOff = false;
    void notifyOn(Toggle* toggle);
};

// Signals for an object that wants raw pointer presses, drags and releases.
class PointerEvents : public Component, public PointerHandler {
public:
    using Listener = std::function<void(const PointerEvent&)>;
    struct Slot {
        uint64_t id;
        Listener fn;
    };
    uint64_t addDown(Listener fn) { return add(mDown, std::move(fn)); }
    uint64_t addUp(Listener fn) { return add(mUp, std::move(fn)); }
    uint64_t addDrag(Listener fn) { return add(mDrag, std::move(fn)); }
    void clear() {
        mDown.clear();
        mUp.clear();
        mDrag.clear();
    }
    size_t listenerCount() const { return mDown.size() + mUp.size() + mDrag.size(); }
    void handlePointerDown(const PointerEvent& e) override { fire(mDown, e); }
    void handlePointerUp(const PointerEvent& e) override { fire(mUp, e); }
    void handleDrag(const PointerEvent& e) override { fire(mDrag, e); }

private:
    uint64_t add(std::vector<Slot>& list, Listener fn) {
        list.push_back({++mNextId, std::move(fn)});
        return mNextId;
    }
    // Called on a copy: a listener may add or remove listeners. The copy is kept for the next
    // press (the game's listeners are small enough for std::function to hold in place); a
    // listener that fires this object again gets a copy of its own.
    void fire(const std::vector<Slot>& list, const PointerEvent& e) {
        if (mFiring) {
            std::vector<Slot> nested = list;
            for (auto& s : nested)
                s.fn(e);
            return;
        }
        struct Done { // also when a listener throws
            PointerEvents& events;
            ~Done() {
                events.mCopy.clear();
                events.mFiring = false;
            }
        } done{*this};
        mFiring = true;
        mCopy = list;
        for (auto& s : mCopy)
            s.fn(e);
    }
    std::vector<Slot> mDown, mUp, mDrag, mCopy;
    bool mFiring = false;
    uint64_t mNextId = 0;
};

// Axis-aligned (in its own space) box for circle-overlap queries; `size` 0 means the rect.
// Every box shape alive is on one list, so a query looks at shapes, not at the whole scene.
class BoxShape : public Component {
public:
    BoxShape();
    ~BoxShape() override;
    BoxShape(const BoxShape&) = delete;
    BoxShape& operator=(const BoxShape&) = delete;
    Vec2 size{0, 0};
    Vec2 offset{0, 0};

    // All box shapes alive, in no particular order. Main thread only.
    static const std::vector<BoxShape*>& all();

private:
    size_t mListIndex = 0;
};

// A burst that plays for `duration` seconds of game time and then reports that it stopped.
class ParticleEffect : public Behaviour {
public:
    float duration = 0.5f;
    Color startColor = Color::white();
    bool isPlaying() const { return mPlaying; }
    double elapsed() const { return mElapsed; } // game seconds since play
    void play();
    void stop();
    std::function<void()> onStopped; // told once per play, when it stops
    void update() override;

private:
    bool mPlaying = false;
    double mElapsed = 0;
};

// The streak behind a moving object.
class Trail : public Component {
public:
    bool emitting = false;
    struct Key {
        float time;
        Color color;
    };
    std::vector<Key> colorKeys;
    std::vector<std::pair<float, float>> alphaKeys; // (time, alpha)
};

// Plays clips through the device. `isPlaying` follows real time, as sound does.
class AudioPlayer : public Component {
public:
    ~AudioPlayer() override;
    AudioClip clip;
    bool loop = false;
    bool playOnAwake = false;
    bool mute() const { return mMute; }
    void setMute(bool mute);
    float volume() const { return mVolume; }
    void setVolume(float volume);
    void play();
    void stop();
    bool isPlaying() const;

    // From the pool: the sound manager adds a player whenever every other one still plays
    // and removes the idle ones again on the next sound, so a busy chain makes and drops them.
    static void* operator new(std::size_t size) { return SmallPool::allocate(size); }
    static void operator delete(void* player, std::size_t size) noexcept {
        SmallPool::deallocate(player, size);
    }

private:
    bool mMute = false;
    float mVolume = 1;
    uint64_t mVoice = 0;
    double mStartedAt = -1;
};

} // namespace km
