// A scan of this process's own readable memory for a marker the test never puts together: the
// test keeps each byte of the marker plus one, and the scan compares against that, so the only
// copies it can find are those the code under test left behind.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::testing_support::memory_scan {

// The prefix and `bytes` random bytes in hex, each byte of the text plus one.
inline std::string shifted_marker(std::string_view prefix, std::size_t bytes) {
    std::string out;
    for (char c : prefix) out += char(c + 1);
    for (std::size_t i = 0; i < bytes; ++i) {
        unsigned char b = 0;
        vault::random_bytes(&b, 1);
        static constexpr char kDigits[] = "0123456789abcdef";
        out += char(kDigits[b >> 4] + 1);
        out += char(kDigits[b & 15] + 1);
    }
    return out;
}

// How often the marker occurs in readable memory, as UTF-8 (`utf16` false) or as UTF-16LE.
// Every readable mapping below 16 GiB is read through /proc/self/mem (no guard page faults);
// the sanitizer's shadow (larger) is never user data. The scan's own buffer is left out.
inline std::size_t occurrences(std::string_view shifted, bool utf16 = false) {
    const std::size_t stride = utf16 ? 2 : 1;
    const std::size_t length = shifted.size() * stride;
    constexpr std::size_t kChunk = 1 << 20;
    // One mapping holds the chunk read and, after it, the marker put together for the search;
    // it is left out of the scan and wiped at the end.
    const std::size_t size = kChunk + 2 * length;
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return 0;
    auto* buffer = static_cast<char*>(mapped);
    char* pattern = buffer + kChunk + length;
    for (std::size_t k = 0; k < length; ++k)
        pattern[k] = k % stride != 0 ? '\0' : char(shifted[k / stride] - 1);
    const auto own = reinterpret_cast<unsigned long>(mapped);
    const int mem = ::open("/proc/self/mem", O_RDONLY);
    FILE* maps = std::fopen("/proc/self/maps", "r");
    std::size_t found = 0;
    char line[512];
    while (mem >= 0 && maps != nullptr && std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long start = 0;
        unsigned long end = 0;
        char perms[8] = {};
        if (std::sscanf(line, "%lx-%lx %7s", &start, &end, perms) != 3) continue;
        if (perms[0] != 'r' || end - start >= (16ul << 30) || start == own) continue;
        if (std::strstr(line, "[vvar") != nullptr || std::strstr(line, "[vsyscall]") != nullptr) continue;
        // Chunks overlap by the marker's length less one, so none is missed at a border.
        for (unsigned long at = start; at < end;) {
            const std::size_t want = std::min<unsigned long>(kChunk + length - 1, end - at);
            const ssize_t got = pread(mem, buffer, want, off_t(at));
            if (got <= 0) break;
            const std::size_t n = std::size_t(got);
            for (const char* from = buffer; n >= length && from <= buffer + (n - length);) {
                const auto* hit =
                    static_cast<const char*>(memmem(from, std::size_t(buffer + n - from), pattern, length));
                if (hit == nullptr) break;
                if (hit < buffer + kChunk) ++found;
                from = hit + 1;
            }
            if (n < want) break;
            at += kChunk;
        }
    }
    if (maps != nullptr) std::fclose(maps);
    if (mem >= 0) ::close(mem);
    explicit_bzero(buffer, size);
    munmap(mapped, size);
    return found;
}

}  // namespace kestrava::testing_support::memory_scan
