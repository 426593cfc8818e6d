// Changing the master password: the new keyset sealed over a copy of the open vault's keys
// (the vault's lock is held only to copy them, never across the derivation), uploaded, then
// committed to the account row under the lock if nothing moved it meanwhile; and taking a newer
// keyset that another device put on the service. Every function here blocks and runs on the
// "kestrava-api" pool; the derivations move on to the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>

#include "account/account_state.hpp"
#include "account/call_error.hpp"
#include "account/server.hpp"
#include "kestrava/sync/account/account.hpp"
#include "kestrava/vault/account/kdf.hpp"
#include "kestrava/vault/db/shared_vault.hpp"

namespace kestrava::profile {

// The derivation of a new password's keys; `vault::unlock_with_master_password` unless a test
// holds it.
using MasterKeyDerivation = std::function<std::expected<vault::MasterKeys, vault::CryptoError>(
    std::string_view password, const vault::AccountKey& account_key, const vault::IdBytes& account_id,
    const vault::Salt& salt, const vault::KdfParams& params)>;

// A new keyset between its derivation and its local commit.
struct KeysetChange {
    sync::NewKeyset upload;
    std::uint64_t base_version = 0;  // the local keyset version it was sealed over
    vault::Key account_unlock_key;   // the new password's; never leaves this process
};

// Seals a copy of the open vault's keyset under the key of `new_password`, with a fresh salt,
// the account state's parameters for new keys and the local version + 1, and signs the new login
// key's transcript. DeviceKeys when this device's account key cannot be read; Internal (logged)
// while the vault is locked; Server "invalid_response" (logged) when the random source, the
// derivation or the sealing fails.
[[nodiscard]] account::CallResult<KeysetChange> spawn_keyset_derivation(
    account::AccountState& state, vault::db::SharedVault& vault, vault::SecretString new_password,
    const MasterKeyDerivation& derive = {});

// Writes an uploaded change into the account row and the open copy under the vault's lock,
// after opening the new keyset with its key and comparing its public keys. Internal (logged)
// when the row's version is no longer the one the change was sealed over, unless the row already
// holds this very keyset; nothing is written then.
[[nodiscard]] account::CallResult<void> commit_keyset_change(vault::db::SharedVault& vault,
                                                             const KeysetChange& change);

// The change-password dialog's whole operation: the strength rule, the check of the current
// password, the derivation, the upload, the commit, and the new key kept in the account state
// (quick unlock enrolled again when it is on).
[[nodiscard]] account::CallResult<sync::CheckedAccount> change_master_password(
    account::AccountState& state, vault::db::SharedVault& vault, vault::SecretString current,
    vault::SecretString new_password, const MasterKeyDerivation& derive = {});

// After a master-password change elsewhere (or an upload this device could not commit): takes
// the record's parameters, salt, version and keyset into the account row and the open copy when
// its version is above the row's and its two public keys are the row's; the open vault keeps
// its keys. False when nothing was taken; a failed write is the vault error.
[[nodiscard]] vault::db::VaultResult<bool> adopt_newer_keyset(vault::db::SharedVault& vault,
                                                              const sync::CheckedAccount& record);

// Reads the account record and adopts a newer keyset from it; a failure is only logged (the
// record's reading writes its own line). For the sync run after a report with account changes.
void adopt_account_keyset(account::AccountState& state, vault::db::SharedVault& vault);

}  // namespace kestrava::profile
