// Cancelling a pending account recovery from a signed-in device: the authorised request, and
// the sync-side step that clears the pending recovery from the sync state on success and asks
// for a sync pass whatever the outcome. Main thread, apart from the request itself.
#pragma once

#include <functional>
#include <memory>

#include "account/server.hpp"
#include "globals/globals.hpp"

namespace kestrava::keepers {

using Outcome = account::CallResult<void>;

// Runs the request on the "kestrava-api" pool and hands the outcome to `done` on the thread of
// `context` (a task that failed gives Internal).
void cancel_account_recovery(std::shared_ptr<account::AccountState> state, QObject* context,
                             std::function<void(Outcome)> done);

// "not_found" counts as success (no recovery is pending any more); on success the pending
// recovery leaves the sync state; a sync pass is requested in every outcome; then `done`.
// Without the Accounts global: Internal at once, nothing sent, no sync. Runs to its end even
// when whoever asked is gone.
void cancel_pending_recovery(globals::Globals& globals, std::function<void(Outcome)> done);

}  // namespace kestrava::keepers
