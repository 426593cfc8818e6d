// Creating a new account from this computer: the e-mail code check, the keys made and derived
// here, POST "v1/account" with only public keys, signatures and sealed keys, the answer checked
// against what was sent, the local install and the two starter items. Blocks; runs on a
// "kestrava-api" worker (the derivation moves to the blocking pool).
#pragma once

#include <string_view>

#include "account/account_state.hpp"
#include "account/server.hpp"
#include "kestrava/sync/client/signin.hpp"
#include "kestrava/vault/account/kdf.hpp"
#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::join {

// POST "v1/auth/email-codes/check" {"email", "code"}, both trimmed; the service's code
// ("invalid_code") when it refuses.
[[nodiscard]] account::CallResult<void> check_email_code(account::AccountState& state, std::string_view email,
                                                         std::string_view code);

// Every secret wipes itself.
struct NewAccountKeys {
    vault::IdBytes account_id{};
    vault::AccountKey account_key;
    sync::KdfRecord kdf;
    vault::MasterKeys keys;
    vault::Keyset keyset;
    NewAccountKeys() = default;
    NewAccountKeys(NewAccountKeys&&) = default;
    NewAccountKeys& operator=(NewAccountKeys&&) = default;
    ~NewAccountKeys() { vault::zero_keyset_secrets(keyset); }
};

// A fresh account id (version 4), account key, salt and keyset, and the keys of `password`.
// Slow: blocking pool only. The password is wiped on every path.
[[nodiscard]] std::expected<NewAccountKeys, vault::VaultError> derive_new_account_keys(
    vault::SecretString password, const vault::KdfParams& params);

// The account's own two items (the account key and the recovery code) saved into `opened`; a
// failure is only written to standard error.
void save_starter_items(vault::db::OpenVault& opened, std::string_view email,
                        const vault::AccountKey& account_key, const vault::RecoveryCode& recovery_code,
                        bool english);

// WeakPassword for a password the strength rule refuses, Internal when vault.sqlite exists,
// both before anything is sent; "invalid_response" for an answer that differs from what was
// sent (nothing but the kept join written then); the service's code when it refuses. The new
// account's keys are kept sealed (joining-account.json) before the request goes out, DeviceKeys
// and nothing sent when that fails; a sign-up kept from before (its answer lost, the program
// stopped) is finished first instead of a new one. Failing to save the starter items is written
// to standard error and still gives the open vault.
[[nodiscard]] account::CallResult<vault::db::OpenVault> create_account(account::AccountState& state,
                                                                       vault::SecretString password,
                                                                       std::string_view email,
                                                                       std::string_view code, bool english);

}  // namespace kestrava::join
