// The Argon2 compression on 256-bit vectors. Built with -mavx2 and only called after the
// processor said it has AVX2.
#include <sodium.h>

#include <cstdint>
#include <utility>

#include "account/argon2.hpp"

#if defined(__AVX2__)
#include <immintrin.h>

#include "account/argon2_segment.hpp"

namespace kestrava::vault::detail {
namespace {

inline __m256i rotr32(__m256i x) {
    return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1));
}
inline __m256i rotr24(__m256i x) {
    const __m256i k = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10, 3, 4, 5, 6, 7, 0,
                                       1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
    return _mm256_shuffle_epi8(x, k);
}
inline __m256i rotr16(__m256i x) {
    const __m256i k = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9, 2, 3, 4, 5, 6, 7,
                                       0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
    return _mm256_shuffle_epi8(x, k);
}
inline __m256i rotr63(__m256i x) {
    return _mm256_xor_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x));
}

inline __m256i blamka(__m256i x, __m256i y) {
    const __m256i m = _mm256_mul_epu32(x, y);
    return _mm256_add_epi64(_mm256_add_epi64(x, y), _mm256_add_epi64(m, m));
}

// The quarter-round on four lanes at once, twice (two independent sets for instruction overlap).
inline void g2(__m256i& a0, __m256i& b0, __m256i& c0, __m256i& d0, __m256i& a1, __m256i& b1, __m256i& c1,
               __m256i& d1) {
    a0 = blamka(a0, b0);
    a1 = blamka(a1, b1);
    d0 = rotr32(_mm256_xor_si256(d0, a0));
    d1 = rotr32(_mm256_xor_si256(d1, a1));
    c0 = blamka(c0, d0);
    c1 = blamka(c1, d1);
    b0 = rotr24(_mm256_xor_si256(b0, c0));
    b1 = rotr24(_mm256_xor_si256(b1, c1));
    a0 = blamka(a0, b0);
    a1 = blamka(a1, b1);
    d0 = rotr16(_mm256_xor_si256(d0, a0));
    d1 = rotr16(_mm256_xor_si256(d1, a1));
    c0 = blamka(c0, d0);
    c1 = blamka(c1, d1);
    b0 = rotr63(_mm256_xor_si256(b0, c0));
    b1 = rotr63(_mm256_xor_si256(b1, c1));
}

// Two rows of the block, each the 16 words a, b, c, d (four per vector).
inline void round_rows(__m256i& a0, __m256i& b0, __m256i& c0, __m256i& d0, __m256i& a1, __m256i& b1,
                       __m256i& c1, __m256i& d1) {
    g2(a0, b0, c0, d0, a1, b1, c1, d1);
    b0 = _mm256_permute4x64_epi64(b0, _MM_SHUFFLE(0, 3, 2, 1));
    c0 = _mm256_permute4x64_epi64(c0, _MM_SHUFFLE(1, 0, 3, 2));
    d0 = _mm256_permute4x64_epi64(d0, _MM_SHUFFLE(2, 1, 0, 3));
    b1 = _mm256_permute4x64_epi64(b1, _MM_SHUFFLE(0, 3, 2, 1));
    c1 = _mm256_permute4x64_epi64(c1, _MM_SHUFFLE(1, 0, 3, 2));
    d1 = _mm256_permute4x64_epi64(d1, _MM_SHUFFLE(2, 1, 0, 3));
    g2(a0, b0, c0, d0, a1, b1, c1, d1);
    b0 = _mm256_permute4x64_epi64(b0, _MM_SHUFFLE(2, 1, 0, 3));
    c0 = _mm256_permute4x64_epi64(c0, _MM_SHUFFLE(1, 0, 3, 2));
    d0 = _mm256_permute4x64_epi64(d0, _MM_SHUFFLE(0, 3, 2, 1));
    b1 = _mm256_permute4x64_epi64(b1, _MM_SHUFFLE(2, 1, 0, 3));
    c1 = _mm256_permute4x64_epi64(c1, _MM_SHUFFLE(1, 0, 3, 2));
    d1 = _mm256_permute4x64_epi64(d1, _MM_SHUFFLE(0, 3, 2, 1));
}

