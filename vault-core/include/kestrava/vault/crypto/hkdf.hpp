// HKDF with SHA-256 (RFC 5869). Pure; any thread.
#pragma once

#include <cstdint>
#include <span>

#include "kestrava/vault/crypto/keys.hpp"

namespace kestrava::vault {

// HKDF-Extract. An empty salt is the RFC's default of 32 zero bytes.
Key hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm);
// HKDF-Expand into `out` (at most 8160 bytes; longer is a programming error).
void hkdf_expand(const Key& prk, std::span<const std::uint8_t> info, std::span<std::uint8_t> out);
// HKDF-Expand to a 32-byte key.
Key hkdf_expand_key(const Key& prk, std::span<const std::uint8_t> info);

}  // namespace kestrava::vault
