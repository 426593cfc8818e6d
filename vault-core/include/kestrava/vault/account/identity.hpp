// Identities (an account's public keys with a self-signature), safety codes compared out of
// band, and the check of identity records received from the service. Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "kestrava/vault/crypto/crypto_error.hpp"
#include "kestrava/vault/crypto/keys.hpp"

namespace kestrava::vault {

inline constexpr std::uint64_t kFirstIdentityEpoch = 1;

struct AccountIdentity {
    IdBytes user_id{};
    std::uint64_t epoch = kFirstIdentityEpoch;
    PublicKey encryption_public_key{};
    PublicKey signing_public_key{};
    Signature signature{};
};

// The identity signature of a new account (epoch 1), made with the keyset's signing key.
Signature sign_identity(const Keyset& keyset, const IdBytes& account_id);

// Checks an identity record as received: 32-byte keys, a 64-byte signature, and the
// self-signature over its user id, epoch and keys. `BadSignature` otherwise.
[[nodiscard]] std::expected<void, CryptoError> verify_identity(
    const IdBytes& user_id, std::uint64_t epoch, std::span<const std::uint8_t> encryption_public_key,
    std::span<const std::uint8_t> signing_public_key, std::span<const std::uint8_t> signature);
[[nodiscard]] std::expected<void, CryptoError> verify_identity(const AccountIdentity& identity);

// 60 decimal digits, 30 for each identity, the one with the smaller user id first; the same
// for both argument orders.
std::string safety_code(const AccountIdentity& a, const AccountIdentity& b);

}  // namespace kestrava::vault
