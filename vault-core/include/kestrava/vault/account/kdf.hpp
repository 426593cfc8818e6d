// Master-password key derivation: Argon2id over the NFKC-normalised password, then HKDF with
// the account key into the account-unlock key and the login signing key. Slow by design: call
// from a blocking task, never the UI thread; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "kestrava/vault/crypto/crypto_error.hpp"
#include "kestrava/vault/crypto/keys.hpp"

namespace kestrava::vault {

using Salt = std::array<std::uint8_t, 16>;

// Argon2id cost parameters. Valid: parallelism and iterations 1..64, memory at least
// 8 × parallelism KiB and at most 4 GiB.
struct KdfParams {
    std::uint32_t memory_kib = 0;
    std::uint32_t iterations = 0;
    std::uint32_t parallelism = 0;
    friend bool operator==(const KdfParams&, const KdfParams&) = default;
};

inline constexpr std::uint32_t kMaxKdfMemoryKib = 4'194'304;
// What new accounts and every password change use.
inline constexpr KdfParams kDefaultKdfParams{1'048'576, 2, 4};
// The smallest parameters accepted from the service at sign-in.
inline constexpr KdfParams kMinServiceKdfParams{19'456, 2, 1};

// True when the three values lie in the ranges above (derive_master_key refuses any other set).
bool kdf_params_in_range(const KdfParams& params) noexcept;

// True when none of the three values is below the service minimum (the caller reports a weak
// set with its own error); the upper bounds are checked by derive_master_key.
bool meets_service_minimum(const KdfParams& params) noexcept;

// Work (memory × passes) that a desktop still bears at every unlock: eight times the default's.
inline constexpr std::uint64_t kMaxServiceKdfWork =
    8ull * kDefaultKdfParams.memory_kib * kDefaultKdfParams.iterations;
// True when parameters the service chose stay within that work; more would hold every unlock
// for minutes. The ranges of derive_master_key still apply on top.
bool within_service_maximum(const KdfParams& params) noexcept;

// The 32-byte master key, or `InvalidKdfParams` for parameters out of range, memory that
// cannot be had or a password of 2 GiB or more.
[[nodiscard]] std::expected<Key, CryptoError> derive_master_key(std::string_view password, const Salt& salt,
                                                                const KdfParams& params);

// The keys of a master password and account key; both wiped when dropped.
struct MasterKeys {
    Key account_unlock_key;
    SigningKey login_key;
};

// Never detects a wrong password: that shows when the keyset does not open. Errors are those
// of derive_master_key.
[[nodiscard]] std::expected<MasterKeys, CryptoError> unlock_with_master_password(
    std::string_view password, const AccountKey& account_key, const IdBytes& account_id, const Salt& salt,
    const KdfParams& params);

}  // namespace kestrava::vault
