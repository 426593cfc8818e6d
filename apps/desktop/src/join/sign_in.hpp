// Signing this computer in to an existing account with its e-mail, account key and master
// password: pre-login, the derivation, a login proof over a fresh challenge with a new device
// key, the answer checked against the derived keys, then the local install. Blocks; runs on a
// "kestrava-api" worker (the derivation moves to the blocking pool).
#pragma once

#include <string_view>

#include "account/account_state.hpp"
#include "account/server.hpp"
#include "kestrava/sync/account/account.hpp"
#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::join {

// Internal before any request when vault.sqlite exists. Service failures map as
// map_sync_error does (a refused proof is the service's code, e.g. "invalid_credentials");
// an answer that names another account, other keys or another key derivation than the
// pre-login is "invalid_response" with nothing installed. The password is wiped here.
[[nodiscard]] account::CallResult<vault::db::OpenVault> sign_in(account::AccountState& state,
                                                                std::string_view email,
                                                                vault::SecretString password,
                                                                const vault::AccountKey& account_key);

// The checks every joining answer passes: the record verifies, names `account_id`, carries
// `kdf`, and its keyset opens with `unlock_key` to the record's public keys. InvalidResponse
// otherwise; the opened keyset is wiped at once.
[[nodiscard]] sync::SyncResult<sync::CheckedAccount> check_joined_record(const sync::AccountJson& record,
                                                                         const vault::IdBytes& account_id,
                                                                         const sync::KdfRecord& kdf,
                                                                         const vault::Key& unlock_key);

}  // namespace kestrava::join
