// The Argon2 compression in plain 64-bit arithmetic: the cross-check of the vector path.
#include <sodium.h>

#include <cstdint>

#include "account/argon2.hpp"
#include "account/argon2_segment.hpp"

namespace kestrava::vault::detail {
namespace {

// Mixes the running state with a reference block into the next block, one 64-bit word at a time.
// The segment template drives PortableCore, whose fill XORs both inputs, mixes rows and then
// columns, and XORs the saved input back in. The state ends equal to the new block, so fills
// depend on their order.
inline std::uint64_t rotr(std::uint64_t x, unsigned n) {
    return (x >> n) | (x << (64 - n));
}

// BLAKE2b's addition with the 32 x 32-bit product added twice.
inline std::uint64_t blamka(std::uint64_t x, std::uint64_t y) {
    // Only the low halves are multiplied, so the product fits 64 bits; x = 3, y = 5 gives 3 + 5 +
    // 2 * 15 = 38.
    const std::uint64_t m = (x & 0xffffffffu) * (y & 0xffffffffu);
    return x + y + 2 * m;
}

inline void g(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c, std::uint64_t& d) {
    a = blamka(a, b);
    d = rotr(d ^ a, 32);
    c = blamka(c, d);
    b = rotr(b ^ c, 24);
    a = blamka(a, b);
    d = rotr(d ^ a, 16);
    c = blamka(c, d);
    b = rotr(b ^ c, 63);
}

// The BLAKE2b round without message over 16 words picked by `at(k)`.
template <class At>
inline void round16(At at) {
    g(at(0), at(4), at(8), at(12));
    g(at(1), at(5), at(9), at(13));
    g(at(2), at(6), at(10), at(14));
    g(at(3), at(7), at(11), at(15));
    // The diagonals mix words across the four groups above, so they must come second.
    g(at(0), at(5), at(10), at(15));
    g(at(1), at(6), at(11), at(12));
    g(at(2), at(7), at(8), at(13));
    g(at(3), at(4), at(9), at(14));
}

struct PortableCore {
    using State = Argon2Block;

    static void load(State& s, const Argon2Block& b) { s = b; }
    static void clear(State& s) { sodium_memzero(&s, sizeof s); }

    template <class FirstWord>
    static void fill(State& s, const Argon2Block& ref, Argon2Block& next, bool with_xor, FirstWord&& first) {
        Argon2Block r;
        for (int i = 0; i < 128; ++i) r.v[i] = s.v[i] ^ ref.v[i];
        Argon2Block keep = r;
        // Folds in the old contents of next, which the final store overwrites.
        if (with_xor) {
            for (int i = 0; i < 128; ++i) keep.v[i] ^= next.v[i];
        }
        // Rows: words 16i .. 16i + 15.
        for (int i = 0; i < 8; ++i) {
            std::uint64_t* row = r.v + 16 * i;
            round16([row](int k) -> std::uint64_t& { return row[k]; });
        }
        // Columns: word pairs 2i, 2i + 1 of every row.
        for (int i = 0; i < 8; ++i) {
            std::uint64_t* col = r.v + 2 * i;
            // With i = 1, k = 5 gives col[33], word 35 of the block: row 2, second word of its
            // pair.
            round16([col](int k) -> std::uint64_t& { return col[(k / 2) * 16 + (k % 2)]; });
        }
        for (int i = 0; i < 128; ++i) s.v[i] = next.v[i] = keep.v[i] ^ r.v[i];
        // Avx2Core calls this before storing the block, so the callback can rely only on the word
        // passed.
        first(next.v[0]);
        sodium_memzero(&r, sizeof r);
        sodium_memzero(&keep, sizeof keep);
    }
};

}  // namespace

void fill_segment_portable(const Argon2Memory& m, std::uint32_t pass, std::uint32_t lane, std::uint32_t slice,
                           std::uint32_t begin, std::uint32_t end) {
    fill_segment_with<PortableCore>(m, pass, lane, slice, begin, end);
}

}  // namespace kestrava::vault::detail
