// This computer was signed out of its account by the service (another device removed it, or the
// account was recovered elsewhere). Kept in signed-out.json beside vault.sqlite, so that a lock,
// an unlock or a restart does not forget it, until the local copy is erased or another account
// is installed. Any thread.
#pragma once

#include "account/account_state.hpp"
#include "account/server.hpp"

namespace kestrava::account {

// Whether this computer is signed out of the account it holds.
[[nodiscard]] bool is_signed_out(const AccountState& state);

// Remembers it, in this run at once and in the file through the private-file writer; a file that
// cannot be written is said on standard error (the run still remembers) and gives false.
bool keep_signed_out(AccountState& state);

// Whether a second answer confirmed it; the first one alone is asked about again.
[[nodiscard]] bool signed_out_confirmed(const AccountState& state);
// The second answer: kept in the file as confirmed (false when it cannot be written; the run
// still remembers).
bool confirm_signed_out(AccountState& state);

// Asks the service whether it still knows this device, with the one signed request that needs
// no sync: a fresh device session. True when it opens, false on "device_revoked"; the failure
// (offline, another refusal) otherwise, when nothing is told.
[[nodiscard]] CallResult<bool> ask_device_registered(AccountState& state);

// Forgets it: the file goes. Part of erasing the local copy and of installing a new one.
void forget_signed_out(AccountState& state);

}  // namespace kestrava::account
