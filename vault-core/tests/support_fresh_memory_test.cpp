// Memory made ready ahead of a large read: a thread's heap widened once without its pages made
// resident, and a range's whole pages populated in one call.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestrava/vault/support/fresh_memory.hpp"
#include "kestrava/vault/support/heap_release.hpp"

namespace kestrava::vault {
namespace {

// The mapping of this process that holds `at`: its size and the part of it resident, in bytes.
struct Mapping {
    std::uintptr_t size = 0;
    std::uintptr_t resident = 0;
};

std::optional<Mapping> mapping_of(const void* at) {
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    Mapping found;
    while (std::getline(smaps, line)) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to && dash == '-') {
            if (inside) return found;
            inside = from <= address && address < to;
            found.size = to - from;
        } else if (inside && line.starts_with("Rss:")) {
            std::istringstream rss(line.substr(4));
            std::uintptr_t kib = 0;
            rss >> kib;
            found.resident = kib * 1024;
        }
    }
    if (inside) return found;
    return std::nullopt;
}

TEST(FreshMemory, AThreadsHeapIsWidenedOnceWithoutItsPagesMadeResident) {
    // As the program starts: large blocks from the heaps, a heap's free top given back.
    if (!give_freed_memory_back_promptly()) GTEST_SKIP() << "the allocator takes no thresholds";
    std::optional<Mapping> before, after;
    bool first = false, second = true;
    std::thread([&] {
        // A block of the thread's own heap, to find the heap's mapping by.
        void* volatile block = std::malloc(64);
        before = mapping_of(block);
        first = widen_thread_heap();
        second = widen_thread_heap();
        after = mapping_of(block);
        std::free(block);
    }).join();
    if (!first) GTEST_SKIP() << "the allocator is not glibc's";
    EXPECT_FALSE(second) << "a thread's heap is widened once";
    ASSERT_TRUE(before && after);
    EXPECT_LT(before->size, std::uintptr_t{16} << 20);
    EXPECT_GE(after->size, std::uintptr_t{24} << 20) << "the heap is writable ahead";
    EXPECT_LT(after->resident, std::uintptr_t{2} << 20) << "and none of it was made resident";
}

TEST(FreshMemory, PopulatesTheWholePagesOfARange) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    constexpr std::size_t kPages = 16;
    struct Case {
        const char* name;
        std::size_t from;   // bytes into the mapping
        std::size_t bytes;  // from there
        std::vector<int> resident;
    };
    const std::vector<Case> cases = {
        {"whole pages", 0, kPages * page, std::vector<int>(kPages, 1)},
        {"a start inside a page leaves that page out", 1, 4 * page - 1, {0, 1, 1, 1, 0}},
        {"an end inside a page leaves that page out", 2 * page, 2 * page + page / 2, {0, 0, 1, 1, 0}},
        {"less than a page", page + 8, page / 2, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        void* mapped =
            ::mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        auto* base = static_cast<unsigned char*>(mapped);
        populate_pages(base + c.from, c.bytes);
        std::vector<unsigned char> in(kPages, 0);
        ASSERT_EQ(::mincore(mapped, kPages * page, in.data()), 0);
        if (c.from == 0 && c.bytes == kPages * page && (in[0] & 1) == 0) {
            ::munmap(mapped, kPages * page);
            GTEST_SKIP() << "the system takes no advice to populate pages";
        }
        for (std::size_t p = 0; p < c.resident.size(); ++p)
            EXPECT_EQ(in[p] & 1, c.resident[p]) << "page " << p;
        ::munmap(mapped, kPages * page);
    }
}

}  // namespace
}  // namespace kestrava::vault
