// Small helpers shared by the cryptography tests: hex tables and a replaceable random source.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/random_source.hpp"
#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/encoding/base64.hpp"

namespace kestrava::vault::test {

// Builds fixed keys, ids and byte views for the tests and can make the random source fail on
// demand. Bad hex text records a test failure but does not stop the test.
inline Bytes hex(std::string_view text) {
    auto b = hex_decode(text);
    EXPECT_TRUE(b.has_value()) << text;
    return b ? Bytes(b->begin(), b->end()) : Bytes{};
}

template <std::size_t N>
std::array<std::uint8_t, N> hex_array(std::string_view text) {
    Bytes b = hex(text);
    std::array<std::uint8_t, N> a{};
    EXPECT_EQ(b.size(), N) << text;
    // EXPECT_EQ lets the test go on after a wrong length, so the smaller size keeps the copy in
    // bounds; with 31 bytes for N = 32, the last stays zero.
    std::copy_n(b.begin(), std::min(N, b.size()), a.begin());
    return a;
}

template <std::size_t N>
SecretArray<N> secret_hex(std::string_view text) {
    auto a = hex_array<N>(text);
    return SecretArray<N>(std::span<const std::uint8_t, N>(a));
}

template <std::size_t N>
SecretArray<N> filled(std::uint8_t value) {
    std::array<std::uint8_t, N> a;
    a.fill(value);
    return SecretArray<N>(std::span<const std::uint8_t, N>(a));
}

inline IdBytes id_of(std::uint8_t value) {
    IdBytes id;
    id.fill(value);
    return id;
}

template <typename Range>
std::string to_hex(const Range& r) {
    return hex_encode(std::span<const std::uint8_t>(r.data(), r.size()));
}

// The result only points into s, so the text must outlive it.
inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// While alive, the cryptography's random source fails.
class FailingRandom {
  public:
    FailingRandom() {
        detail::set_random_source_for_testing([](void*, std::size_t) noexcept { return false; });
    }
    ~FailingRandom() { detail::set_random_source_for_testing(nullptr); }
    // A copy's destructor would reset the source while the first object still expects failures.
    FailingRandom(const FailingRandom&) = delete;
    FailingRandom& operator=(const FailingRandom&) = delete;
};

}  // namespace kestrava::vault::test
