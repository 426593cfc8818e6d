// Signing this computer in to an existing account with its e-mail, account key and master
// password: pre-login, the derivation, a login proof over a fresh challenge with a new device
// key, the answer checked against the derived keys, then the local install. Blocks; runs on a
// "kestrava-api" worker (the derivation moves to the blocking pool).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "account/account_state.hpp"
#include "account/server.hpp"
#include "kestrava/sync/account/account.hpp"
#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::join {

// A sign-up kept on this computer (its finish still to come) as the person may write it down
// before giving it up: its e-mail and its two codes as they are typed.
struct KeptSignUp {
    std::string email;
    vault::SecretString account_key;
    vault::SecretString recovery_code;
};
// None when no sign-up is kept; without its codes when they do not open.
[[nodiscard]] std::optional<KeptSignUp> kept_sign_up(account::AccountState& state);

// The code of a sign-in refused before anything is sent because a sign-up of another e-mail is
// kept and the person has not chosen to give it up.
inline constexpr std::string_view kKeptSignUpCode = "kept_sign_up";

// Internal before any request when vault.sqlite exists. A kept sign-up of another e-mail stops
// the sign-in before anything is sent (kKeptSignUpCode) unless `give_up_kept_sign_up`; once
// this account is installed any kept sign-up is forgotten: it was another account (it can no
// longer be installed here), or this one. A kept recovery is left alone. Service failures map as
// map_sync_error does (a refused proof is the service's code, e.g. "invalid_credentials");
// an answer that names another account, other keys or another key derivation than the
// pre-login is "invalid_response" with nothing installed. The password is wiped here.
[[nodiscard]] account::CallResult<vault::db::OpenVault> sign_in(account::AccountState& state,
                                                                std::string_view email,
                                                                vault::SecretString password,
                                                                const vault::AccountKey& account_key,
                                                                bool give_up_kept_sign_up = false);

// The checks every joining answer passes: the record verifies, names `account_id`, carries
// `kdf`, and its keyset opens with `unlock_key` to the record's public keys. InvalidResponse
// otherwise; the opened keyset is wiped at once.
[[nodiscard]] sync::SyncResult<sync::CheckedAccount> check_joined_record(const sync::AccountJson& record,
                                                                         const vault::IdBytes& account_id,
                                                                         const sync::KdfRecord& kdf,
                                                                         const vault::Key& unlock_key);

}  // namespace kestrava::join
