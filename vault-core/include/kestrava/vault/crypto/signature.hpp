// Ed25519 signatures (RFC 8032, strict verification) and the signatures over item versions,
// conflicting versions and item access grants. Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "kestrava/vault/crypto/crypto_error.hpp"
#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::vault {

// Deterministic; cannot fail.
Signature ed25519_sign(const SigningKey& key, std::span<const std::uint8_t> message) noexcept;
// Nothing, or `BadSignature` for any failure (bad key, non-canonical scalar, small order, mismatch).
[[nodiscard]] std::expected<void, CryptoError> ed25519_verify(const PublicKey& public_key,
                                                              std::span<const std::uint8_t> message,
                                                              const Signature& signature) noexcept;
// A key from 32 fresh random bytes; `Random` when the source fails.
[[nodiscard]] std::expected<SigningKey, CryptoError> generate_signing_key() noexcept;

// The signed facts of one version of an item.
struct ItemVersion {
    IdBytes item_id{};
    Owner owner;
    std::uint64_t version = 0;
    std::uint64_t key_epoch = 0;
    IdBytes author_id{};
    Bytes sealed_content;  // the blob of seal_item (or seal_conflict)
};

// One grant of access to an item.
struct ItemAccessGrant {
    IdBytes item_id{};
    Grantee grantee;
    ShareLevel permission = ShareLevel::View;
    std::uint64_t item_key_epoch = 0;
    std::uint64_t grantee_key_epoch = 0;
    Bytes wrapped_key;
    IdBytes granter_id{};
};

Signature sign_item_version(const SigningKey& author_key, const ItemVersion& version);
[[nodiscard]] std::expected<void, CryptoError> verify_item_version(const PublicKey& author_key,
                                                                   const ItemVersion& version,
                                                                   const Signature& signature);
Signature sign_conflict_version(const SigningKey& author_key, const ItemVersion& version);
[[nodiscard]] std::expected<void, CryptoError> verify_conflict_version(const PublicKey& author_key,
                                                                       const ItemVersion& version,
                                                                       const Signature& signature);
Signature sign_item_access(const SigningKey& granter_key, const ItemAccessGrant& grant);
// A view grant signed over the older word "fill" also verifies.
[[nodiscard]] std::expected<void, CryptoError> verify_item_access(const PublicKey& granter_key,
                                                                  const ItemAccessGrant& grant,
                                                                  const Signature& signature);

}  // namespace kestrava::vault
