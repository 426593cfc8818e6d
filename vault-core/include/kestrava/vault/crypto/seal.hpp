// Sealing and opening: XChaCha20-Poly1305 with a fresh random nonce per seal, the padded item
// seals and the record seals for the service. Opening never tells a wrong key from damaged
// data: both are `Corrupted`. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "kestrava/vault/crypto/crypto_error.hpp"
#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault {

inline constexpr std::size_t kNonceSize = 24;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kPaddingBlock = 512;

// Split form: the nonce and the ciphertext with its 16-byte tag last.
struct SealedValue {
    Nonce nonce{};
    Bytes ciphertext;
};

// Encrypts under `key` with a fresh nonce. `Random` when the random source fails, `Corrupted`
// for a plaintext beyond the cipher's limit.
[[nodiscard]] std::expected<SealedValue, CryptoError> aead_seal(const Key& key,
                                                                std::span<const std::uint8_t> ad,
                                                                std::span<const std::uint8_t> plaintext);
// The plaintext, or `Corrupted` for a wrong key, wrong associated data or damaged bytes.
[[nodiscard]] std::expected<SecretBytes, CryptoError> aead_open(const Key& key,
                                                                std::span<const std::uint8_t> ad,
                                                                const Nonce& nonce,
                                                                std::span<const std::uint8_t> ciphertext);
[[nodiscard]] std::expected<SecretBytes, CryptoError> aead_open(const Key& key,
                                                                std::span<const std::uint8_t> ad,
                                                                const SealedValue& sealed);
// As aead_open, into `plain` (resized to fit; its earlier storage is reused), for callers that
// open many values in a row. `plain` is unspecified after a failure.
[[nodiscard]] std::expected<void, CryptoError> aead_open_into(const Key& key,
                                                              std::span<const std::uint8_t> ad,
                                                              const Nonce& nonce,
                                                              std::span<const std::uint8_t> ciphertext,
                                                              SecretBytes& plain);

// One-blob form: nonce followed by ciphertext. `Corrupted` when shorter than the nonce.
[[nodiscard]] std::expected<SealedValue, CryptoError> split_blob(std::span<const std::uint8_t> blob);
Bytes join_blob(const SealedValue& sealed);
// Opens a one-blob value; `Corrupted` on any failure.
[[nodiscard]] std::expected<SecretBytes, CryptoError> open_blob(const Key& key,
                                                                std::span<const std::uint8_t> ad,
                                                                std::span<const std::uint8_t> blob);

// Pads the plaintext with spaces to a multiple of 512 bytes (at least 512), seals, and returns
// the one-blob form.
[[nodiscard]] std::expected<Bytes, CryptoError> seal_padded(const Key& key, std::span<const std::uint8_t> ad,
                                                            std::span<const std::uint8_t> plaintext);

// Item content for the service, padded. Opening returns the padded JSON (trailing spaces kept).
[[nodiscard]] std::expected<Bytes, CryptoError> seal_item(const ItemKey& key, const IdBytes& item_id,
                                                          std::uint64_t version,
                                                          std::span<const std::uint8_t> item_json);
[[nodiscard]] std::expected<SecretBytes, CryptoError> open_item(const ItemKey& key, const IdBytes& item_id,
                                                                std::uint64_t version,
                                                                std::span<const std::uint8_t> blob);
// A conflicting copy of an item, padded.
[[nodiscard]] std::expected<Bytes, CryptoError> seal_conflict(const ItemKey& key, const IdBytes& item_id,
                                                              std::uint64_t version,
                                                              std::span<const std::uint8_t> item_json);
[[nodiscard]] std::expected<SecretBytes, CryptoError> open_conflict(const ItemKey& key,
                                                                    const IdBytes& item_id,
                                                                    std::uint64_t version,
                                                                    std::span<const std::uint8_t> blob);
// A named record under the keyset's vault key; not padded.
[[nodiscard]] std::expected<Bytes, CryptoError> seal_record(const Keyset& keyset, const IdBytes& account_id,
                                                            std::string_view name, std::uint64_t version,
                                                            std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<SecretBytes, CryptoError> open_record(const Keyset& keyset,
                                                                  const IdBytes& account_id,
                                                                  std::string_view name,
                                                                  std::uint64_t version,
                                                                  std::span<const std::uint8_t> blob);

}  // namespace kestrava::vault
