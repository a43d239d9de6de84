#pragma once
// Uniform random integers for the game's draws. One process-wide source; tests and the
// script driver seed it or install their own so draws are reproducible.
#include <cstdint>
#include <random>

namespace km {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // Uniform in [lo, hiExclusive); lo when the range is empty.
    virtual int range(int lo, int hiExclusive) = 0;
};

// A Mersenne twister with our own mapping onto a range: the standard distributions differ
// between libraries, and a seed must draw the same numbers on desktop and in the browser.
class MersenneRandom : public RandomSource {
public:
    explicit MersenneRandom(std::uint32_t seed = std::mt19937::default_seed) : mEngine(seed) {}
    int range(int lo, int hiExclusive) override;
    void seed(std::uint32_t seed) { mEngine.seed(seed); }

private:
    std::mt19937 mEngine;
};

namespace Random {
int range(int lo, int hiExclusive);
// Reseeds the built-in source and makes it the current one again.
void seed(std::uint32_t seed);
// Not owned; nullptr goes back to the built-in source.
void install(RandomSource* source);
RandomSource& get();
} // namespace Random

} // namespace km
