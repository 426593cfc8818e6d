// Elliptic-curve integrated encryption to a P-256 key in the layout the stored files use:
// the 65-byte uncompressed ephemeral public key, the AES-GCM ciphertext (as long as the
// plaintext) and the 16-byte tag. The shared secret runs through the X9.63 KDF (SHA-256,
// the ephemeral key as shared info) into a 16-byte AES key and a 16-byte IV.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::platform {

inline constexpr std::size_t kP256PublicSize = 65;
inline constexpr std::size_t kEciesOverhead = kP256PublicSize + 16;

struct P256KeyPair {
    vault::SecretBytes private_scalar;  // 32 bytes, big-endian
    std::array<std::uint8_t, kP256PublicSize> public_point{};
};

// A fresh key pair; none when OpenSSL fails.
std::optional<P256KeyPair> generate_p256();

// Seals `plaintext` to the public point; none when the point is not on the curve.
std::optional<std::vector<std::uint8_t>> ecies_seal(std::span<const std::uint8_t> public_point,
                                                    std::span<const std::uint8_t> plaintext);

// Opens a sealed value; none when it is too short, was sealed to another key or was changed.
std::optional<vault::SecretBytes> ecies_open(const P256KeyPair& key, std::span<const std::uint8_t> sealed);

}  // namespace kestrava::platform
