// Unlocking with the master password, and the hand-over of blocking unlock work to the
// "kestrava-api" pool with its outcome delivered on the main thread.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "account/account_state.hpp"
#include "account/call_error.hpp"
#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/support/secret.hpp"
#include "locked/quick_unlock.hpp"

class QThreadPool;

namespace kestrava::locked {

using UnlockOutcome = std::expected<vault::db::OpenVault, account::CallError>;

// The account's 16-byte secret key from device.json, opened by the device key store; none for
// a missing or unreadable file, a value that does not decode, a store that does not answer or
// an opened value of another length.
std::optional<vault::AccountKey> read_device_secret_key(const account::AccountState& accounts);

// Whether a Secret Service answers on the session bus (tells "no keyring" from "keyring
// refused"). Any thread.
bool secret_service_running();

struct UnlockEnvironment {
    std::function<std::chrono::system_clock::time_point()> now = [] {
        return std::chrono::system_clock::now();
    };
    std::function<bool()> keyring_running = secret_service_running;
};

// The blocking work: opens vault.sqlite, reads the secret key (a device.json that is there but
// cannot serve fails as DeviceKeys(DeviceFile), not as the keyring), derives the keys from
// `password` (wiped when this returns), unlocks, keeps the account key (re-enrolling quick
// unlock when the setting is on) and reads the vault ahead. Never on the main thread.
UnlockOutcome unlock_vault_task(account::AccountState& accounts, vault::SecretString password,
                                const UnlockEnvironment& env = {});
// unlock_vault_task without the re-enrolment (the key is kept all the same), for a caller
// that re-enrols once the outcome is out: re-enrolling writes and syncs a file, which the
// window need not wait for.
UnlockOutcome open_with_password(account::AccountState& accounts, vault::SecretString password,
                                 const UnlockEnvironment& env = {});

// Starts the password unlock on `pool`; `done` runs once on the main thread. The password
// lives only in the work, whose buffer is wiped when the work ends, fails or is dropped.
void start_password_unlock(QThreadPool& pool, std::shared_ptr<account::AccountState> accounts,
                           vault::SecretString password, std::function<void(UnlockOutcome)> done,
                           UnlockEnvironment env = {});

// Opens the vault with quick unlock on `pool`; `done` runs once on the main thread. Work that
// fails or is dropped gives Failed.
void open_vault(
    QThreadPool& pool, std::shared_ptr<account::AccountState> accounts, std::string reason,
    std::function<void(QuickUnlockOutcome)> done,
    std::function<std::chrono::system_clock::time_point()> now = [] {
        return std::chrono::system_clock::now();
    });

// The pool of the async work ("kestrava-api").
QThreadPool& unlock_pool();

}  // namespace kestrava::locked
