// This computer was signed out of its account by the service (another device removed it, or the
// account was recovered elsewhere). Kept in signed-out.json beside vault.sqlite, so that a lock,
// an unlock or a restart does not forget it, until the local copy is erased or another account
// is installed. Any thread.
#pragma once

#include "account/account_state.hpp"

namespace kestrava::account {

// Whether this computer is signed out of the account it holds.
[[nodiscard]] bool is_signed_out(const AccountState& state);

// Remembers it, in this run at once and in the file through the private-file writer; a file that
// cannot be written is said on standard error (the run still remembers) and gives false.
bool keep_signed_out(AccountState& state);

// Forgets it: the file goes. Part of erasing the local copy and of installing a new one.
void forget_signed_out(AccountState& state);

}  // namespace kestrava::account
