// Cancelling a pending account recovery.
#include "keepers/recovery_cancel.hpp"

#include "kestrava/sync/client/places.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::keepers {

// Sends the cancel request as an authorised call and, for the variant over the globals, wraps its
// completion to bring the local sync view in line. The worker holds its own share of the account
// state, which therefore lives until the request has run. The wrapper settles the outcome first,
// since the view is changed only on success.
void cancel_account_recovery(std::shared_ptr<account::AccountState> state, QObject* context,
                             std::function<void(Outcome)> done) {
    account::run_on_service_runtime(
        context,
        [state]() -> Outcome {
            if (!state->service.client) return std::unexpected(account::CallError::internal());
            return account::run_authorised(*state,
                                           [](const sync::ServiceClient& client, std::string_view token) {
                                               return sync::cancel_recovery(client, token);
                                           });
        },
        std::move(done));
}

void cancel_pending_recovery(globals::Globals& globals, std::function<void(Outcome)> done) {
    const auto* accounts = globals.try_get<account::Accounts>();
    if (!accounts || !accounts->state) {
        done(std::unexpected(account::CallError::internal()));
        return;
    }
    // The globals outlive every window, so the step finishes after its window closed.
    cancel_account_recovery(accounts->state, &globals, [&globals, done = std::move(done)](Outcome outcome) {
        // Any other service code, and any error of another kind, stays a failure and leaves the
        // pending recovery in the view.
        if (!outcome && outcome.error().kind == account::CallError::Code &&
            outcome.error().code == "not_found")
            outcome = {};
        if (outcome) {
            // The view is copied, changed and put back whole, so its other fields stay as the
            // snapshot had them.
            auto view = syncing::syncing_snapshot(globals);
            view.recovery.reset();
            syncing::replace_view(globals, std::move(view));
        }
        syncing::request_sync(globals);
        done(std::move(outcome));
    });
}

}  // namespace kestrava::keepers
