#include "engine/SmallPool.h"

#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define KM_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KM_POOL_ASAN 1
#endif
#endif
#ifdef KM_POOL_ASAN
#include <sanitizer/asan_interface.h>
#define KM_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KM_POISON(p, n) ((void)(p), (void)(n))
#define KM_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace km::SmallPool {

namespace {

// Steps of 16 bytes up to 256, then doubling up to MAX_SIZE.
constexpr std::size_t FINE_LIMIT = 256;
constexpr std::size_t CLASS_COUNT = FINE_LIMIT / 16 + 4; // 512, 1024, 2048, 4096
static_assert((FINE_LIMIT << 4) == MAX_SIZE);

std::size_t classOf(std::size_t size) {
    if (size <= FINE_LIMIT) return size == 0 ? 0 : (size - 1) / 16;
    std::size_t c = FINE_LIMIT / 16;
    for (std::size_t limit = FINE_LIMIT * 2; limit < size; limit *= 2)
        ++c;
    return c;
}

std::size_t classSize(std::size_t c) {
    return c < FINE_LIMIT / 16 ? (c + 1) * 16 : FINE_LIMIT << (c - FINE_LIMIT / 16 + 1);
}

struct FreeBlock {
    FreeBlock* next;
};

struct State {
    std::mutex mutex;
    FreeBlock* free[CLASS_COUNT] = {};
    std::size_t heapBlocks = 0;
};

// Never destroyed: blocks may be freed by objects that outlive every static.
State& state() {
    static State* s = new State;
    return *s;
}

} // namespace

void* allocate(std::size_t size) {
    if (size > MAX_SIZE) return ::operator new(size);
    const std::size_t c = classOf(size);
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (FreeBlock* b = s.free[c]) {
            KM_UNPOISON(b + 1, classSize(c) - sizeof(FreeBlock));
            s.free[c] = b->next;
            return b;
        }
        ++s.heapBlocks;
    }
    return ::operator new(classSize(c));
}

void deallocate(void* block, std::size_t size) noexcept {
    if (!block) return;
    if (size > MAX_SIZE) {
        ::operator delete(block);
        return;
    }
    const std::size_t c = classOf(size);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* b = static_cast<FreeBlock*>(block);
    b->next = s.free[c];
    s.free[c] = b;
    // The link stays readable: the leak checker takes no pointer found in poisoned memory,
    // and would report every block further down the list as lost.
    KM_POISON(b + 1, classSize(c) - sizeof(FreeBlock));
}

std::size_t heapBlocks() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.heapBlocks;
}

} // namespace km::SmallPool
