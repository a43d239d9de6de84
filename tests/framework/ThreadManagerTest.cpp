/*
 * Checks when and on which thread work handed to runOnMainThread runs. A call from the main thread
 * runs its action before returning, while one from another thread is queued and run by the frame
 * loop, one action per frame. The tests therefore post work, confirm that nothing has run yet,
 * then advance frames and compare the recorded order.
 */
#include "framework/ThreadManager.h"

#include "engine/EngineFixture.h"

#include <thread>

namespace km::test {
namespace {

class ThreadManagerTest : public EngineTest {
protected:
    ThreadManager* manager = ThreadManager::Instance();
    std::vector<int> ran;
};

TEST_F(ThreadManagerTest, OnTheMainThreadRunsBeforeReturning) {
    ThreadManager::runOnMainThread([&] { ran.push_back(1); });
    EXPECT_EQ(ran, std::vector<int>{1});
}

// A stand-in without threads delivers on the main thread, and what it hands over keeps the
// frame it would have had from a thread of its own.
TEST_F(ThreadManagerTest, OnTheMainThreadAsAnotherThreadWaitsForTheQueue) {
    {
        // While this guard lives, calls made on the main thread are queued as if they came from
        // another one; the inner scope ends that before 3 is posted.
        ThreadManager::AsOtherThread sdk;
        ThreadManager::runOnMainThread([&] { ran.push_back(1); });
        ThreadManager::runOnMainThread([&] { ran.push_back(2); });
    }
    EXPECT_TRUE(ran.empty());
    // Runs directly without passing through the queue, so 3 overtakes the waiting 1 and 2.
    ThreadManager::runOnMainThread([&] { ran.push_back(3); });
    EXPECT_EQ(ran, std::vector<int>{3});
    frames(2);
    EXPECT_EQ(ran, (std::vector<int>{3, 1, 2}));
}

TEST_F(ThreadManagerTest, FromAnotherThreadRunsOnePerFrameInOrder) {
    std::thread::id mainId = std::this_thread::get_id();
    std::vector<std::thread::id> ranOn;
    std::thread producer([&] {
        for (int i = 1; i <= 3; ++i)
            ThreadManager::runOnMainThread([&, i] {
                ran.push_back(i);
                ranOn.push_back(std::this_thread::get_id());
            });
    });
    // Joining first guarantees that all three actions are queued before a frame runs.
    producer.join();
    EXPECT_TRUE(ran.empty());
    frames(1);
    EXPECT_EQ(ran, std::vector<int>{1});
    frames(2);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    for (auto id : ranOn)
        EXPECT_EQ(id, mainId);
}

TEST_F(ThreadManagerTest, ManyProducersLoseNothing) {
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&, t] {
            // The actions append to an unlocked vector, which works because they run on the main
            // thread and not on the producers.
            for (int i = 0; i < kEach; ++i)
                ThreadManager::runOnMainThread([&, t] { ran.push_back(t); });
        });
    for (auto& p : producers)
        p.join();
    // At one action per frame, 4 * 50 = 200 actions need 200 frames; five are spare.
    frames(kThreads * kEach + 5);
    EXPECT_EQ(ran.size(), size_t(kThreads * kEach));
    EXPECT_EQ(ThreadManager::pending(), 0u);
}

TEST_F(ThreadManagerTest, RunNexFrameNeverRunsDuringTheCall) {
    MonoHelper::Instance()->runNexFrame([&] { ran.push_back(engine->clock().frameCount); });
    EXPECT_TRUE(ran.empty());
    frames(3);
    // Three frames pass but there is one entry, so the callback ran once, in frame 1.
    EXPECT_EQ(ran, std::vector<int>{1});
}

} // namespace
} // namespace km::test
