#pragma once
// Routines: coroutines that wait for the next frame, for game seconds or for real seconds.
// A routine belongs to a behaviour and ends, without resuming, when the behaviour goes.
#include "engine/Coroutine.h"
#include "engine/SmallPool.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <utility>

namespace km {

struct NextFrame {};
struct WaitSeconds {
    double seconds; // game time, scaled
};
struct WaitRealSeconds {
    double seconds; // unscaled
};

enum class WaitKind : uint8_t { None, Frame, GameTime, RealTime };

class Routine {
public:
    struct promise_type {
        WaitKind kind = WaitKind::None;
        double until = 0;
        uint64_t frame = 0;
        std::exception_ptr error;

        // Frames come from the pool: a game starts routines on every arrival and merge.
        static void* operator new(std::size_t size) { return SmallPool::allocate(size); }
        static void operator delete(void* frame, std::size_t size) noexcept {
            SmallPool::deallocate(frame, size);
        }

        Routine get_return_object() {
            return Routine(co::coroutine_handle<promise_type>::from_promise(*this));
        }
        co::suspend_always initial_suspend() noexcept { return {}; }
        co::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        // Kept for the engine, which reports it and ends the routine.
        void unhandled_exception() { error = std::current_exception(); }
        co::suspend_always await_transform(NextFrame);
        co::suspend_always await_transform(WaitSeconds w);
        co::suspend_always await_transform(WaitRealSeconds w);
    };
    using Handle = co::coroutine_handle<promise_type>;

    Routine(Routine&& other) noexcept : mHandle(std::exchange(other.mHandle, nullptr)) {}
    Routine& operator=(Routine&& other) noexcept {
        if (this != &other) {
            if (mHandle) mHandle.destroy();
            mHandle = std::exchange(other.mHandle, nullptr);
        }
        return *this;
    }
    ~Routine() {
        if (mHandle) mHandle.destroy();
    }
    Handle release() { return std::exchange(mHandle, nullptr); }

private:
    explicit Routine(Handle h) : mHandle(h) {}
    Handle mHandle;
};

// Identifies a started routine or delayed call; stopping a finished one does nothing.
struct TaskHandle {
    uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
};

} // namespace km
