#include "kestrava/vault/support/fresh_memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>  // defines __GLIBC__ under glibc

// A sanitizer serves the blocks from an allocator of its own, whose heaps are not glibc's.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KESTRAVA_GLIBC_HEAPS 1
#endif

namespace kestrava::vault {

namespace {

#if defined(KESTRAVA_GLIBC_HEAPS)
// Under the largest block the heaps serve (see heap_release.cpp) and well under a heap's 64 MiB,
// so the block comes from the thread's heap itself. Freed, it leaves the heap's top to be trimmed
// as usual: only the protection stays, which glibc keeps for the heap's next growth.
constexpr std::size_t kWidenedBytes = std::size_t{24} << 20;
#endif

}  // namespace

bool widen_thread_heap() noexcept {
#if defined(KESTRAVA_GLIBC_HEAPS)
    thread_local bool widened = false;
    if (widened) return false;
    widened = true;
    // The block passes through a volatile of this thread's own, or the compiler could leave out
    // a malloc and free it sees paired.
    void* volatile block = std::malloc(kWidenedBytes);
    std::free(block);
    return true;
#else
    return false;
#endif
}

void populate_pages(void* start, std::size_t bytes) noexcept {
#if defined(MADV_POPULATE_WRITE)
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto from = (reinterpret_cast<std::uintptr_t>(start) + page - 1) & ~(page - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(page - 1);
    // An older system without the advice faults the pages in as they are written, as before.
    if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)bytes;
#endif
}

}  // namespace kestrava::vault
