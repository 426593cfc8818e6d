// The allocator's thresholds, set once at start.
#include "kestrava/vault/support/heap_release.hpp"

#include <cstdlib>  // defines __GLIBC__ under glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kestrava::vault {

#if defined(__GLIBC__)
namespace {

// Measured against glibc's own rule (Release, 15 cores, load 11-16): the forged-id flood bench
// ends no higher than it started (86 to 574% higher); the program holding 100,000 items keeps 299
// MiB of heap memory rather than 322 (peak 364 MiB rather than 379); a first pull of 10,000 real
// logins 2.85 s median of seven runs against 2.95 s. A fixed free top alone (large blocks each
// mapped apart) left the flood bench up to 35% above its start; large blocks from the heaps only
// up to 4 MiB, up to 70%.
//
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
