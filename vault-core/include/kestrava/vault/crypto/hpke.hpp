// HPKE key wraps (RFC 9180 base mode, DHKEM(X25519, HKDF-SHA256), HKDF-SHA256,
// ChaCha20-Poly1305): item keys, group keys and space keys wrapped to a recipient's X25519 key
// with a transcript as the HPKE info. Every unwrap failure is `Corrupted`. Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "kestrava/vault/crypto/crypto_error.hpp"
#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/support/secret.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::vault {

inline constexpr std::size_t kWrappedKeySize = 80;

// An HPKE encapsulated key (the sender's ephemeral public key) and the ciphertext.
struct HpkeSealed {
    PublicKey enc{};
    Bytes ciphertext;
};

// Single-shot seal to `recipient`; `Random` when the source fails, `Corrupted` when the
// recipient key is of small order.
[[nodiscard]] std::expected<HpkeSealed, CryptoError> hpke_seal(const PublicKey& recipient,
                                                               std::span<const std::uint8_t> info,
                                                               std::span<const std::uint8_t> plaintext);
// The plaintext, or `Corrupted`.
[[nodiscard]] std::expected<SecretBytes, CryptoError> hpke_open(const Key& own_private_key,
                                                                std::span<const std::uint8_t> info,
                                                                const PublicKey& enc,
                                                                std::span<const std::uint8_t> ciphertext);

// A wrapped key is enc (32 bytes) followed by the ciphertext; 32 bytes or fewer is `Corrupted`.
[[nodiscard]] std::expected<HpkeSealed, CryptoError> split_wrapped_key(std::span<const std::uint8_t> wrapped);

[[nodiscard]] std::expected<Bytes, CryptoError> wrap_item_key(const ItemKey& item_key, const IdBytes& item_id,
                                                              const Grantee& grantee,
                                                              std::uint64_t grantee_key_epoch,
                                                              const PublicKey& grantee_public_key);
[[nodiscard]] std::expected<ItemKey, CryptoError> unwrap_item_key(
    const Key& own_private_key, const IdBytes& item_id, std::uint64_t item_key_epoch, const Grantee& grantee,
    std::uint64_t grantee_key_epoch, std::span<const std::uint8_t> wrapped);
// The same with the recipient's own public key given (x25519_public_key(own_private_key)), for a
// caller that opens many wraps with one key: each open needs it, and computing it costs about as
// much as the open's own key agreement. Any other public key makes the open `Corrupted`.
[[nodiscard]] std::expected<ItemKey, CryptoError> unwrap_item_key(
    const Key& own_private_key, const PublicKey& own_public_key, const IdBytes& item_id,
    std::uint64_t item_key_epoch, const Grantee& grantee, std::uint64_t grantee_key_epoch,
    std::span<const std::uint8_t> wrapped);
[[nodiscard]] std::expected<Bytes, CryptoError> wrap_group_key(const EpochKey& group_key,
                                                               const IdBytes& group_id, const Member& member,
                                                               std::uint64_t member_key_epoch,
                                                               const PublicKey& member_public_key);
[[nodiscard]] std::expected<EpochKey, CryptoError> unwrap_group_key(
    const Key& own_private_key, const IdBytes& group_id, std::uint64_t group_key_epoch, const Member& member,
    std::uint64_t member_key_epoch, std::span<const std::uint8_t> wrapped);
// The two opens of a circle's key with the recipient's public key given, as for item keys above.
[[nodiscard]] std::expected<EpochKey, CryptoError> unwrap_group_key(
    const Key& own_private_key, const PublicKey& own_public_key, const IdBytes& group_id,
    std::uint64_t group_key_epoch, const Member& member, std::uint64_t member_key_epoch,
    std::span<const std::uint8_t> wrapped);
[[nodiscard]] std::expected<Bytes, CryptoError> wrap_space_key(const EpochKey& space_key,
                                                               const IdBytes& space_id,
                                                               const IdBytes& user_id,
                                                               std::uint64_t user_key_epoch,
                                                               const PublicKey& user_public_key);
[[nodiscard]] std::expected<EpochKey, CryptoError> unwrap_space_key(
    const Key& own_private_key, const IdBytes& space_id, std::uint64_t space_key_epoch,
    const IdBytes& user_id, std::uint64_t user_key_epoch, std::span<const std::uint8_t> wrapped);
[[nodiscard]] std::expected<EpochKey, CryptoError> unwrap_space_key(
    const Key& own_private_key, const PublicKey& own_public_key, const IdBytes& space_id,
    std::uint64_t space_key_epoch, const IdBytes& user_id, std::uint64_t user_key_epoch,
    std::span<const std::uint8_t> wrapped);

}  // namespace kestrava::vault
