/*
 * Runs the frame loop and the task scheduler for the single current engine, which also owns the
 * scene roots. step moves the clock first and frees destroyed objects last, so a pointer to an
 * object marked by destroy() holds until then. Behaviours and destroy requests are kept as weak
 * references, and entries whose target has died are skipped. Routines and delayed calls share one
 * task list: cancelling only marks a task, and runTasks later frees its coroutine and drops it.
 */
#include "engine/Engine.h"

#include "engine/AssetError.h"
#include "engine/Input.h"
#include "engine/Tween.h"
#include "platform/log.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>

namespace km {

namespace {
Engine* gCurrent = nullptr;
// Slack for times built up by adding deltas: ten steps of 0.1 add up to just under 1, so without
// it a wait until 1 would end a step late.
constexpr double kTimeEpsilon = 1e-9;
} // namespace

// Holds either a coroutine or a plain action, and what it waits for: `until` for the two time
// kinds, `frame` for Frame. `owner` reads null once the behaviour dies, so `owned` tells an
// orphaned task, which must stop, from one that never had an owner.
struct Engine::Task {
    uint64_t id = 0;
    Weak<Behaviour> owner;
    bool owned = false;
    Routine::Handle routine;
    Callback action;
    WaitKind kind = WaitKind::None;
    double until = 0;
    uint64_t frame = 0;
    bool done = false;
};

Engine::Engine(std::unique_ptr<Device> device)
    : mDevice(std::move(device)), mTweens(std::make_unique<TweenManager>()),
      mInput(std::make_unique<Input>()) {
    if (gCurrent) throw std::logic_error("an engine is already running");
    gCurrent = this;
    mBehaviours.reserve(256);
    mPendingStart.reserve(64);
    mTasks.reserve(64);
}

// Coroutine frames are destroyed by hand, because a Task holds a bare handle that frees nothing.
// They go first, while the objects their locals may refer to still exist.
Engine::~Engine() {
    for (auto& t : mTasks)
        if (t.routine) t.routine.destroy();
    mTasks.clear();
    // Objects may reach the engine from their destructors; keep it current until they're gone.
    mRoots.clear();
    mTweens.reset();
    gCurrent = nullptr;
}

Engine& Engine::current() {
    assert(gCurrent && "no engine running");
    return *gCurrent;
}
bool Engine::exists() {
    return gCurrent != nullptr;
}

// The object enters as a root, so that setParent finds an owner to take it from. The reference
// survives both moves, since only the owning pointer changes place.
GameObject& Engine::createObject(std::string name, GameObject* parent) {
    auto owned = std::make_unique<GameObject>(std::move(name));
    GameObject& ref = *owned;
    adoptRoot(std::move(owned));
    if (parent) ref.setParent(parent);
    return ref;
}

void Engine::adoptRoot(std::unique_ptr<GameObject> object) {
    mRoots.push_back(std::move(object));
}

std::unique_ptr<GameObject> Engine::releaseRoot(GameObject* object) {
    auto it = std::find_if(mRoots.begin(), mRoots.end(),
                           [&](const std::unique_ptr<GameObject>& r) { return r.get() == object; });
    if (it == mRoots.end()) return nullptr;
    auto owned = std::move(*it);
    mRoots.erase(it);
    return owned;
}

// The separate first pass lets a root with the name win over a deeper match in an earlier root.
// activeSelf is enough, since the walk enters a subtree only through active objects.
GameObject* Engine::find(std::string_view name) const {
    for (auto& r : mRoots) {
        if (!r->activeSelf() || r->destroyRequested()) continue;
        if (r->name() == name) return r.get();
    }
    for (auto& r : mRoots) {
        if (!r->activeSelf() || r->destroyRequested()) continue;
        // Depth first, only through active objects. The stack is the engine's, kept between
        // calls, since the game looks objects up by name on its shots.
        std::vector<GameObject*>& stack = mFindStack;
        stack.assign(1, r.get());
        while (!stack.empty()) {
            GameObject* o = stack.back();
            stack.pop_back();
            for (size_t i = o->childCount(); i-- > 0;) {
                GameObject* ch = o->child(i);
                if (!ch->activeSelf() || ch->destroyRequested()) continue;
                if (ch->name() == name) return ch;
                stack.push_back(ch);
            }
        }
    }
    return nullptr;
}

void Engine::registerBehaviour(Behaviour* behaviour) {
    mBehaviours.emplace_back(behaviour);
    mPendingStart.emplace_back(behaviour);
}

void Engine::requestDestroy(GameObject* object) {
    mDestroyQueue.emplace_back(object);
}

void Engine::requestDestroy(Component* component) {
    if (component->mDestroyRequested) return;
    component->mDestroyRequested = true;
    mComponentDestroyQueue.emplace_back(component);
}

void Engine::step(double realSeconds) {
    mInFrame = true;
    mClock.frameCount += 1;
    mClock.realDeltaTime = realSeconds;
    // Uses the scale in force now, so a change made during the frame counts from the next one. A
    // frame of 0.02 s at scale 0.5 adds 0.01 to game time; at scale 0 only real-time waits run on.
    mClock.deltaTime = realSeconds * mClock.timeScale;
    mClock.realTime += realSeconds;
    mClock.time += mClock.deltaTime;

    mInput->dispatch();
    runStarts();
    runUpdates();
    runTasks();
    mTweens->update(mClock.deltaTime, mClock.realDeltaTime, mClock.frameCount);
    releaseDestroyed();
    mInFrame = false;
}

void Engine::runStarts() {
    // Start hooks may create behaviours; those start next frame.
    size_t n = mPendingStart.size();
    for (size_t i = 0; i < n; ++i) {
        Behaviour* b = mPendingStart[i].get();
        if (!b || b->mStarted) continue;
        if (!b->isActiveAndEnabled()) {
            mPendingStart.push_back(mPendingStart[i]); // starts once it is enabled
            continue;
        }
        b->mStarted = true;
        b->start();
    }
    // Drops only the entries walked above. With three pending and the second disabled, that one
    // was appended as the fourth and is what remains for the next frame.
    mPendingStart.erase(mPendingStart.begin(), mPendingStart.begin() + long(n));
}

void Engine::runUpdates() {
    size_t n = mBehaviours.size();
    for (size_t i = 0; i < n; ++i) {
        Behaviour* b = mBehaviours[i].get();
        if (b && b->mStarted && !b->destroyRequested() && b->isActiveAndEnabled()) b->update();
    }
}

// Runs a task up to its next wait or its end. A routine leaves its new wait in the promise through
// await_transform, and this copies it into the task for runTasks to test. On true the caller must
// destroy the coroutine frame, if there is one.
bool Engine::resumeTask(Task& task) {
    // Returns true when the task has finished.
    if (task.routine) {
        Routine::Handle h = task.routine;
        h.resume();
        if (h.done()) {
            if (h.promise().error) reportFailure(task, std::exchange(h.promise().error, nullptr));
            return true;
        }
        auto& p = h.promise();
        task.kind = p.kind;
        task.until = p.until;
        task.frame = p.frame;
        return false;
    }
    auto action = std::move(task.action);
    task.done = true;
    try {
        if (action) action();
    } catch (...) {
        reportFailure(task, std::current_exception());
    }
    return true;
}

// Rethrows to tell the error types apart, giving a line such as "a routine of Door stopped: no
// image (a/b.png)". Only the first failure is held until takeFailure empties it; later ones are
// just logged.
void Engine::reportFailure(const Task& task, std::exception_ptr error) {
    std::string what;
    try {
        std::rethrow_exception(error);
    } catch (const AssetError& e) {
        what = e.path().empty() ? e.what() : std::string(e.what()) + " (" + e.path() + ")";
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "an error of unknown type";
    }
    const Behaviour* owner = task.owner.get();
    std::string line = (owner ? "a routine of " + owner->gameObject().name() : std::string("a routine")) +
                       " stopped: " + what;
    Log::error(line);
    if (mFailure.empty()) mFailure = std::move(line);
}

void Engine::runTasks() {
    size_t n = mTasks.size();
    for (size_t i = 0; i < n; ++i) {
        Task& t = mTasks[i];
        if (t.done) continue;
        // Disabling the owner is not tested here, so it doesn't hold its tasks up; only
        // destruction, pending or complete, ends them.
        if (t.owned &&
            (!t.owner.get() || t.owner->destroyRequested() || t.owner->gameObject().destroyRequested())) {
            t.done = true;
            continue;
        }
        bool due = false;
        switch (t.kind) {
        case WaitKind::Frame:
            due = mClock.frameCount >= t.frame;
            break;
        case WaitKind::GameTime:
            due = mClock.time + kTimeEpsilon >= t.until;
            break;
        case WaitKind::RealTime:
            due = mClock.realTime + kTimeEpsilon >= t.until;
            break;
        case WaitKind::None:
            due = true;
            break;
        }
        if (!due) continue;
        // The vector may grow while the task runs; work on a moved-out copy.
        Task running = std::move(mTasks[i]);
        // Moving a coroutine handle copies it, so the slot must be emptied by hand, or the
        // clean-up below would destroy a finished frame a second time.
        mTasks[i].routine = nullptr;
        mTasks[i].done = true;
        // A coroutine can't be destroyed while it runs, so cancel and cancelAllOf compare with
        // these fields and set mRunningCancelled; the frame is freed once it has suspended. Ids
        // start at 1, so 0 means nothing is running.
        mRunningId = running.id;
        mRunningOwner = running.owner.get();
        mRunningCancelled = false;
        bool finished = resumeTask(running);
        mRunningId = 0;
        if (finished || mRunningCancelled) {
            if (running.routine) running.routine.destroy();
        } else {
            running.done = false;
            mTasks[i] = std::move(running);
        }
    }
    // Keep order: tasks run in the order they were started.
    for (Task& t : mTasks)
        if (t.done && t.routine) {
            t.routine.destroy();
            t.routine = nullptr;
        }
    mTasks.erase(std::remove_if(mTasks.begin(), mTasks.end(), [](const Task& t) { return t.done; }),
                 mTasks.end());
}

co::suspend_always Routine::promise_type::await_transform(NextFrame) {
    kind = WaitKind::Frame;
    frame = Engine::current().clock().frameCount + 1;
    return {};
}
// Counted from the current frame's game time: at time 2.0 a wait of 0.5 ends at 2.5, and a late
// resume shifts the waits after it.
co::suspend_always Routine::promise_type::await_transform(WaitSeconds w) {
    kind = WaitKind::GameTime;
    until = Engine::current().clock().time + w.seconds;
    return {};
}
co::suspend_always Routine::promise_type::await_transform(WaitRealSeconds w) {
    kind = WaitKind::RealTime;
    until = Engine::current().clock().realTime + w.seconds;
    return {};
}

// Runs the routine inside this call up to its first wait, and only then lists it in mTasks. One
// that ends before any wait is never listed, so its handle reads as not running.
TaskHandle Engine::startRoutine(Behaviour* owner, Routine routine) {
    Task t;
    t.id = mNextTaskId++;
    t.owner = owner;
    t.owned = owner != nullptr;
    t.routine = routine.release();
    if (!t.routine) return {};
    if (resumeTask(t)) {
        t.routine.destroy();
        return {t.id};
    }
    uint64_t id = t.id;
    mTasks.push_back(std::move(t));
    return {id};
}

// Even with zero seconds the action waits for a runTasks pass: in the same frame when asked from
// an update, in the next when asked from a task.
TaskHandle Engine::invokeLater(Behaviour* owner, double seconds, Callback action, bool realTime) {
    Task t;
    t.id = mNextTaskId++;
    t.owner = owner;
    t.owned = owner != nullptr;
    t.action = std::move(action);
    t.kind = realTime ? WaitKind::RealTime : WaitKind::GameTime;
    t.until = (realTime ? mClock.realTime : mClock.time) + seconds;
    uint64_t id = t.id;
    mTasks.push_back(std::move(t));
    return {id};
}

void Engine::cancel(TaskHandle handle) {
    if (!handle) return;
    if (handle.id == mRunningId) mRunningCancelled = true;
    for (auto& t : mTasks)
        if (t.id == handle.id) t.done = true;
}

void Engine::cancelAllOf(const Behaviour* owner) {
    // mRunningId is tested first because mRunningOwner isn't reset after a task has run.
    if (mRunningId && mRunningOwner == owner) mRunningCancelled = true;
    for (auto& t : mTasks)
        if (t.owned && t.owner.get() == owner) t.done = true;
}

bool Engine::isRunning(TaskHandle handle) const {
    for (auto& t : mTasks)
        if (t.id == handle.id && !t.done) return true;
    return false;
}

size_t Engine::taskCount(const Behaviour* owner) const {
    size_t n = 0;
    for (auto& t : mTasks)
        if (!t.done && t.owned && t.owner.get() == owner) ++n;
    return n;
}

bool Engine::hasTaskUnder(const GameObject& root) const {
    for (auto& t : mTasks) {
        if (t.done || !t.owned) continue;
        if (const Behaviour* b = t.owner.get()) {
            const GameObject& o = b->gameObject();
            if (&o == &root || o.isDescendantOf(&root)) return true;
        }
    }
    return false;
}

// Walks a copy, since a hook may register behaviours and move the vector's storage. mStarted isn't
// tested, so this can reach a behaviour before its start.
void Engine::sendFocus(bool focused) {
    std::vector<Weak<Behaviour>> list = mBehaviours;
    for (auto& w : list)
        if (Behaviour* b = w.get(); b && b->isActiveAndEnabled() && !b->destroyRequested())
            b->onApplicationFocus(focused);
}

void Engine::sendQuit() {
    std::vector<Weak<Behaviour>> list = mBehaviours;
    for (auto& w : list)
        if (Behaviour* b = w.get(); b && b->isActiveAndEnabled() && !b->destroyRequested())
            b->onApplicationQuit();
}

// onDisable goes only where onEnable was sent, and onDestroy only where awake ran. The hooks run
// while the subtree is still whole.
void Engine::notifyDestroyTree(GameObject& object) {
    std::vector<Behaviour*> behaviours;
    object.getComponentsInChildren(behaviours, true);
    for (Behaviour* b : behaviours) {
        if (b->mEnabledNotified) {
            b->mEnabledNotified = false;
            b->onDisable();
        }
        if (b->mAwoken) b->onDestroy();
    }
}

void Engine::releaseObject(GameObject* object) {
    notifyDestroyTree(*object);
    std::unique_ptr<GameObject> owned =
        object->parent() ? object->parent()->detachChild(object) : releaseRoot(object);
    // `owned` dies here, with its subtree.
}

void Engine::releaseDestroyed() {
    // Releasing may destroy more (hooks); loop until quiet.
    // The queues trade places with kept spare lists, so their room lasts from frame to frame.
    while (!mDestroyQueue.empty() || !mComponentDestroyQueue.empty()) {
        // Takes the whole queue, so requests made by hooks land in the list put in its place and
        // are handled in the next round.
        auto components = std::exchange(mComponentDestroyQueue, std::move(mSpareComponentQueue));
        mComponentDestroyQueue.clear();
        for (auto& w : components) {
            Component* c = w.get();
            if (!c) continue;
            if (auto* b = dynamic_cast<Behaviour*>(c)) {
                if (b->mEnabledNotified) {
                    b->mEnabledNotified = false;
                    b->onDisable();
                }
                if (b->mAwoken) b->onDestroy();
            }
            c->gameObject().releaseComponent(c);
        }
        components.clear();
        mSpareComponentQueue = std::move(components);
        auto objects = std::exchange(mDestroyQueue, std::move(mSpareDestroyQueue));
        mDestroyQueue.clear();
        // Releasing a parent frees its children too, so a child queued after it reads as null
        // here.
        for (auto& w : objects)
            if (GameObject* o = w.get()) releaseObject(o);
        objects.clear();
        mSpareDestroyQueue = std::move(objects);
    }
    // Dead entries cost only a skipped visit, so the sweep waits for every 64th frame unless the
    // list is longer than 1024.
    if (mBehaviours.size() > 1024 || mClock.frameCount % 64 == 0) {
        mBehaviours.erase(std::remove_if(mBehaviours.begin(), mBehaviours.end(),
                                         [](const Weak<Behaviour>& w) { return !w.alive(); }),
                          mBehaviours.end());
    }
}

// ---- Behaviour ----

Behaviour::~Behaviour() = default;

// On an object that is inactive or not yet awake only the flag changes, and propagateActive sends
// onEnable later. mEnabledNotified changes before the hook, so a nested call still keeps the hooks
// paired.
void Behaviour::setEnabled(bool value) {
    if (value == enabled()) return;
    Component::setEnabled(value);
    if (!mAwoken || !gameObject().activeInHierarchy()) return;
    if (value && !mEnabledNotified) {
        mEnabledNotified = true;
        onEnable();
    } else if (!value && mEnabledNotified) {
        mEnabledNotified = false;
        onDisable();
    }
}

TaskHandle Behaviour::startRoutine(Routine routine) {
    return Engine::current().startRoutine(this, std::move(routine));
}
void Behaviour::stopRoutine(TaskHandle handle) {
    Engine::current().cancel(handle);
}
void Behaviour::stopAllRoutines() {
    Engine::current().cancelAllOf(this);
}
// Counts scaled game time, so at time scale 0 the call stays pending.
TaskHandle Behaviour::invokeLater(double seconds, Callback action) {
    return Engine::current().invokeLater(this, seconds, std::move(action));
}
void Behaviour::cancelInvoke(TaskHandle handle) {
    Engine::current().cancel(handle);
}

} // namespace km
