#pragma once
// A list of callbacks that one thread may change while another invokes it.
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace km {

template <class... Args> class AdSlot {
public:
    using Callback = std::function<void(Args...)>;

    // Replaces whatever the slot held; an empty callback leaves it empty.
    void set(Callback callback) {
        std::lock_guard<std::mutex> lock(mMutex);
        mCallbacks.clear();
        if (callback) mCallbacks.push_back(std::move(callback));
    }
    void add(Callback callback) {
        if (!callback) return;
        std::lock_guard<std::mutex> lock(mMutex);
        mCallbacks.push_back(std::move(callback));
    }
    void clear() { set(nullptr); }
    bool empty() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCallbacks.empty();
    }
    // Runs the callbacks held at the call, in the order added; a callback may change the slot.
    void invoke(Args... args) const {
        std::vector<Callback> callbacks;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            callbacks = mCallbacks;
        }
        for (const Callback& callback : callbacks)
            callback(args...);
    }

private:
    mutable std::mutex mMutex;
    std::vector<Callback> mCallbacks;
};

} // namespace km
