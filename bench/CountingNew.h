#pragma once
// Replaces the global allocation functions to count heap allocations. Include it in exactly
// one file of a benchmark executable; read `km::bench::allocations()`.
#include <atomic>
#include <cstdlib>
#include <new>

namespace km::bench {
inline std::atomic<long> gAllocations{0};
inline long allocations() {
    return gAllocations.load(std::memory_order_relaxed);
}
} // namespace km::bench

#if defined(__GNUC__) && !defined(__clang__)
// The counting new hands out malloc'd memory, so free is the matching release; g++ cannot
// see that pairing and would warn.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    km::bench::gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    km::bench::gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
