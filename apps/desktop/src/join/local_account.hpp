// This computer's copy of an account: installing it from what a sign-in, an account creation
// or a recovery established (device secrets, vault.sqlite, the cached session, the kept key),
// and erasing it again. Both block and run on a "kestrava-api" worker, never the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "account/account_state.hpp"
#include "account/server.hpp"
#include "kestrava/sync/account/account.hpp"
#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::join {

// What the service accepted together with the keys derived here; every secret wipes itself.
struct JoinedAccount {
    vault::SecretString session_token;
    std::string session_expiry;
    std::string email;
    vault::SealedValue keyset;  // sealed under the account-unlock key
    vault::IdBytes account_id{};
    vault::IdBytes device_id{};
    std::uint64_t keyset_version = 0;
    vault::PublicKey encryption_public_key{};
    vault::PublicKey signing_public_key{};
    sync::KdfRecord kdf;
    vault::Key account_unlock_key;
    vault::AccountKey secret_key;
    std::uint64_t identity_epoch = 0;
    std::optional<vault::RecoveryCode> recovery_code;
};

// The joined account of a checked account record and its session.
JoinedAccount joined_from_record(const sync::CheckedAccount& record, const sync::SessionJson& session,
                                 const vault::IdBytes& device_id, const vault::Key& account_unlock_key,
                                 const vault::AccountKey& secret_key,
                                 const std::optional<vault::RecoveryCode>& recovery_code);

// Writes device.json and a new vault.sqlite and returns the vault unlocked; caches the session,
// keeps the account-unlock key (quick unlock enrolled again when the setting is on) and
// forgets recovery.json. Refuses (Internal, nothing written) when vault.sqlite already exists
// or the key-derivation numbers are out of the accepted range. A keyset that does not open is
// WrongPassword; a failed key store DeviceKeys; anything else Internal with its line. Every
// failure after device.json was written removes it again, and the new vault with its
// companion files.
[[nodiscard]] account::CallResult<vault::db::OpenVault> install_local_account(
    account::AccountState& state, const JoinedAccount& account, const vault::SigningKey& device_key);

// Drops the session and the kept key, removes quick unlock, the device secrets, recovery.json,
// the usage record and vault.sqlite with its "-wal" and "-shm" files. settings.json and the
// other preference files stay. The caller closes an open vault first. Internal (with its
// line) when a vault file cannot be removed; the later ones are not tried.
[[nodiscard]] account::CallResult<void> erase_local_account(account::AccountState& state);

}  // namespace kestrava::join
