// operator new and delete that keep each block's size in front of it and count the bytes held.
// In a unit of their own, so that they are not inlined into callers: there GCC takes what
// operator new returned for the start of an object of the size asked for, which only operator
// delete may release, and reports the size read in front of it and the free() of it
// (-Warray-bounds, -Wmismatched-new-delete).
#include "tests/compiler/HeapBytes.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<size_t> allocatedBytes{0}, peakBytes{0};
constexpr size_t HEADER_SIZE = 16;  // keeps the block as aligned as malloc's
static_assert(HEADER_SIZE >= sizeof(size_t) && HEADER_SIZE % alignof(std::max_align_t) == 0);
} // namespace

size_t heapBytesInUse() { return allocatedBytes.load(); }
size_t heapPeakBytes() { return peakBytes.load(); }
void resetHeapPeak() { peakBytes = allocatedBytes.load(); }

void* operator new(size_t size)
{
    auto* block = static_cast<size_t*>(std::malloc(size + HEADER_SIZE));
    if (block == nullptr)
        throw std::bad_alloc();
    *block = size;
    const size_t now = allocatedBytes += size;
    size_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return reinterpret_cast<char*>(block) + HEADER_SIZE;
}

void operator delete(void* p) noexcept
{
    if (p == nullptr)
        return;
    auto* block = reinterpret_cast<size_t*>(static_cast<char*>(p) - HEADER_SIZE);
    allocatedBytes -= *block;
    std::free(block);
}

void operator delete(void* p, size_t) noexcept { operator delete(p); }

// Every other plain form, so that each block is freed by the pair that made it.
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
