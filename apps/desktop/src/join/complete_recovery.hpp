// The second half of an account recovery: the service's exchange that replaces the account's
// keys (complete_recovery), and the account-layer step that finishes it on this computer
// (finish_recovery). Also the two small operations around it: the key-store check and the
// opening of the vault with quick unlock. Blocking; "kestrava-api" workers only.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "account/account_state.hpp"
#include "account/device_identity.hpp"
#include "account/server.hpp"
#include "join/local_account.hpp"
#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/db/shared_vault.hpp"

namespace kestrava::join {

// A completed recovery kept until its install succeeds: without it the new account key and
// recovery code would exist nowhere.
struct RestoredAccount {
    JoinedAccount joined;
    account::DeviceIdentity device;
    bool english = true;
};

// What a completion will have put in force once the service takes it, handed to the caller
// just before the request goes out.
struct CompletionKeys {
    const vault::IdBytes& account_id;
    const vault::AccountKey& account_key;
    const vault::Key& account_unlock_key;
    const vault::RecoveryCode& recovery_code;
};
// False stops the completion before anything is sent.
using BeforeCompletion = std::function<bool(const CompletionKeys&)>;

// Proves the recovery code twice (keyset, then completion with a second challenge), re-seals
// the recovered keyset under keys of the new password and a new account key and salt (the
// account's own derivation numbers), makes a new recovery code and has the service replace the
// keys. Every answer is checked against the pre-login and what was sent: InvalidResponse
// otherwise. The password is wiped here. `before` (when given) sees the new keys just before the
// request that completes the recovery; when it refuses, nothing is sent and the result is Closed.
[[nodiscard]] sync::SyncResult<JoinedAccount> complete_recovery(
    const sync::ServiceClient& client, std::string_view email, const vault::RecoveryCode& recovery_code,
    vault::SecretString new_password, const account::DeviceIdentity& device,
    const std::optional<std::string>& os_version, const BeforeCompletion& before = {});

// DeviceKeys when a device key cannot be made or used; the trial key is deleted again.
[[nodiscard]] account::CallResult<void> check_device_key_store(account::AccountState& state);

// One sync pass over the freshly installed vault (account::run_sync_pass for the application).
using FirstSyncPass =
    std::function<account::CallResult<void>(vault::db::SharedVault&, account::AccountState&)>;

// After a restored account is installed: the first sync (a failure only written to standard
// error) and the account's two code items with the new codes in place of the old ones.
[[nodiscard]] account::CallResult<vault::db::OpenVault> settle_restored_account(
    account::AccountState& state, vault::db::OpenVault opened, const JoinedAccount& joined, bool english,
    const FirstSyncPass& first_sync);

// WeakPassword, then "no_recovery" without recovery.json, DeviceKeys for a failing key store,
// all before any request; then the completion, the erase of the previous copy and the install
// of the restored one. When the erase or the install fails after the service completed, the
// restored account stays in the account state and the next call installs it without a
// request. The new keys are kept sealed (joining-account.json) before the completion goes out,
// DeviceKeys and nothing sent when that fails; a completion kept from before (its answer lost,
// the program stopped) is finished first. A failed first sync or a failed save of the code
// items is only written to standard error.
[[nodiscard]] account::CallResult<vault::db::OpenVault> finish_recovery(
    account::AccountState& state, vault::SecretString new_password, const vault::RecoveryCode& recovery_code,
    bool english, const FirstSyncPass& first_sync = {});

// The vault opened with quick unlock on the blocking pool; none when it is not enrolled, not
// fresh or any step fails.
[[nodiscard]] std::optional<vault::db::OpenVault> open_vault(account::AccountState& state,
                                                             std::string reason);

// Signing out: this computer removed from the account through the authorised wrapper, the
// held vault closed, then the local copy erased.
[[nodiscard]] account::CallResult<void> sign_out(account::AccountState& state, vault::db::SharedVault& vault);

}  // namespace kestrava::join
