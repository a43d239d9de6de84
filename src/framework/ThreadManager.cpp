/*
 * Passes actions to the main thread through one shared queue: runOnMainThread counts and pushes,
 * and update() takes one action per call in order.
 */
#include "framework/ThreadManager.h"

namespace km {

MpscQueue<ThreadManager::Action>& ThreadManager::queue() {
    // Outlives every instance: producers on other threads may push at any time.
    static MpscQueue<Action> q;
    return q;
}

ThreadManager::ThreadManager() {
    // The constructing thread becomes the main thread.
    sMainThread.store(std::this_thread::get_id());
}

void ThreadManager::runOnMainThread(Action action) {
    if (!action) return;
    if (std::this_thread::get_id() == sMainThread.load() && sOtherThread.load() == 0) {
        action();
        return;
    }
    // Counted before the push, so a consumer popping at once cannot wrap the unsigned count below
    // zero.
    sQueued.fetch_add(1);
    queue().push(std::move(action));
}

void ThreadManager::dropPending() {
    while (queue().tryPop())
        sQueued.fetch_sub(1);
}

void ThreadManager::update() {
    auto next = queue().tryPop();
    if (!next) return;
    sQueued.fetch_sub(1);
    mAction = std::move(*next);
    if (mAction) mAction();
}

namespace {
Routine afterOneFrame(std::function<void()> action) {
    co_await NextFrame{};
    action();
}
} // namespace

void MonoHelper::runNexFrame(std::function<void()> action) {
    startRoutine(afterOneFrame(std::move(action)));
}

} // namespace km
