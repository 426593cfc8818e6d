// A thread that freed everything it took gives its heap back to the system, also after a large
// block was freed (which, with glibc's own rule, lets each heap keep a free top of twice its size).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "kestrava/vault/support/heap_release.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kestrava::vault {
namespace {

#if defined(__GLIBC__)
// Each block passes through here, or the compiler could leave out a malloc and free it sees paired.
void* volatile passed = nullptr;

// The bytes the heaps hold from the system that a thread of its own leaves after it took and
// freed 12 MiB in 64 KiB blocks, a freed 8 MiB block before them.
long long kept_by_a_thread() {
    long long kept = 0;
    std::thread([&] {
        passed = std::malloc(8 << 20);
        std::memset(passed, 1, 8 << 20);
        std::free(passed);
        const auto before = static_cast<long long>(::mallinfo2().arena);
        std::vector<void*> blocks(192);
        for (auto& b : blocks) {
            passed = std::malloc(64 << 10);
            std::memset(passed, 1, 64 << 10);
            b = passed;
        }
        for (auto* b : blocks) std::free(b);
        kept = static_cast<long long>(::mallinfo2().arena) - before;
    }).join();
    return kept;
}
#endif

TEST(HeapRelease, AThreadsFreedHeapGoesBackAfterALargeBlockWasFreed) {
#if defined(__GLIBC__)
    // AddressSanitizer serves the blocks itself and takes no thresholds.
    if (!give_freed_memory_back_promptly()) GTEST_SKIP() << "the allocator takes no thresholds";
    EXPECT_LT(kept_by_a_thread(), 1 << 20);
#else
    GTEST_SKIP() << "not glibc's allocator";
#endif
}

}  // namespace
}  // namespace kestrava::vault
