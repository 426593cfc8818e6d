// The segment walk of Argon2id (addressing and reference-block choice), shared by the portable
// and the AVX2 fill. Each including file gets its own copy (unnamed namespace), so code built
// for AVX2 never stands in for the portable path at link time.
#pragma once

#include <sodium.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "account/argon2.hpp"

namespace kestrava::vault::detail {
namespace {

constexpr std::uint32_t kSyncPoints = 4;
constexpr std::uint32_t kAddressesInBlock = 128;
constexpr std::uint64_t kArgon2idType = 2;

// The position in the lane of the block that `index` of this segment refers to.
inline std::uint32_t reference_index(const Argon2Memory& m, std::uint32_t pass, std::uint32_t slice,
                                     std::uint32_t index, std::uint32_t pseudo_rand, bool same_lane) {
    std::uint32_t area;
    if (pass == 0) {
        if (slice == 0) {
            area = index - 1;  // every block so far but the previous one
        } else if (same_lane) {
            area = slice * m.segment_length + index - 1;
        } else {
            area = slice * m.segment_length - (index == 0 ? 1 : 0);
        }
    } else if (same_lane) {
        area = m.lane_length - m.segment_length + index - 1;
    } else {
        area = m.lane_length - m.segment_length - (index == 0 ? 1 : 0);
    }
    std::uint64_t x = pseudo_rand;
    x = (x * x) >> 32;
    const std::uint64_t relative = area - 1 - ((area * x) >> 32);
    std::uint32_t start = 0;
    if (pass != 0 && slice != kSyncPoints - 1) start = (slice + 1) * m.segment_length;
    return static_cast<std::uint32_t>((start + relative) % m.lane_length);
}

// Core: a compression with a running state (the previous block), offering
//   Core::State; Core::load(State&, const Argon2Block&); Core::clear(State&);
//   Core::fill(State&, const Argon2Block& ref, Argon2Block& next, bool with_xor, FirstWord&& first)
// where fill sets next (and the state) to G(state, ref), XORed into next's old value when asked,
// and calls first(word 0 of the new next) once that word is known, before the rest is where
// the core can.
struct NoFirstWord {
    void operator()(std::uint64_t) const {}
};

template <class Core>
void next_addresses(Argon2Block& address, Argon2Block& input) {
    typename Core::State zero;
    ++input.v[6];
    Core::clear(zero);
    Core::fill(zero, input, address, false, NoFirstWord{});
    Core::clear(zero);
    Core::fill(zero, address, address, false, NoFirstWord{});
}

// Asks for a block that a later step reads: the reference blocks lie anywhere in the area, so
// their fetch from memory, not the compression, is what a block costs unless it starts early.
inline void prefetch_block(const Argon2Block& b) {
    const auto* p = reinterpret_cast<const char*>(b.v);
    for (std::size_t off = 0; off < sizeof(Argon2Block); off += 64) {
#if defined(__x86_64__) || defined(__i386__)
        // GCC dropped __builtin_prefetch of the next reference, computed for nothing else.
        asm volatile("prefetcht0 %0" : : "m"(p[off]));
#else
        __builtin_prefetch(p + off, 0, 3);
#endif
    }
}

template <class Core>
void fill_segment_with(const Argon2Memory& m, std::uint32_t pass, std::uint32_t lane, std::uint32_t slice,
                       std::uint32_t begin, std::uint32_t end) {
    const bool independent = pass == 0 && slice < kSyncPoints / 2;
    Argon2Block address{};
    Argon2Block input{};
    if (independent) {
        input.v[0] = pass;
        input.v[1] = lane;
        input.v[2] = slice;
        input.v[3] = m.total_blocks;
        input.v[4] = m.passes;
        input.v[5] = kArgon2idType;
    }
    // The first two blocks of a lane come from the seed, not from the fill.
    const std::uint32_t start = pass == 0 && slice == 0 ? std::max(begin, 2u) : begin;
    if (independent) {
        // The address block of `start`'s group of 128; the loop makes the later ones.
        input.v[6] = start / kAddressesInBlock;
        if (start % kAddressesInBlock != 0) next_addresses<Core>(address, input);
    }
    Argon2Block* const lane_base = m.blocks + std::size_t{lane} * m.lane_length;
    std::uint32_t curr = slice * m.segment_length + start;  // position within the lane
    const std::uint32_t prev = curr == 0 ? m.lane_length - 1 : curr - 1;

    // The block that step `i` of this segment refers to, from its pseudo-random word.
    const auto reference = [&](std::uint32_t i, std::uint64_t pseudo_rand) -> const Argon2Block& {
        std::uint32_t ref_lane = static_cast<std::uint32_t>((pseudo_rand >> 32) % m.lanes);
        if (pass == 0 && slice == 0) ref_lane = lane;
        const std::uint32_t ref_index =
            reference_index(m, pass, slice, i, static_cast<std::uint32_t>(pseudo_rand), ref_lane == lane);
        return m.blocks[std::size_t{ref_lane} * m.lane_length + ref_index];
    };

    typename Core::State state;
    Core::load(state, lane_base[prev]);
    std::uint64_t last_first_word = lane_base[prev].v[0];
    for (std::uint32_t i = start; i < end; ++i, ++curr) {
        std::uint64_t pseudo_rand;
        if (independent) {
            if (i % kAddressesInBlock == 0) next_addresses<Core>(address, input);
            pseudo_rand = address.v[i % kAddressesInBlock];
            // The next step's reference is known already, unless it needs a new address block.
            if (i + 1 < end && (i + 1) % kAddressesInBlock != 0)
                prefetch_block(reference(i + 1, address.v[(i + 1) % kAddressesInBlock]));
        } else {
            pseudo_rand = last_first_word;
        }
        const Argon2Block& ref = reference(i, pseudo_rand);
        Argon2Block& next = lane_base[curr];
        if (independent || i + 1 == end) {
            Core::fill(state, ref, next, pass != 0, NoFirstWord{});
        } else {
            // The next step's reference follows from this block's first word: fetch it while the
            // rest of this block is computed.
            Core::fill(state, ref, next, pass != 0,
                       [&](std::uint64_t first) { prefetch_block(reference(i + 1, first)); });
        }
        last_first_word = next.v[0];
    }
    Core::clear(state);
    sodium_memzero(&address, sizeof address);
}

}  // namespace
}  // namespace kestrava::vault::detail
