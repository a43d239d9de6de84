/*
 * Checks seeded drawing and the static Random front: equal seeds replay equal draws, range(lo, hi)
 * stays within lo up to but not including hi, and an installed source takes over until a seed or a
 * null install brings the built-in one back. The last test changes that shared state, so it ends
 * with the built-in source in place.
 */
#include "platform/random.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <vector>

namespace km {
namespace {

TEST(RandomTest, SameSeedSameDraws) {
    MersenneRandom a(42), b(42), c(43);
    std::vector<int> da, db, dc;
    for (int i = 0; i < 50; ++i) {
        da.push_back(a.range(0, 1000));
        db.push_back(b.range(0, 1000));
        dc.push_back(c.range(0, 1000));
    }
    EXPECT_EQ(da, db);
    EXPECT_NE(da, dc);
}

TEST(RandomTest, MappingDoesNotDependOnTheLibrary) {
    // The twister's first output for its default seed is fixed by the standard (3499211612).
    MersenneRandom r;
    // 612 is 3499211612 modulo the span 1000; the second range has span 1, so whatever the draw it
    // gives 100.
    EXPECT_EQ(r.range(0, 1000), 612);
    EXPECT_EQ(r.range(100, 101), 100);
}

TEST(RandomTest, DrawsStayInsideTheRange) {
    // The span from INT_MIN to INT_MAX is 2^32 - 1, too large for an int difference.
    const std::pair<int, int> ranges[] = {
        {0, 1}, {-3, 3}, {0, 100}, {INT_MIN, INT_MAX}, {INT_MAX - 2, INT_MAX}};
    MersenneRandom r(7);
    for (const auto& [lo, hi] : ranges) {
        for (int i = 0; i < 2000; ++i) {
            int v = r.range(lo, hi);
            ASSERT_GE(v, lo);
            ASSERT_LT(v, hi);
        }
    }
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i)
        seen.insert(r.range(-3, 3));
    // All six values turn up, and hi = 3 itself does not.
    EXPECT_EQ(seen, (std::set<int>{-3, -2, -1, 0, 1, 2}));
}

TEST(RandomTest, EmptyRangeGivesLo) {
    MersenneRandom r;
    EXPECT_EQ(r.range(5, 5), 5);
    EXPECT_EQ(r.range(5, 2), 5);
    EXPECT_EQ(r.range(0, 0), 0);
}

class FixedRandom : public RandomSource {
public:
    int range(int lo, int) override { return lo + 1; }
};

TEST(RandomTest, InstalledSourceReplacesAndSeedRestoresTheBuiltIn) {
    FixedRandom fixed;
    Random::install(&fixed);
    EXPECT_EQ(Random::range(10, 20), 11);
    EXPECT_EQ(&Random::get(), &fixed);

    Random::seed(99);
    EXPECT_NE(&Random::get(), &fixed);
    std::vector<int> first;
    for (int i = 0; i < 20; ++i)
        first.push_back(Random::range(0, 1 << 20));
    Random::seed(99);
    std::vector<int> second;
    for (int i = 0; i < 20; ++i)
        second.push_back(Random::range(0, 1 << 20));
    EXPECT_EQ(first, second);

    Random::install(&fixed);
    Random::install(nullptr);
    EXPECT_NE(&Random::get(), &fixed);
}

} // namespace
} // namespace km