// Exchanges single words between two vectors that hold word pairs of two columns, so that the
// diagonal step meets its partners; the two orders are each other's inverse.
inline void cross(__m256i& x0, __m256i& x1, bool hi_first) {
    const __m256i t1 = _mm256_blend_epi32(x0, x1, 0xCC);
    const __m256i t2 = _mm256_blend_epi32(x0, x1, 0x33);
    if (hi_first) {
        x1 = _mm256_permute4x64_epi64(t1, _MM_SHUFFLE(2, 3, 0, 1));
        x0 = _mm256_permute4x64_epi64(t2, _MM_SHUFFLE(2, 3, 0, 1));
    } else {
        x0 = _mm256_permute4x64_epi64(t1, _MM_SHUFFLE(2, 3, 0, 1));
        x1 = _mm256_permute4x64_epi64(t2, _MM_SHUFFLE(2, 3, 0, 1));
    }
}

// Two columns of the block: each vector holds a word pair of both columns.
inline void round_columns(__m256i& a0, __m256i& a1, __m256i& b0, __m256i& b1, __m256i& c0, __m256i& c1,
                          __m256i& d0, __m256i& d1) {
    g2(a0, b0, c0, d0, a1, b1, c1, d1);
    cross(b0, b1, true);
    std::swap(c0, c1);
    cross(d0, d1, false);
    g2(a0, b0, c0, d0, a1, b1, c1, d1);
    cross(b0, b1, false);
    std::swap(c0, c1);
    cross(d0, d1, true);
}

struct Avx2Core {
    struct State {
        __m256i r[32];
    };

    static void load(State& s, const Argon2Block& b) {
        for (int i = 0; i < 32; ++i)
            s.r[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(b.v + 4 * i));
    }
    static void clear(State& s) { sodium_memzero(&s, sizeof s); }

    template <class FirstWord>
    static void fill(State& s, const Argon2Block& ref, Argon2Block& next, bool with_xor, FirstWord&& first) {
        __m256i keep[32];
        const auto* rp = reinterpret_cast<const __m256i*>(ref.v);
        auto* np = reinterpret_cast<__m256i*>(next.v);
        if (with_xor) {
            for (int i = 0; i < 32; ++i) {
                s.r[i] = _mm256_xor_si256(s.r[i], _mm256_load_si256(rp + i));
                keep[i] = _mm256_xor_si256(s.r[i], _mm256_load_si256(np + i));
            }
        } else {
            for (int i = 0; i < 32; ++i)
                keep[i] = s.r[i] = _mm256_xor_si256(s.r[i], _mm256_load_si256(rp + i));
        }
        __m256i* r = s.r;
        for (int i = 0; i < 4; ++i) {
            round_rows(r[8 * i + 0], r[8 * i + 1], r[8 * i + 2], r[8 * i + 3], r[8 * i + 4], r[8 * i + 5],
                       r[8 * i + 6], r[8 * i + 7]);
        }
        for (int i = 0; i < 4; ++i) {
            round_columns(r[i], r[4 + i], r[8 + i], r[12 + i], r[16 + i], r[20 + i], r[24 + i], r[28 + i]);
            // The first two columns hold word 0: final now, with three column rounds to come.
            if (i == 0)
                first(static_cast<std::uint64_t>(
                    _mm_cvtsi128_si64(_mm256_castsi256_si128(_mm256_xor_si256(r[0], keep[0])))));
        }
        for (int i = 0; i < 32; ++i) {
            r[i] = _mm256_xor_si256(r[i], keep[i]);
            _mm256_store_si256(np + i, r[i]);
        }
    }
};

}  // namespace

void fill_segment_avx2(const Argon2Memory& m, std::uint32_t pass, std::uint32_t lane, std::uint32_t slice,
                       std::uint32_t begin, std::uint32_t end) {
    fill_segment_with<Avx2Core>(m, pass, lane, slice, begin, end);
}

}  // namespace kestrava::vault::detail

#else

namespace kestrava::vault::detail {
// Built without AVX2: never chosen, since the processor check says no.
void fill_segment_avx2(const Argon2Memory& m, std::uint32_t pass, std::uint32_t lane, std::uint32_t slice,
                       std::uint32_t begin, std::uint32_t end) {
    fill_segment_portable(m, pass, lane, slice, begin, end);
}
}  // namespace kestrava::vault::detail

#endif
