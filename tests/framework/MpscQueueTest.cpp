/*
 * Checks the queue first on one thread, for order, emptiness, move-only values and value
 * lifetimes, then under concurrent producers through the shared stress run.
 */
#include "framework/MpscQueue.h"

#include "framework/MpscQueueStress.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace km {
namespace {

TEST(MpscQueueTest, PopsInPushOrderAndReportsEmpty) {
    MpscQueue<int> queue;
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(queue.tryPop().has_value());

    for (int i = 0; i < 3; ++i)
        queue.push(i);
    EXPECT_EQ(queue.tryPop(), 0);
    // Pushed while 1 and 2 still wait, so it has to come out after both.
    queue.push(3);
    for (int expected = 1; expected <= 3; ++expected)
        EXPECT_EQ(queue.tryPop(), expected);
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(queue.tryPop().has_value());

    queue.push(4); // the queue keeps working after running dry
    EXPECT_EQ(queue.tryPop(), 4);
}

TEST(MpscQueueTest, CarriesMoveOnlyValues) {
    MpscQueue<std::unique_ptr<std::string>> queue;
    queue.push(std::make_unique<std::string>("first"));
    // A null pointer is still an item: tryPop() returns a filled optional holding null, unlike the
    // empty optional of a drained queue.
    queue.push(nullptr);
    auto first = queue.tryPop();
    ASSERT_TRUE(first.has_value() && *first);
    EXPECT_EQ(**first, "first");
    auto second = queue.tryPop();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, nullptr);
}

struct Tracked {
    explicit Tracked(int* live) : mLive(live) { ++*mLive; }
    // A moved-from object still gets destroyed, so the move constructor counts up as well to keep
    // the balance.
    Tracked(Tracked&& other) noexcept : mLive(other.mLive) { ++*mLive; }
    Tracked(const Tracked&) = delete;
    ~Tracked() { --*mLive; }
    int* mLive;
};

TEST(MpscQueueTest, DestroysEveryValueOnceWhetherPoppedOrLeftBehind) {
    int live = 0;
    {
        MpscQueue<Tracked> queue;
        for (int i = 0; i < 5; ++i)
            queue.push(Tracked(&live));
        // The temporaries given to push() are already gone, leaving the five queued values.
        EXPECT_EQ(live, 5);
        // The returned optional is discarded, so its value dies with this statement.
        queue.tryPop();
        EXPECT_EQ(live, 4);
    }
    EXPECT_EQ(live, 0);
}

TEST(MpscQueueTest, ManyProducersDeliverEveryItemOnceInEachProducersOrder) {
    // Expects 4 * 20000 = 80000 items; a duplicate would push received above that.
    const StressResult result = runMpscStress(4, 20000);
    EXPECT_EQ(result.received, result.expected);
    EXPECT_EQ(result.outOfOrder, 0);
    EXPECT_EQ(result.missing, 0);
}

} // namespace
} // namespace km
