#pragma once
// Unbounded first-in first-out queue: any thread pushes without a lock, one consumer thread pops.
// A linked list of nodes after a stub node (Vyukov): producers swap themselves in at the head and
// then link the previous head to their node; the consumer walks from the tail.
#include <atomic>
#include <optional>
#include <utility>

namespace km {

template <class T> class MpscQueue {
public:
    MpscQueue() : mHead(new Node()), mTail(mHead.load(std::memory_order_relaxed)) {}

    // Producers must have finished; items still queued are destroyed.
    ~MpscQueue() {
        while (mTail) {
            Node* next = mTail->next.load(std::memory_order_relaxed);
            delete mTail;
            mTail = next;
        }
    }

    MpscQueue(const MpscQueue&) = delete;
    MpscQueue& operator=(const MpscQueue&) = delete;

    // Any thread.
    void push(T value) {
        Node* node = new Node();
        node->value.emplace(std::move(value));
        Node* previous = mHead.exchange(node, std::memory_order_acq_rel);
        previous->next.store(node, std::memory_order_release);
    }

    // Consumer thread only. An item whose producer is between its two steps is not yet visible and
    // comes out on a later call, still in order.
    std::optional<T> tryPop() {
        Node* next = mTail->next.load(std::memory_order_acquire);
        if (!next) return std::nullopt;
        std::optional<T> out(std::move(next->value));
        next->value.reset(); // next becomes the stub
        delete mTail;
        mTail = next;
        return out;
    }

    // Consumer thread only.
    bool empty() const { return mTail->next.load(std::memory_order_acquire) == nullptr; }

private:
    struct Node {
        std::atomic<Node*> next{nullptr};
        std::optional<T> value;
    };

    // Apart so that producers and the consumer do not share a cache line.
    alignas(64) std::atomic<Node*> mHead; // last pushed, written by producers
    alignas(64) Node* mTail;              // stub before the oldest item, consumer only
};

} // namespace km
