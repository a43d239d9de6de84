#include "engine/SmallPool.h"

#include "EngineFixture.h"
#include "engine/Callback.h"
#include "engine/Object.h"
#include "engine/Tween.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KM_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KM_TEST_ASAN 1
#endif
#endif
#ifdef KM_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace km::test {
namespace {

TEST(SmallPool, FreedBlocksAreHandedOutAgainAndLiveOnesNeverShare) {
    // Sizes of one class share blocks; a block in use is never handed out twice.
    for (size_t size : {1, 16, 24, 100, 256, 300, 1000, 4096}) {
        std::vector<void*> live;
        for (int i = 0; i < 8; ++i)
            live.push_back(SmallPool::allocate(size));
        EXPECT_EQ(std::set<void*>(live.begin(), live.end()).size(), live.size()) << size;
        for (void* p : live)
            std::memset(p, 0xab, size); // the whole size is usable
        const size_t heap = SmallPool::heapBlocks();
        for (void* p : live)
            SmallPool::deallocate(p, size);
        std::set<void*> again;
        for (int i = 0; i < 8; ++i)
            again.insert(SmallPool::allocate(size));
        EXPECT_EQ(again, std::set<void*>(live.begin(), live.end())) << size;
        EXPECT_EQ(SmallPool::heapBlocks(), heap) << size;
        for (void* p : again)
            SmallPool::deallocate(p, size);
    }
    // Past the largest class the heap serves each request.
    const size_t heap = SmallPool::heapBlocks();
    void* big = SmallPool::allocate(SmallPool::MAX_SIZE + 1);
    SmallPool::deallocate(big, SmallPool::MAX_SIZE + 1);
    EXPECT_EQ(SmallPool::heapBlocks(), heap);
}

#ifdef KM_TEST_ASAN
TEST(SmallPool, AFreeBlockIsPoisonedUntilHandedOutAgain) {
    void* p = SmallPool::allocate(40);
    EXPECT_FALSE(__asan_region_is_poisoned(p, 40));
    SmallPool::deallocate(p, 40);
    // All but the free list's link.
    EXPECT_TRUE(__asan_address_is_poisoned(static_cast<char*>(p) + sizeof(void*)));
    EXPECT_TRUE(__asan_address_is_poisoned(static_cast<char*>(p) + 39));
    void* q = SmallPool::allocate(40);
    EXPECT_EQ(q, p);
    EXPECT_FALSE(__asan_region_is_poisoned(q, 48));
    SmallPool::deallocate(q, 40);
}
#endif

TEST(SmallPool, AWeakHandleOutlivesItsObjectWhileOthersReuseTheMemory) {
    struct Thing : Object {};
    auto first = std::make_unique<Thing>();
    Weak<Thing> handle(first.get());
    first.reset();
    // The token's memory stays with the handle: new objects never bring it back to life.
    std::vector<std::unique_ptr<Thing>> others;
    for (int i = 0; i < 64; ++i)
        others.push_back(std::make_unique<Thing>());
    EXPECT_FALSE(handle.alive());
    Weak<Thing> other(others.back().get());
    others.clear();
    EXPECT_FALSE(other.alive());
}

TEST(Callback, RunsMovesAndReleasesItsClosure) {
    auto life = std::make_shared<int>(0);
    std::vector<int> calls;
    {
        // Bigger than std::function keeps in place, and not trivially copyable.
        Callback a = [life, &calls, pad = std::array<int64_t, 4>{1, 2, 3, 4}] {
            calls.push_back(*life + int(pad[3]));
        };
        EXPECT_EQ(life.use_count(), 2);
        Callback b = std::move(a);
        EXPECT_FALSE(a);
        ASSERT_TRUE(b);
        *life = 10;
        b();
        b();
        b = nullptr;
        EXPECT_EQ(life.use_count(), 1);
    }
    EXPECT_EQ(calls, (std::vector<int>{14, 14}));
    // An empty std::function stays empty rather than throwing when called.
    std::function<void()> none;
    EXPECT_FALSE(Callback(none));
    std::function<void()> some = [&calls] { calls.push_back(1); };
    Callback fromSome(some);
    ASSERT_TRUE(fromSome);
    fromSome();
    EXPECT_EQ(calls.back(), 1);
}

struct Host : Behaviour {};

class PooledRoutineTest : public EngineTest {
protected:
    GameObject& obj = engine->createObject("host");
    Host& host = obj.addComponent<Host>();
};

// Routine frames come from the pool: many alive at once keep their own locals, and frames
// of finished routines are reused by new ones without carrying anything over.
TEST_F(PooledRoutineTest, LiveFramesNeverShareAndFinishedOnesAreReused) {
    std::vector<int> seen;
    auto counter = [](std::vector<int>* out, int id, int frames) -> Routine {
        int local = id * 1000; // lives in the frame
        for (int i = 0; i < frames; ++i) {
            co_await NextFrame{};
            local += 1;
        }
        out->push_back(local);
    };
    auto round = [&] {
        seen.clear();
        for (int id = 0; id < 20; ++id)
            host.startRoutine(counter(&seen, id, 3 + id % 4));
        frames(10);
        std::vector<int> expected;
        for (int frames = 3; frames <= 6; ++frames)
            for (int id = 0; id < 20; ++id)
                if (3 + id % 4 == frames) expected.push_back(id * 1000 + frames);
        EXPECT_EQ(seen, expected);
    };
    round();
    const size_t heap = SmallPool::heapBlocks();
    round();
    round();
    EXPECT_EQ(SmallPool::heapBlocks(), heap);
}

// A merge's worth of tweens and completions, again and again, takes nothing new from the
// heap once the pool has grown to it.
TEST_F(PooledRoutineTest, RepeatedTweenSequencesStopGrowingThePool) {
    GameObject& target = engine->createObject("target");
    int completed = 0;
    auto merge = [&] {
        Tween& seq = Tweens::sequence();
        for (int i = 0; i < 12; ++i)
            seq.insert(0.01f * float(i), Tweens::scale(target, 1.0f + 0.01f * float(i), 0.1f));
        Weak<GameObject> ref(&target);
        seq.onComplete([ref, &completed, pad = std::array<int64_t, 3>{}] {
            if (ref) completed += 1 + int(pad[0]);
        });
        frames(20);
    };
    merge();
    merge();
    const size_t heap = SmallPool::heapBlocks();
    for (int i = 0; i < 5; ++i)
        merge();
    EXPECT_EQ(SmallPool::heapBlocks(), heap);
    EXPECT_EQ(completed, 7);
}

} // namespace
} // namespace km::test
