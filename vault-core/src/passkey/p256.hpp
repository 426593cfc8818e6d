// P-256 key handling for passkeys: PKCS#8 and SubjectPublicKeyInfo encodings through OpenSSL,
// deterministic (RFC 6979) ECDSA through libgcrypt. Key material stays in zeroing buffers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault::detail {

using P256Point = std::array<std::uint8_t, 65>;  // 0x04 || X || Y

struct P256Key {
    SecretBytes scalar;  // 32 bytes, big-endian
    P256Point public_point{};
};

// True when the 32 big-endian bytes are a valid private scalar (0 < d < n).
[[nodiscard]] bool p256_scalar_valid(std::span<const std::uint8_t> scalar) noexcept;

// The uncompressed public point of a valid scalar; none for an invalid one.
[[nodiscard]] std::optional<P256Point> p256_public_point(std::span<const std::uint8_t> scalar);

// None unless the bytes are exactly one DER PKCS#8 PrivateKeyInfo of a P-256 key.
[[nodiscard]] std::optional<P256Key> p256_key_from_pkcs8(std::span<const std::uint8_t> der);

// PKCS#8 (RFC 5958 with an RFC 5915 ECPrivateKey holding the public key): 138 bytes.
[[nodiscard]] std::optional<SecretBytes> p256_pkcs8(const P256Key& key);

// SubjectPublicKeyInfo (RFC 5480): 91 bytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> p256_spki(const P256Point& point);

// ECDSA over a 32-byte digest with the RFC 6979 nonce (HMAC-SHA-256); s is left as computed.
// Gives r and s as 32-byte big-endian numbers; none when the key is refused.
struct P256Signature {
    std::array<std::uint8_t, 32> r{};
    std::array<std::uint8_t, 32> s{};
};
[[nodiscard]] std::optional<P256Signature> p256_sign_rfc6979(std::span<const std::uint8_t> scalar,
                                                             std::span<const std::uint8_t, 32> digest);

// ASN.1 DER SEQUENCE of the two INTEGERs in their shortest form (at most 72 bytes).
[[nodiscard]] std::vector<std::uint8_t> ecdsa_der(const P256Signature& sig);

}  // namespace kestrava::vault::detail
