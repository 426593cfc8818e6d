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
// The free top a heap keeps for its next growth: enough that a passing block of a few hundred KB
// (a page's buffer, an image) is not given back and faulted in again each time, and a small part
// of the 64 MiB glibc's own rule lets a heap keep.
constexpr int kMostFreeTop = 2 << 20;

// Measured against glibc's own rule (Release, 15 cores, load 7-18): the forged-id flood bench
// ends no higher than it started (86 to 574% higher); the program holding 100,000 items keeps
// 299 MiB of heap memory rather than 322; the first pull of 10,000 real logins the same in its
// median, but with a run 1.5 to 2 s slower now and then (8 in 20 with a free top of 128 KiB, 1
// in 3 with this one; none in 20 before), not yet explained. A fixed free top alone (large
// blocks then each mapped apart) left the flood bench up to 35% above its start; large blocks
// from the heaps only up to 4 MiB, up to 70%.

// The most heaps the threads share. Left alone glibc makes up to eight per core as threads
// contend, and each keeps what its threads freed in the middle of it: the program holding
// 100,000 logins kept 210 MiB of heap memory resident with one per thread that ever allocated,
// 193 with eight (189 with four), its live heap unchanged (Release, 15 cores, load 13-14).
constexpr int kMostHeaps = 8;

}  // namespace
#endif

bool give_freed_memory_back_promptly() noexcept {
#if defined(__GLIBC__)
    // Setting either stops glibc moving both as blocks are freed.
    const bool mapped = ::mallopt(M_MMAP_THRESHOLD, kMostHeapBlock) == 1;
    const bool heaps = ::mallopt(M_ARENA_MAX, kMostHeaps) == 1;
    return ::mallopt(M_TRIM_THRESHOLD, kMostFreeTop) == 1 && mapped && heaps;
#else
    return false;
#endif
}

}  // namespace kestrava::vault
