#include "kestrava/vault/support/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace kestrava::vault {
namespace {

TEST(SecretString, KeepsTextThroughGrowthCopyAndMove) {
    SecretString s("short");
    for (int i = 0; i < 100; ++i) s += 'x';
    EXPECT_EQ(s.size(), 105u);
    EXPECT_EQ(s.view().substr(0, 5), "short");
    SecretString copy = s;
    SecretString moved = std::move(s);
    EXPECT_EQ(copy, moved);
    EXPECT_TRUE(SecretString("abc") == "abc");
    EXPECT_FALSE(SecretString("abc") == std::string_view("abd"));
    EXPECT_TRUE(s.empty());
    moved.clear();
    EXPECT_TRUE(moved.empty());
}

// clear() must wipe the whole buffer, not only the bytes up to the old size.
TEST(SecretString, ClearWipesWholeCapacity) {
    for (std::size_t len : {5u, 15u, 300u}) {
        SCOPED_TRACE(len);
        SecretString s(std::string(len, 'k'));
        s.clear();
        const char* p = s.data();
        EXPECT_EQ(std::count(p, p + s.capacity(), '\0'), static_cast<long>(s.capacity()));
    }
}

#if defined(__x86_64__)
// Loads `in` into a low and a high register of the widest kind there is, wipes the registers
// and stores the two back into `out`.
[[gnu::target("avx512f"), gnu::noinline]] void wipe_between_avx512(const std::uint8_t (&in)[64],
                                                                   std::uint8_t (&out)[2][64]) {
    asm volatile("vmovdqu64 %0, %%zmm1\n\tvmovdqu64 %0, %%zmm17" ::"m"(in) : "xmm1", "xmm17");
    wipe_vector_registers();
    asm volatile("vmovdqu64 %%zmm1, %0\n\tvmovdqu64 %%zmm17, %1" : "=m"(out[0]), "=m"(out[1]));
}

[[gnu::target("avx"), gnu::noinline]] void wipe_between_avx(const std::uint8_t (&in)[64],
                                                            std::uint8_t (&out)[2][64]) {
    asm volatile("vmovdqu %0, %%ymm1\n\tvmovdqu %0, %%ymm15" ::"m"(in) : "xmm1", "xmm15");
    wipe_vector_registers();
    asm volatile("vmovdqu %%ymm1, %0\n\tvmovdqu %%ymm15, %1" : "=m"(out[0]), "=m"(out[1]));
}

[[gnu::noinline]] void wipe_between_sse(const std::uint8_t (&in)[64], std::uint8_t (&out)[2][64]) {
    asm volatile("movdqu %0, %%xmm1\n\tmovdqu %0, %%xmm15" ::"m"(in) : "xmm1", "xmm15");
    wipe_vector_registers();
    asm volatile("movdqu %%xmm1, %0\n\tmovdqu %%xmm15, %1" : "=m"(out[0]), "=m"(out[1]));
}

// memcpy leaves a short secret's last 32 bytes in a vector register (ymm17 with AVX-512), which
// a thread then keeps, and hands on to the threads it starts.
TEST(WipeVectorRegisters, ZeroesTheWidestRegistersThereAre) {
    std::uint8_t in[64];
    std::fill(std::begin(in), std::end(in), std::uint8_t{0xA5});
    std::uint8_t out[2][64];
    std::memset(out, 0x5A, sizeof out);
    std::size_t width = 16;
    if (__builtin_cpu_supports("avx512f")) {
        wipe_between_avx512(in, out);
        width = 64;
    } else if (__builtin_cpu_supports("avx")) {
        wipe_between_avx(in, out);
        width = 32;
    } else {
        wipe_between_sse(in, out);
    }
    for (const auto& reg : out) {
        EXPECT_EQ(std::count(reg, reg + width, std::uint8_t{0}), static_cast<long>(width));
    }
}
#endif

TEST(ConstantTime, ComparesLengthAndBytes) {
    struct Case {
        const char* name;
        std::string a, b;
        bool equal;
    };
    const Case kCases[] = {
        {"same", "abc", "abc", true},
        {"differ", "abc", "abd", false},
        {"length", "abc", "abcd", false},
        {"empty", "", "", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(equal_in_constant_time(c.a.data(), c.a.size(), c.b.data(), c.b.size()), c.equal);
    }
}

TEST(Random, BelowStaysInRangeAndCoversIt) {
    std::map<std::uint64_t, int> seen;
    for (int i = 0; i < 2000; ++i) {
        auto v = random_below(7);
        ASSERT_LT(v, 7u);
        ++seen[v];
    }
    EXPECT_EQ(seen.size(), 7u);
    EXPECT_EQ(random_below(1), 0u);
}

}  // namespace
}  // namespace kestrava::vault
