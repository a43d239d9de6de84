#pragma once
#include <memory>

namespace km {

// Single instance of a plain object, built on first access. Main thread only: there is no lock.
template <class T> class Singleton {
public:
    static T& Instance() {
        if (!instance) instance.reset(new T());
        return *instance;
    }

    // Drops the instance so the next access builds a fresh one.
    static void ResetForTests() { instance.reset(); }

    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

protected:
    Singleton() = default;
    ~Singleton() = default;

private:
    static inline std::unique_ptr<T> instance;
};

} // namespace km
