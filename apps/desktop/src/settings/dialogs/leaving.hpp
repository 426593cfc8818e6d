// The service halves of leaving the account on this computer: signing this device out and
// deleting the account. Both block and run on a "kestrava-api" worker; erasing the local copy
// comes after, once the session is locked (the settings view's leave step).
#pragma once

#include <string>

#include "account/account_state.hpp"
#include "account/server.hpp"
#include "settings/dialogs/account_dialogs.hpp"

namespace kestrava::settings::dialogs {

// The failure as the sign-out's lines write it: the variant's name, a service code as
// `Server("code")`.
[[nodiscard]] std::string sign_out_error_name(const account::CallError& error);

// Signing this computer out. Without `anyway` the pending changes are counted again on a
// connection of its own first: more than none gives Unsynced with the count, a failed count of
// a vault that opened Uncounted, and nothing is sent either way. Then the device id from the
// account row and DELETE v1/devices/{id}; "not_found" and "device_revoked" count as removed; any
// other failure (a vault that does not open among them, nothing sent then) gives
// StillRegistered, or Leave with `force`. Leave once the account state knows the service already
// let this computer go.
[[nodiscard]] account::CallResult<SignOutOutcome> sign_out_this_device(account::AccountState& state,
                                                                       bool anyway, bool force);

// Deleting the account: the typed password checked on this computer (nothing is sent when it is
// wrong), then a reauthentication and DELETE v1/account; the account state then remembers that
// the service deleted it, so that a later attempt only erases what is left here.
[[nodiscard]] account::CallResult<void> remove_account(account::AccountState& state,
                                                       vault::SecretString password);

}  // namespace kestrava::settings::dialogs
