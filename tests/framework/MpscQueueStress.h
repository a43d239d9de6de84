#pragma once
// Several producers push numbered items while this thread consumes; shared by the unit test and
// the thread-sanitizer build.
#include "framework/MpscQueue.h"

#include <atomic>
#include <thread>
#include <vector>

namespace km {

struct StressResult {
    long expected = 0;
    long received = 0;
    long outOfOrder = 0; // items that did not follow their producer's previous one
    long missing = 0;    // items never seen although every producer had finished
};

inline StressResult runMpscStress(int producers, int itemsEach) {
    struct Item {
        int producer;
        int sequence;
    };
    MpscQueue<Item> queue;
    std::atomic<bool> go{false};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            while (!go.load(std::memory_order_acquire))
                std::this_thread::yield();
            for (int s = 0; s < itemsEach; ++s)
                queue.push(Item{p, s});
            finished.fetch_add(1, std::memory_order_acq_rel);
        });
    }

    StressResult result;
    result.expected = static_cast<long>(producers) * itemsEach;
    std::vector<int> next(static_cast<std::size_t>(producers), 0);
    go.store(true, std::memory_order_release);
    while (result.received < result.expected) {
        // Read before popping: once all producers are done, an empty queue means items were lost.
        const bool allDone = finished.load(std::memory_order_acquire) == producers;
        auto item = queue.tryPop();
        if (!item) {
            if (allDone) break;
            std::this_thread::yield();
            continue;
        }
        ++result.received;
        int& expectedSequence = next[static_cast<std::size_t>(item->producer)];
        if (item->sequence != expectedSequence) ++result.outOfOrder;
        expectedSequence = item->sequence + 1;
    }
    for (auto& thread : threads)
        thread.join();
    result.missing = result.expected - result.received;
    // Nothing may be left over either: that would be a duplicate or a stray item.
    while (queue.tryPop())
        ++result.received;
    return result;
}

} // namespace km
