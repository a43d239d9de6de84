#pragma once
// The frame loop. One frame: pointer events reach the top-most hit element; new behaviours
// start; active behaviours update; due routines and delayed calls resume; tweens advance;
// objects destroyed during the frame are released. Time is injected: the caller says how
// long the frame was.
#include "engine/Behaviour.h"
#include "engine/Callback.h"
#include "engine/Device.h"
#include "engine/GameObject.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace km {

class TweenManager;
class Input;

struct Clock {
    double time = 0; // game time, scaled
    double realTime = 0;
    double deltaTime = 0;
    double realDeltaTime = 0;
    double timeScale = 1;
    double fixedDeltaTime = 0.02;
    uint64_t frameCount = 0;
};

class Engine {
public:
    explicit Engine(std::unique_ptr<Device> device);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The running engine; exactly one exists while the game runs.
    static Engine& current();
    static bool exists();

    void step(double realSeconds);
    const Clock& clock() const { return mClock; }
    void setTimeScale(double scale) { mClock.timeScale = scale; }

    Device& device() { return *mDevice; }
    TweenManager& tweens() { return *mTweens; }
    Input& input() { return *mInput; }

    // Scene roots.
    GameObject& createObject(std::string name, GameObject* parent = nullptr);
    size_t rootCount() const { return mRoots.size(); }
    GameObject* root(size_t i) const { return mRoots[i].get(); }
    // First active object with that name, roots first, depth first.
    GameObject* find(std::string_view name) const;
    template <class T> T* findObjectOfType() const {
        for (auto& r : mRoots)
            if (auto* t = r->getComponentInChildren<T>(false)) {
                if (!t->gameObject().destroyRequested()) return t;
            }
        return nullptr;
    }
    void sendFocus(bool focused);
    void sendQuit();

    // Scheduler.
    TaskHandle startRoutine(Behaviour* owner, Routine routine);
    TaskHandle invokeLater(Behaviour* owner, double seconds, Callback action, bool realTime = false);
    void cancel(TaskHandle handle);
    void cancelAllOf(const Behaviour* owner);
    bool isRunning(TaskHandle handle) const;
    // The first routine or delayed call that failed since the last take, as one line naming
    // its object (and its asset, when an asset was the cause); empty when none did. The
    // failure is in the log already; the other routines run on.
    std::string takeFailure() { return std::exchange(mFailure, {}); }
    size_t taskCount(const Behaviour* owner) const;
    // Whether a behaviour on `root` or below it (active or not) has a routine or delayed
    // call pending. Costs what the scheduler holds, not what the subtree holds.
    bool hasTaskUnder(const GameObject& root) const;

    // Internals used by the scene graph.
    void adoptRoot(std::unique_ptr<GameObject> object);
    std::unique_ptr<GameObject> releaseRoot(GameObject* object);
    void registerBehaviour(Behaviour* behaviour);
    void requestDestroy(GameObject* object);
    void requestDestroy(Component* component);
    bool inFrame() const { return mInFrame; }

private:
    struct Task;
    void runStarts();
    void runUpdates();
    void runTasks();
    void releaseDestroyed();
    void releaseObject(GameObject* object);
    static void notifyDestroyTree(GameObject& object);
    bool resumeTask(Task& task);
    void reportFailure(const Task& task, std::exception_ptr error);

    std::unique_ptr<Device> mDevice;
    std::unique_ptr<TweenManager> mTweens;
    std::unique_ptr<Input> mInput;
    Clock mClock;
    std::vector<std::unique_ptr<GameObject>> mRoots;
    std::vector<Weak<Behaviour>> mBehaviours;
    std::vector<Weak<Behaviour>> mPendingStart;
    std::vector<Weak<GameObject>> mDestroyQueue;
    std::vector<Weak<Component>> mComponentDestroyQueue;
    std::vector<Weak<GameObject>> mSpareDestroyQueue;  // releaseDestroyed's
    std::vector<Weak<Component>> mSpareComponentQueue; // releaseDestroyed's
    std::vector<Task> mTasks;
    uint64_t mNextTaskId = 1;
    uint64_t mRunningId = 0;
    const Behaviour* mRunningOwner = nullptr;
    bool mRunningCancelled = false;
    bool mInFrame = false;
    std::string mFailure;
    mutable std::vector<GameObject*> mFindStack; // find's, main thread only
};

namespace Time {
inline double time() {
    return Engine::current().clock().time;
}
inline double realtimeSinceStartup() {
    return Engine::current().clock().realTime;
}
inline double deltaTime() {
    return Engine::current().clock().deltaTime;
}
inline double fixedDeltaTime() {
    return Engine::current().clock().fixedDeltaTime;
}
inline uint64_t frameCount() {
    return Engine::current().clock().frameCount;
}
} // namespace Time

namespace Screen {
inline float width() {
    return Engine::current().device().screenSize().x;
}
inline float height() {
    return Engine::current().device().screenSize().y;
}
} // namespace Screen

} // namespace km
