// Replaces malloc and its relatives with versions that count, then hand on to glibc.
#include "tests/player/AllocationCounter.h"

#include <atomic>
#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define SANITIZER_OWNS_MALLOC 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZER_OWNS_MALLOC 1
#endif

#if defined(SANITIZER_OWNS_MALLOC)

bool allocationsCounted() { return false; }
void armAllocationCounter() {}
uint64_t disarmAllocationCounter() { return 0; }

#else

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {
std::atomic<bool> armed{false};
std::atomic<uint64_t> count{0};

void note()
{
    if (armed.load(std::memory_order_relaxed))
        count.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

bool allocationsCounted() { return true; }
void armAllocationCounter()
{
    count.store(0);
    armed.store(true);
}
uint64_t disarmAllocationCounter()
{
    armed.store(false);
    return count.load();
}

extern "C" {
void* malloc(size_t size)
{
    note();
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size)
{
    note();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size)
{
    note();
    return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size)
{
    note();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size)
{
    note();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** p, size_t alignment, size_t size)
{
    note();
    *p = __libc_memalign(alignment, size);
    return *p != nullptr ? 0 : 12;  // ENOMEM
}
}

#endif
