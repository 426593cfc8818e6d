// Opening the account keyset of a vault's account row and checking it against the row's
// public keys. The open vault itself installs the result (its unlocked state).
#pragma once

#include <cstdint>
#include <expected>

#include "kestrava/vault/crypto/crypto_error.hpp"
#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/crypto/seal.hpp"

namespace kestrava::vault {

// The columns of the account row that the keyset check reads.
struct AccountKeysetRow {
    IdBytes account_id{};
    std::uint64_t keyset_version = 0;
    SealedValue keyset;
    PublicKey encryption_public_key{};
    PublicKey signing_public_key{};
};

// The keyset, checked: `WrongPassword` when it does not open, `Corrupted` when it does not
// decode or its public keys differ from the row's (the opened copy is wiped).
[[nodiscard]] std::expected<Keyset, CryptoError> open_account_keyset(const AccountKeysetRow& row,
                                                                     const Key& account_unlock_key);

}  // namespace kestrava::vault
