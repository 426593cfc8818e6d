// Recovery keys derived from the recovery code, the recovery copy of the keyset, and the
// add-device link that carries the account key to a new device.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "kestrava/vault/crypto/crypto_error.hpp"
#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault {

struct RecoveryKeys {
    Key recovery_key;
    SigningKey recovery_login_key;
};

RecoveryKeys derive_recovery_keys(const RecoveryCode& code, const IdBytes& account_id);

// The recovery copy of the keyset is bound to the account and its identity epoch.
[[nodiscard]] std::expected<SealedValue, CryptoError> seal_recovery_keyset(const Keyset& keyset,
                                                                           const Key& recovery_key,
                                                                           const IdBytes& account_id,
                                                                           std::uint64_t identity_epoch);
// `WrongPassword` when it does not open, `Corrupted` when it does not decode.
[[nodiscard]] std::expected<Keyset, CryptoError> open_recovery_keyset(const SealedValue& sealed,
                                                                      const Key& recovery_key,
                                                                      const IdBytes& account_id,
                                                                      std::uint64_t identity_epoch);

// "kestrava://add-device?email=…[&name=…]&key=C1-…", form-encoded. The result holds the
// account key and wipes itself.
SecretString add_device_link(std::string_view email, std::optional<std::string_view> display_name,
                             const AccountKey& account_key);

}  // namespace kestrava::vault
