// Constant-time comparison and the random source shared by the whole vault core.
#include "kestrava/vault/support/secret.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kestrava::vault {

namespace {

#if defined(__x86_64__)
// Each is a call of its own: no value of the caller lives in a vector register across it.
[[gnu::target("avx512f"), gnu::noinline]] void zero_avx512_registers() noexcept {
    // Registers 16 to 31 are beyond the reach of vzeroall, so all 32 are cleared by name. The
    // volatile keeps the compiler from dropping a block without outputs, and the clobber list
    // tells it which registers change.
    asm volatile(
        "vpxord %%zmm0, %%zmm0, %%zmm0; vpxord %%zmm1, %%zmm1, %%zmm1;"
        "vpxord %%zmm2, %%zmm2, %%zmm2; vpxord %%zmm3, %%zmm3, %%zmm3;"
        "vpxord %%zmm4, %%zmm4, %%zmm4; vpxord %%zmm5, %%zmm5, %%zmm5;"
        "vpxord %%zmm6, %%zmm6, %%zmm6; vpxord %%zmm7, %%zmm7, %%zmm7;"
        "vpxord %%zmm8, %%zmm8, %%zmm8; vpxord %%zmm9, %%zmm9, %%zmm9;"
        "vpxord %%zmm10, %%zmm10, %%zmm10; vpxord %%zmm11, %%zmm11, %%zmm11;"
        "vpxord %%zmm12, %%zmm12, %%zmm12; vpxord %%zmm13, %%zmm13, %%zmm13;"
        "vpxord %%zmm14, %%zmm14, %%zmm14; vpxord %%zmm15, %%zmm15, %%zmm15;"
        "vpxord %%zmm16, %%zmm16, %%zmm16; vpxord %%zmm17, %%zmm17, %%zmm17;"
        "vpxord %%zmm18, %%zmm18, %%zmm18; vpxord %%zmm19, %%zmm19, %%zmm19;"
        "vpxord %%zmm20, %%zmm20, %%zmm20; vpxord %%zmm21, %%zmm21, %%zmm21;"
        "vpxord %%zmm22, %%zmm22, %%zmm22; vpxord %%zmm23, %%zmm23, %%zmm23;"
        "vpxord %%zmm24, %%zmm24, %%zmm24; vpxord %%zmm25, %%zmm25, %%zmm25;"
        "vpxord %%zmm26, %%zmm26, %%zmm26; vpxord %%zmm27, %%zmm27, %%zmm27;"
        "vpxord %%zmm28, %%zmm28, %%zmm28; vpxord %%zmm29, %%zmm29, %%zmm29;"
        "vpxord %%zmm30, %%zmm30, %%zmm30; vpxord %%zmm31, %%zmm31, %%zmm31;"
        "vzeroupper" ::
            : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
              "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18", "xmm19", "xmm20",
              "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30",
              "xmm31");
}

// One instruction clears all sixteen registers at their full AVX width.
[[gnu::target("avx"), gnu::noinline]] void zero_avx_registers() noexcept {
    asm volatile("vzeroall" ::
                     : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                       "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

// Needs no target attribute, since SSE2 is part of every x86-64 processor. These forms leave any
// bits above the low 128 as they were, so this is the choice only where AVX is not reported.
[[gnu::noinline]] void zero_sse_registers() noexcept {
    asm volatile(
        "pxor %%xmm0, %%xmm0; pxor %%xmm1, %%xmm1; pxor %%xmm2, %%xmm2; pxor %%xmm3, %%xmm3;"
        "pxor %%xmm4, %%xmm4; pxor %%xmm5, %%xmm5; pxor %%xmm6, %%xmm6; pxor %%xmm7, %%xmm7;"
        "pxor %%xmm8, %%xmm8; pxor %%xmm9, %%xmm9; pxor %%xmm10, %%xmm10; pxor %%xmm11, %%xmm11;"
        "pxor %%xmm12, %%xmm12; pxor %%xmm13, %%xmm13; pxor %%xmm14, %%xmm14; pxor %%xmm15, %%xmm15;" ::
            : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
              "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}
#endif

}  // namespace

// The processor is asked once, on the first call, and the answer is kept. The widest set is tested
// first because a processor with AVX-512 reports AVX as well. On other architectures the call does
// nothing.
void wipe_vector_registers() noexcept {
#if defined(__x86_64__)
    // The checks include the system's support for the registers' state (XCR0).
    static const int width = __builtin_cpu_supports("avx512f") ? 512
                             : __builtin_cpu_supports("avx")   ? 256
                                                               : 128;
    if (width == 512) {
        zero_avx512_registers();
    } else if (width == 256) {
        zero_avx_registers();
    } else {
        zero_sse_registers();
    }
#endif
}

// Only the contents are compared in constant time; differing lengths return at once. Two empty
// inputs are equal without their pointers being used, so these may be null.
bool equal_in_constant_time(const void* a, std::size_t a_len, const void* b, std::size_t b_len) noexcept {
    if (a_len != b_len) return false;
    if (a_len == 0) return true;
    return sodium_memcmp(a, b, a_len) == 0;
}

// Fills the buffer or ends the process, so a caller never goes on with bytes that are not random.
// A length of zero does nothing.
void random_bytes(void* out, std::size_t len) noexcept {
    auto* p = static_cast<unsigned char*>(out);
    while (len > 0) {
        // getentropy refuses more than 256 bytes at a time, so 600 bytes are drawn as 256, 256 and
        // 88.
        std::size_t chunk = len < 256 ? len : 256;
        if (getentropy(p, chunk) != 0) {
            std::fputs("kestrava: the system's random source failed\n", stderr);
            std::abort();
        }
        p += chunk;
        len -= chunk;
    }
}

// As random_bytes, but failure is reported to the caller instead of ending the process.
bool try_random_bytes(void* out, std::size_t len) noexcept {
    auto* p = static_cast<unsigned char*>(out);
    const std::size_t total = len;
    while (len > 0) {
        std::size_t chunk = len < 256 ? len : 256;
        if (getentropy(p, chunk) != 0) {
            // Clears from the start of the buffer over its full length, because earlier chunks may
            // already be filled and both the pointer and the remaining length have moved on.
            sodium_memzero(out, total);
            return false;
        }
        p += chunk;
        len -= chunk;
    }
    return true;
}

// Gives an even choice from 0 to bound - 1 by drawing again when a value falls in the incomplete
// last stretch. For a bound of 10, UINT64_MAX % 10 is 5, so the six highest values are rejected.
std::uint64_t random_below(std::uint64_t bound) noexcept {
    // Also keeps a bound of zero from reaching the remainder below, which would divide by it.
    if (bound <= 1) return 0;
    // Largest multiple of bound that fits; values at or above it would bias the result.
    const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % bound);
    // The limit is at least half the range for any bound, so two draws or fewer are expected on
    // average.
    for (;;) {
        std::uint64_t v;
        random_bytes(&v, sizeof v);
        if (v < limit) return v % bound;
    }
}

}  // namespace kestrava::vault
