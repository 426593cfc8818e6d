// The account keyset: its 97-byte plaintext, its seal under the account-unlock key and the
// local-cache key derived from its vault key. Pure; any thread (callers use blocking tasks).
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "kestrava/vault/crypto/crypto_error.hpp"
#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/crypto/seal.hpp"

namespace kestrava::vault {

inline constexpr std::size_t kKeysetPlaintextSize = 97;
inline constexpr std::uint8_t kKeysetFormatVersion = 1;

// Version byte, signing seed, X25519 private key, vault key.
SecretArray<kKeysetPlaintextSize> encode_keyset(const Keyset& keyset);
// `Corrupted` unless exactly 97 bytes starting with version 1.
[[nodiscard]] std::expected<Keyset, CryptoError> decode_keyset(std::span<const std::uint8_t> bytes);

// A fresh keyset for a new account; `Random` when the source fails.
[[nodiscard]] std::expected<Keyset, CryptoError> generate_keyset();

// Sealed under the account-unlock key with keyset_transcript as associated data.
[[nodiscard]] std::expected<SealedValue, CryptoError> seal_keyset(const Keyset& keyset,
                                                                  const Key& account_unlock_key,
                                                                  const IdBytes& account_id,
                                                                  std::uint64_t keyset_version);
// `WrongPassword` when it does not open (wrong key, id, version or damaged bytes); `Corrupted`
// when it opens but does not decode.
[[nodiscard]] std::expected<Keyset, CryptoError> open_keyset(const SealedValue& sealed,
                                                             const Key& account_unlock_key,
                                                             const IdBytes& account_id,
                                                             std::uint64_t keyset_version);

// HKDF-Expand of the vault key (used directly as the pseudorandom key) for the local rows.
Key derive_local_cache_key(const Key& vault_key, const IdBytes& account_id);

}  // namespace kestrava::vault
