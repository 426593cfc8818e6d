// Constant-time comparison and the random source shared by the whole vault core.
#include "kestrava/vault/support/secret.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kestrava::vault {

bool equal_in_constant_time(const void* a, std::size_t a_len, const void* b, std::size_t b_len) noexcept {
    if (a_len != b_len) return false;
    if (a_len == 0) return true;
    return sodium_memcmp(a, b, a_len) == 0;
}

void random_bytes(void* out, std::size_t len) noexcept {
    auto* p = static_cast<unsigned char*>(out);
    while (len > 0) {
        std::size_t chunk = len < 256 ? len : 256;
        if (getentropy(p, chunk) != 0) {
            std::fputs("kestrava: the system's random source failed\n", stderr);
            std::abort();
        }
        p += chunk;
        len -= chunk;
    }
}

bool try_random_bytes(void* out, std::size_t len) noexcept {
    auto* p = static_cast<unsigned char*>(out);
    const std::size_t total = len;
    while (len > 0) {
        std::size_t chunk = len < 256 ? len : 256;
        if (getentropy(p, chunk) != 0) {
            sodium_memzero(out, total);
            return false;
        }
        p += chunk;
        len -= chunk;
    }
    return true;
}

std::uint64_t random_below(std::uint64_t bound) noexcept {
    if (bound <= 1) return 0;
    // Largest multiple of bound that fits; values at or above it would bias the result.
    const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % bound);
    for (;;) {
        std::uint64_t v;
        random_bytes(&v, sizeof v);
        if (v < limit) return v % bound;
    }
}

}  // namespace kestrava::vault
