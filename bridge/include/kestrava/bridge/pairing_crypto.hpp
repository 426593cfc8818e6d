// The pairing handshake's cryptography: a commit-and-reveal exchange of P-256 keys, the
// pairing key and six-digit code both sides derive, the proof of a completed pairing and the
// keys of one session. SHA-256 and HKDF-SHA-256 throughout; labels are used byte for byte.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kestrava/bridge/channel.hpp"
#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::bridge {

inline constexpr std::string_view kCommitmentLabel = "kestrava/bridge/commitment/v1";
inline constexpr std::string_view kPairingLabel = "kestrava/bridge/pairing/v1";
inline constexpr std::string_view kPairedLabel = "kestrava/bridge/paired/v1";
inline constexpr std::string_view kSessionLabel = "kestrava/bridge/session/v1";

using Scalar = vault::SecretArray<32>;
using Nonce32 = std::array<std::uint8_t, 32>;
using PublicPoint = std::array<std::uint8_t, 65>;

// A fresh secret scalar, drawn by rejection (non-zero, below the group order); none when the
// random source fails.
[[nodiscard]] std::optional<Scalar> draw_scalar();
// 32 random bytes; none when the random source fails.
[[nodiscard]] std::optional<Nonce32> draw_nonce();

// 0x04 ‖ X ‖ Y of scalar × G.
[[nodiscard]] std::optional<PublicPoint> public_key_bytes(const Scalar& scalar);

// SHA-256(commitment label ‖ public key bytes ‖ nonce).
std::array<std::uint8_t, 32> commitment_of(std::span<const std::uint8_t> public_key,
                                           std::span<const std::uint8_t> nonce);

// The x-coordinate of scalar × the extension's point, the point read in SEC1 form (0x04
// uncompressed, 0x02/0x03 compressed) or the 33-byte compact form 0x05 ‖ X, whose y is the
// smaller of the two roots. None for the point at infinity, a point off the curve or any
// other length or prefix.
[[nodiscard]] std::optional<vault::Key> shared_secret(const Scalar& scalar,
                                                      std::span<const std::uint8_t> peer_point);

// The code from okm bytes 32 to 35: big-endian modulo 1,000,000 in six digits.
std::string code_from_okm(std::span<const std::uint8_t, 4> tail);

struct PairingCode {
    std::string code;
    vault::Key pairing_key;
};
PairingCode pairing_code(const vault::Key& shared, std::span<const std::uint8_t> extension_public,
                         std::span<const std::uint8_t> app_public,
                         std::span<const std::uint8_t> extension_nonce,
                         std::span<const std::uint8_t> app_nonce);

// HKDF(pairing key, salt = the id's ASCII, info = paired label), 32 bytes.
std::array<std::uint8_t, 32> pairing_proof(const vault::Key& pairing_key, std::string_view pairing_id);

// Receive key then send key from one 64-byte HKDF output; counters at 0.
SessionKeys derive_session_keys(const vault::Key& pairing_key, std::span<const std::uint8_t> extension_nonce,
                                std::span<const std::uint8_t> app_nonce);

// 16 random bytes in lower-case hex; none when the random source fails.
[[nodiscard]] std::optional<std::string> new_pairing_id();

// Control characters (U+0000-U+001F, U+007F-U+009F) dropped, the first 40 scalar values kept,
// Unicode white space trimmed at both ends. Invalid UTF-8 sequences are dropped.
std::string clean_client_name(std::string_view client);

}  // namespace kestrava::bridge
