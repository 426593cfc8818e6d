// Replacing the account row's master-password material: the key-derivation parameters, the
// salt, the keyset version and the sealed keyset, written together when the master password
// changes here or on another device. Runs under the lock that guards the OpenVault.
#pragma once

#include "kestrava/vault/account/kdf.hpp"
#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::vault::db {

struct AccountKeyset {
    KdfParams params;
    Salt salt{};
    std::uint64_t keyset_version = 0;
    SealedValue keyset;
};

// Writes `keyset` into the account row in one transaction, then into `vault.account`.
// InvalidKdfParams for parameters outside the derivation's ranges, Corrupted for a version of
// 2^63 or more, Database when the statement fails; on any failure neither copy changes.
[[nodiscard]] VaultResult<void> rewrite_account_keyset(OpenVault& vault, const AccountKeyset& keyset);

}  // namespace kestrava::vault::db
