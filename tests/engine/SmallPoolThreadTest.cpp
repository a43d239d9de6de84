/*
 * Stresses the block pool and weak handle tokens from several threads. Four workers stamp their
 * blocks with a byte of their own and check it before giving them back, so a block held by two of
 * them shows up as foreign bytes. Afterwards handles made on the main thread are dropped on
 * another while the main thread allocates.
 */
#include "engine/SmallPool.h"

#include "engine/Object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace km::test {
namespace {

// Blocks taken and given back on several threads at once: none is handed to two holders, and
// weak handles made on one thread and dropped on another release their tokens safely.
TEST(SmallPoolThreads, NoBlockIsHeldTwiceAcrossThreads) {
    constexpr int THREADS = 4, ROUNDS = 2000;
    std::atomic<int> clashes{0};
    // Stamps run from 1 to 4, one per thread.
    auto work = [&](int id) {
        const size_t sizes[] = {16, 40, 200, 1000};
        std::vector<std::pair<unsigned char*, size_t>> held;
        for (int round = 0; round < ROUNDS; ++round) {
            // The offset by id makes threads ask for different sizes in the same round.
            size_t size = sizes[(round + id) % 4];
            auto* p = static_cast<unsigned char*>(SmallPool::allocate(size));
            std::memset(p, id + 1, size);
            held.emplace_back(p, size);
            // From the ninth block on, the oldest is checked and freed, leaving time for another
            // thread to overwrite it.
            if (held.size() > 8) {
                auto [q, n] = held.front();
                for (size_t i = 0; i < n; ++i)
                    if (q[i] != id + 1) {
                        ++clashes;
                        // One clash per block, however many bytes differ.
                        break;
                    }
                SmallPool::deallocate(q, n);
                held.erase(held.begin());
            }
        }
        for (auto [q, n] : held)
            SmallPool::deallocate(q, n);
    };
    std::vector<std::thread> threads;
    for (int id = 0; id < THREADS; ++id)
        threads.emplace_back(work, id);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(clashes.load(), 0);

    struct Thing : Object {};
    std::vector<Weak<Thing>> handles;
    {
        // The objects die with this scope, so the handles are already dead when they change
        // threads.
        std::vector<std::unique_ptr<Thing>> things;
        for (int i = 0; i < 200; ++i) {
            things.push_back(std::make_unique<Thing>());
            handles.emplace_back(things.back().get());
        }
    }
    std::thread dropper([moved = std::move(handles)]() mutable {
        for (const Weak<Thing>& h : moved)
            EXPECT_FALSE(h.alive());
        moved.clear();
    });
    // Allocates while the other thread may still be releasing tokens.
    std::vector<std::unique_ptr<Thing>> more;
    for (int i = 0; i < 200; ++i)
        more.push_back(std::make_unique<Thing>());
    dropper.join();
}

} // namespace
} // namespace km::test
