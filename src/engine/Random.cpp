#include "platform/random.h"

namespace km {

int MersenneRandom::range(int lo, int hiExclusive) {
    if (hiExclusive <= lo) return lo;
    const std::uint64_t span = std::uint64_t(std::int64_t(hiExclusive) - lo);
    // Reject the top sliver of the 32-bit output so every value is equally likely.
    const std::uint64_t limit = (std::uint64_t(1) << 32) - ((std::uint64_t(1) << 32) % span);
    std::uint64_t x;
    do {
        x = mEngine();
    } while (x >= limit);
    return int(std::int64_t(lo) + std::int64_t(x % span));
}

namespace Random {
namespace {
MersenneRandom& builtIn() {
    static MersenneRandom source{std::random_device{}()};
    return source;
}
RandomSource* gSource = nullptr;
} // namespace

int range(int lo, int hiExclusive) {
    return get().range(lo, hiExclusive);
}
void seed(std::uint32_t value) {
    builtIn().seed(value);
    gSource = nullptr;
}
void install(RandomSource* source) {
    gSource = source;
}
RandomSource& get() {
    return gSource ? *gSource : builtIn();
}
} // namespace Random

} // namespace km
