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

// Measured against glibc's own rule (Release, 15 cores, load 10-18): the forged-id flood bench
// ends no higher than it started (86 to 574% higher); the program holding 100,000 items keeps
// less heap memory; the first pull of 10,000 real logins takes as long within the noise. A
// fixed free top alone (large blocks then each mapped apart) left the flood bench up to 35%
// above its start and made the first pull slower; large blocks from the heaps only up to 4 MiB
// left it up to 70% above. A free top of 128 KiB met the flood's target too, but the first pull
// then had more slow runs.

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
