#pragma once
// Runs actions on the main thread: at once from the main thread, otherwise queued without a
// lock and taken one per frame, first queued first.
#include "framework/MonoSingleton.h"
#include "framework/MpscQueue.h"

#include <atomic>
#include <functional>
#include <thread>

namespace km {

class ThreadManager : public MonoSingleton<ThreadManager> {
public:
    static constexpr const char* CLASS_NAME = "ThreadManager";
    using Action = std::function<void()>;

    ThreadManager();
    // Callable from any thread once a ThreadManager was made on the main thread.
    static void runOnMainThread(Action action);
    static std::thread::id mainThreadId() { return sMainThread.load(); }
    static size_t pending() { return sQueued.load(); }
    // Main thread, with no other thread sending: drops what is queued, for a process that
    // builds a new game after the last one's actions were left untaken.
    static void dropPending();

    void update() override;
    Action mAction; // the action taken last

    // While one lives, the main thread counts as another thread here: what it hands over
    // waits for the queue. For an SDK stand-in that, without threads (the browser page),
    // delivers its callbacks on the main thread but must keep their order as from its own.
    struct AsOtherThread {
        AsOtherThread() { sOtherThread.fetch_add(1); }
        ~AsOtherThread() { sOtherThread.fetch_sub(1); }
        AsOtherThread(const AsOtherThread&) = delete;
        AsOtherThread& operator=(const AsOtherThread&) = delete;
    };

private:
    static MpscQueue<Action>& queue();
    static inline std::atomic<std::thread::id> sMainThread{};
    static inline std::atomic<size_t> sQueued{0};
    static inline std::atomic<int> sOtherThread{0};
};

// Runs an action once, one frame later.
class MonoHelper : public MonoSingleton<MonoHelper> {
public:
    static constexpr const char* CLASS_NAME = "MonoHelper";
    void runNexFrame(std::function<void()> action);
};

} // namespace km
