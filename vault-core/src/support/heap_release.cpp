// The allocator's thresholds, set once at start.
#include "kestrava/vault/support/heap_release.hpp"

#include <cstdlib>  // defines __GLIBC__ under glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kestrava::vault {

#if defined(__GLIBC__)
namespace {

// The largest block a heap serves rather than a mapping of its own: the most glibc's own rule
// raises it to in a long run, so large buffers are served from the heaps as they would be then.
constexpr int kMostHeapBlock = 32 << 20;
// The free top a heap keeps for its next growth: glibc's value before any large block is freed.
constexpr int kMostFreeTop = 128 << 10;

}  // namespace
#endif

bool give_freed_memory_back_promptly() noexcept {
#if defined(__GLIBC__)
    // Setting either stops glibc moving both as blocks are freed.
    const bool mapped = ::mallopt(M_MMAP_THRESHOLD, kMostHeapBlock) == 1;
    return ::mallopt(M_TRIM_THRESHOLD, kMostFreeTop) == 1 && mapped;
#else
    return false;
#endif
}

}  // namespace kestrava::vault
