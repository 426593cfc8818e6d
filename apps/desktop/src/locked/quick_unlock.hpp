// Quick unlock: whether it may be used now, and opening the vault with the account key kept
// sealed for it. Blocking parts run on a worker; the freshness test on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "account/account_state.hpp"
#include "kestrava/platform/key_providers.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::locked {

// True exactly when biometry is available, an enrolment is on disk, fewer seconds than the
// period have passed since its password confirmation (none in the future) and the enrolled
// fingers are the ones of now. Reads the file at every call.
bool quick_unlock_fresh(const account::QuickUnlockStore& store, std::chrono::system_clock::time_point now);

// Makes the enrolment stale after its key failed to open the vault: the confirmation becomes
// 0, or the whole enrolment goes when it cannot be rewritten.
void forget_password_confirmation(const account::QuickUnlockStore& store);

using QuickUnlockOutcome = std::expected<vault::db::OpenVault, platform::EnclaveFailure>;

// Opens the vault without the password: asks the provider (the user's presence check with
// `reason`) for the sealed key, opens vault.sqlite and unlocks it, keeps the key in the
// account state and reads the vault ahead. Every failure not the provider's is Failed.
// Blocking; never on the main thread.
QuickUnlockOutcome quick_unlock_vault(account::AccountState& accounts, std::string_view reason,
                                      std::chrono::system_clock::time_point now);

}  // namespace kestrava::locked
