// The bit packing behind both base32 alphabets: key codes and one-time-code secrets (not public).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault::detail {

// The RFC 4648 alphabet of one-time-code secrets.
inline constexpr std::string_view kRfc4648Base32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Whether bits after the last whole byte must be zero or are ignored.
enum class SpareBits { MustBeZero, Ignored };

// Most significant bit first, no padding; `alphabet` holds 32 characters. Cannot fail.
SecretString base32_encode_with(std::string_view alphabet, std::span<const std::uint8_t> bytes);

// `values` maps each byte to its 5-bit value or -1. None for a byte outside the alphabet, a
// length that leaves 1, 3 or 6 characters over a multiple of 8, or (MustBeZero) set spare bits.
std::optional<SecretBytes> base32_decode_with(std::span<const std::int8_t, 256> values, std::string_view text,
                                              SpareBits spare_bits);

}  // namespace kestrava::vault::detail
