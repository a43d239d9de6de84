#pragma once
#include "engine/SmallPool.h"

#include <memory>

namespace km {

// Anything a weak handle may point at. The token dies with the object.
class Object {
public:
    // From the pool: objects, components and tweens come and go on every shot.
    Object() : mLife(std::allocate_shared<char>(PoolAllocator<char>(), 0)) {}
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;
    const std::shared_ptr<char>& lifeToken() const { return mLife; }

private:
    std::shared_ptr<char> mLife;
};

// A non-owning handle that knows when its object is gone.
template <class T> class Weak {
public:
    Weak() = default;
    Weak(std::nullptr_t) {}
    Weak(T* object) : mPtr(object) {
        if (object) mLife = object->lifeToken();
    }
    T* get() const { return mLife.expired() ? nullptr : mPtr; }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }
    bool alive() const { return get() != nullptr; }
    void reset() {
        mPtr = nullptr;
        mLife.reset();
    }
    friend bool operator==(const Weak& a, const Weak& b) { return a.get() == b.get(); }

private:
    T* mPtr = nullptr;
    std::weak_ptr<char> mLife;
};

} // namespace km
