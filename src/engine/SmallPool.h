#pragma once
// Memory for the small things the frame loop makes and drops all the time: routine frames,
// tweens, callbacks and the life tokens of weak handles. A freed block goes onto a free list
// of its size class and is handed out again, so once a game has seen its busiest moment its
// frames stop asking the heap. Blocks are never given back to the heap; what is kept is the
// most ever in use at once. Any thread (a weak handle may be dropped on a worker's).
//
// Under AddressSanitizer a block on a free list is poisoned past its first 8 bytes (the
// list's link), so a use after free is still reported until the block is handed out again.
#include <cstddef>
#include <new>

namespace km {

namespace SmallPool {
// Larger sizes go to the heap directly.
constexpr std::size_t MAX_SIZE = 4096;

void* allocate(std::size_t size);
// `size` is the size it was allocated with.
void deallocate(void* block, std::size_t size) noexcept;
// The blocks taken from the heap so far, over all size classes.
std::size_t heapBlocks();
} // namespace SmallPool

// For standard containers whose storage should come from the pool.
template <class T> struct PoolAllocator {
    using value_type = T;
    PoolAllocator() = default;
    template <class U> PoolAllocator(const PoolAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > MAX_COUNT) throw std::bad_array_new_length();
        return static_cast<T*>(SmallPool::allocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { SmallPool::deallocate(p, n * sizeof(T)); }
    friend bool operator==(const PoolAllocator&, const PoolAllocator&) { return true; }
    friend bool operator!=(const PoolAllocator&, const PoolAllocator&) { return false; }

private:
    static constexpr std::size_t MAX_COUNT = std::size_t(-1) / sizeof(T);
};

} // namespace km
