// Helpers of the core-dump tests: markers made at run time, their UTF-16 form, and keeping
// the sanitizer's shadow out of a dump.
#pragma once

#include <sys/mman.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::testing_support::core_dump {

inline std::string random_hex(std::size_t bytes) {
    std::vector<std::uint8_t> raw(bytes);
    vault::random_bytes(raw.data(), raw.size());
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (auto b : raw) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

inline std::string base32(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (auto b : bytes) {
        buffer = (buffer << 8) | b;
        bits += 8;
        while (bits >= 5) {
            out += kAlphabet[(buffer >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
    return out;
}

inline std::string utf16le(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// The sanitizer's shadow memory and its reserved but inaccessible address space (terabytes,
// never user data) would make the dump that large: every mapping that cannot be read, or of
// 16 GiB or more (shadow), stays out. The heap lives in small readable mappings of its own.
inline void leave_sanitizer_shadow_out_of_dumps() {
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return;
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long start = 0;
        unsigned long end = 0;
        char perms[8] = {};
        if (std::sscanf(line, "%lx-%lx %7s", &start, &end, perms) != 3) continue;
        if (perms[0] != 'r' || end - start >= (16ul << 30)) {
            (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTDUMP);
        }
    }
    std::fclose(maps);
}

}  // namespace kestrava::testing_support::core_dump
