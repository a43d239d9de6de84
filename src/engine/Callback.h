#pragma once
// A move-only `void()` callable for the engine's completions and delayed calls. Its closure
// lives in SmallPool memory: std::function keeps only tiny trivially copyable closures inside
// itself, and the game's, which hold weak handles, would cost a heap allocation each.
#include "engine/SmallPool.h"

#include <cstddef>

#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace km {

class Callback {
public:
    Callback() = default;
    Callback(std::nullptr_t) {}
    template <class F, class Fn = std::decay_t<F>,
              class = std::enable_if_t<!std::is_same_v<Fn, Callback> && std::is_invocable_r_v<void, Fn&>>>
    Callback(F&& f) {
        if constexpr (std::is_same_v<Fn, std::function<void()>> || std::is_pointer_v<Fn>)
            if (!f) return; // an empty one stays empty
        static_assert(alignof(Fn) <= alignof(std::max_align_t));
        mClosure = new (SmallPool::allocate(sizeof(Fn))) Fn(std::forward<F>(f));
        mOps = &OPS<Fn>;
    }
    Callback(Callback&& other) noexcept
        : mClosure(std::exchange(other.mClosure, nullptr)), mOps(std::exchange(other.mOps, nullptr)) {}
    Callback& operator=(Callback&& other) noexcept {
        if (this != &other) {
            reset();
            mClosure = std::exchange(other.mClosure, nullptr);
            mOps = std::exchange(other.mOps, nullptr);
        }
        return *this;
    }
    Callback& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }
    Callback(const Callback&) = delete;
    Callback& operator=(const Callback&) = delete;
    ~Callback() { reset(); }

    explicit operator bool() const { return mOps != nullptr; }
    void operator()() const { mOps->invoke(mClosure); }

private:
    struct Ops {
        void (*invoke)(void*);
        void (*destroy)(void*) noexcept;
    };
    template <class Fn>
    static constexpr Ops OPS = {
        [](void* c) { (*static_cast<Fn*>(c))(); },
        [](void* c) noexcept {
            static_cast<Fn*>(c)->~Fn();
            SmallPool::deallocate(c, sizeof(Fn));
        },
    };
    void reset() noexcept {
        if (mOps) mOps->destroy(mClosure);
        mClosure = nullptr;
        mOps = nullptr;
    }

    void* mClosure = nullptr;
    const Ops* mOps = nullptr;
};

} // namespace km
